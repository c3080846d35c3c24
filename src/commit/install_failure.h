#pragma once
// Why a package step failed, with what the user needs to act on it.
#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>

namespace trellan {

enum class InstallFailureKind {
  kNone,
  kDiskFull,     // drive, needed and free bytes
  kFileInUse,    // subject: the file; holder: the program, when it could be found
  kNotWritable,  // subject: the file or folder refused
  kPathTooLong,  // subject: the path
  kDamaged,      // subject: the entry, or the package itself
  kUnsafeName,   // subject: the entry whose name could leave its folder
  kCancelled,    // the user stopped the step
  kOther,        // subject and error say what
};

struct InstallFailure {
  InstallFailure() = default;
  explicit InstallFailure(InstallFailureKind failureKind, std::wstring failureSubject = {})
      : kind(failureKind), subject(std::move(failureSubject)) {}

  InstallFailureKind kind = InstallFailureKind::kNone;
  std::wstring subject;
  std::wstring holder;
  std::wstring drive;  // "C:"
  uint64_t neededBytes = 0;
  uint64_t freeBytes = 0;
  DWORD error = 0;  // the system's error, when there was one

  bool failed() const { return kind != InstallFailureKind::kNone; }
};

// The kind of failure a system error on a file stands for: no room, in use,
// refused, a name too long; anything else is kOther.
InstallFailureKind FailureKindOfError(DWORD error);

// A failure made from a system error on `subject`.
InstallFailure FailureFromError(DWORD error, const std::wstring& subject);

// A byte count in whole megabytes, rounded up: "121 MB". The log and the
// page show the same figure.
std::wstring MegabytesText(uint64_t bytes);

// One line for the install log: the kind in English and its details.
std::wstring FailureLogText(const InstallFailure& failure);

}  // namespace trellan
