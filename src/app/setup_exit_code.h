#pragma once
// The installer's exit codes. Publishers' deployment scripts read them after
// an unattended install (/S), and the wizard ends with the same ones: the
// numbers are stable and never reused for another meaning.
namespace trellan {

enum class SetupExitCode : int {
  kInstalled = 0,       // both packages in place (Finish, or the unattended run's end)
  kOther = 1,           // any failure not named below (a damaged package, a path too long...)
  kCancelled = 2,       // the wizard was closed, or the unattended run stopped, before the end
  kStampRefused = 3,    // the copy's product stamp is refused (or the build was never stamped)
  kAnotherCopy = 4,     // another copy of the family's installer runs; this one installed nothing
  kNetwork = 5,         // a download failed
  kSignature = 6,       // a package's signature is missing or does not verify
  kDiskFull = 7,        // a volume has no room for a download or a package
  kFileInUse = 8,       // a program holds a file the install must replace
  kFolderRefused = 9,   // the install folder is refused or cannot be written
  kBadCommandLine = 10, // an unknown switch or a bad switch value
};

inline int ExitCodeValue(SetupExitCode code) { return static_cast<int>(code); }

}  // namespace trellan
