/*
 * Turns system errors into InstallFailure values and renders failures as log lines.
 * FailureKindOfError sorts an error code into a kind, and FailureFromError wraps that kind with
 * its subject and the code. FailureLogText writes one line per kind and adds the system's text
 * whenever a nonzero error was kept.
 */
#include "commit/install_failure.h"

#include "support/install_log.h"

namespace trellan {

// Unlisted codes fall to kOther; the code itself stays in the failure, so the log line still names
// it.
InstallFailureKind FailureKindOfError(DWORD error) {
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return InstallFailureKind::kDiskFull;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return InstallFailureKind::kFileInUse;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return InstallFailureKind::kNotWritable;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return InstallFailureKind::kPathTooLong;
    default:
      return InstallFailureKind::kOther;
  }
}

InstallFailure FailureFromError(DWORD error, const std::wstring& subject) {
  InstallFailure failure;
  failure.kind = FailureKindOfError(error);
  failure.subject = subject;
  failure.error = error;
  return failure;
}

// Adding 2^20 - 1 before the shift counts any partial megabyte. For example, 1 byte gives "1 MB",
// 1048577 bytes gives "2 MB", and 0 gives "0 MB".
std::wstring MegabytesText(uint64_t bytes) { return std::to_wstring((bytes + (1u << 20) - 1) >> 20) + L" MB"; }

std::wstring FailureLogText(const InstallFailure& failure) {
  std::wstring text;
  switch (failure.kind) {
    // kNone returns at once, so it never gets the error suffix.
    case InstallFailureKind::kNone: return L"none";
    case InstallFailureKind::kDiskFull:
      text = L"disk full on " + failure.drive + L": needs " + MegabytesText(failure.neededBytes) + L", free " +
             MegabytesText(failure.freeBytes);
      break;
    case InstallFailureKind::kFileInUse:
      // The parenthesis is left out when no holder is known.
      text = L"file in use: " + failure.subject + (failure.holder.empty() ? L"" : L" (held by " + failure.holder + L")");
      break;
    case InstallFailureKind::kNotWritable: text = L"not writable: " + failure.subject; break;
    case InstallFailureKind::kPathTooLong: text = L"path too long: " + failure.subject; break;
    case InstallFailureKind::kDamaged: text = L"damaged: " + failure.subject; break;
    case InstallFailureKind::kUnsafeName: text = L"unsafe name: " + failure.subject; break;
    case InstallFailureKind::kCancelled: text = L"cancelled by the user"; break;
    case InstallFailureKind::kOther: text = L"failed: " + failure.subject; break;
  }
  // Every other kind gets the system's text for a nonzero error, in parentheses after the details.
  if (failure.error != 0) text += L" (" + Win32ErrorText(failure.error) + L")";
  return text;
}

}  // namespace trellan
