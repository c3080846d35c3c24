#pragma once
// Installs one package so that the destination never holds a broken mix:
//
//   plan     every entry is mapped to its place and checked (safe name, path
//            length) and the destination volume must hold the unpacked size;
//   stage    every file is written into <work>\<name>.new\ and checked
//            against its CRC-32;
//   check    every destination file to be replaced must be renameable (not
//            held by a running program);
//   journal  <work>\<name>.journal lists what the commit will do;
//   commit   each old file is renamed aside into <work>\<name>.old\, then the
//            staged file is renamed into place;
//   clean-up the old files are deleted (or at the next restart when a
//            running program's image cannot be), the journal removed.
//
// Any failure or a cancel before the commit ends rolls back: renamed-aside
// files return, staged ones go, folders the commit created are removed. A
// process that dies leaves the journal, and the next HealInstallWork over the
// same work folder finishes the roll-back, or the clean-up of a commit that
// had ended. At every moment each destination file is its old or its new
// version. The work folder lies on the destination's volume, so every move is
// a rename. Runs on any one thread; all file calls go through `files`.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "commit/install_failure.h"
#include "commit/install_file_system.h"
#include "support/unique_handle.h"

namespace trellan {

struct PackageInstallRequest {
  std::wstring name;         // names the staging folder and the journal: "core", "tool"
  std::wstring archivePath;  // the downloaded package
  UniqueFile checkedArchive;  // when valid: the package already open with its signature checked
  std::wstring destination;  // folder the entries go below
  std::wstring workFolder;   // staging and journal; same volume as destination
  // Entries below `moveFrom` + "/" go below `moveTo` instead, and the files
  // of destination + moveTo that the package does not bring leave with the
  // commit (a local tool's folder is replaced as a whole). Applied only when
  // the package has entries below moveFrom; both are single folder names.
  std::wstring moveFrom;
  std::wstring moveTo;
};

struct PackageInstallResult {
  InstallFailure failure;         // kind kNone: every entry is in place
  int filesInstalled = 0;
  uint64_t bytesInstalled = 0;
  bool movedFolder = false;       // moveFrom was applied
};

// Bytes staged so far of all; called on the calling thread, often.
using PackageProgress = std::function<void(uint64_t done, uint64_t total)>;

// Heals the work folder first (see HealInstallWork), then installs. `cancel`
// is read between files: set, the step rolls back and fails as cancelled.
PackageInstallResult InstallPackageFiles(PackageInstallRequest request, CInstallFileSystem& files,
                                         const std::atomic<bool>& cancel, const PackageProgress& progress = {});

// Finishes every journal in `workFolder`: a commit that had ended is cleaned
// up, any other is rolled back; staging left without a journal is removed.
// Logs what it did. False when something could not be put back (the journal
// then stays for the next run).
[[nodiscard]] bool HealInstallWork(const std::wstring& workFolder, CInstallFileSystem& files);

// Whether `workFolder` holds a journal: an install into its folders was cut off.
bool HasUnfinishedInstall(const std::wstring& workFolder);

}  // namespace trellan
