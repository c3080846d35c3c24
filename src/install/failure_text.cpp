/*
 * Turns a failed step and its InstallFailure into the progress page's status line and the detail
 * lines under it. A download or signature failure picks its headline by itself. Only a failed
 * package step reads the failure's kind.
 */
#include "install/failure_text.h"

namespace trellan {

std::wstring FailureHeadline(StepFailure step, const InstallFailure& failure) {
  if (step == StepFailure::kNetwork) return kDownloadFailedText;
  if (step == StepFailure::kSecureConnection) return kSecureConnectionFailedText;
  if (step == StepFailure::kProxyLogin) return kProxyLoginText;
  if (step == StepFailure::kSignature) return kSignatureFailedText;
  switch (failure.kind) {
    case InstallFailureKind::kDiskFull: return kDiskFullText;
    case InstallFailureKind::kFileInUse: return kFileInUseText;
    case InstallFailureKind::kNotWritable: return kNotWritableText;
    case InstallFailureKind::kPathTooLong: return kPathTooLongText;
    case InstallFailureKind::kDamaged:
    // A package with an unsafe entry name gets the same headline as a damaged one.
    case InstallFailureKind::kUnsafeName: return kDamagedText;
    case InstallFailureKind::kCancelled: return kCancelledText;
    default: return kOtherFailureText;
  }
}

std::wstring FailureDetails(StepFailure step, const InstallFailure& failure, const std::wstring& logPath) {
  std::wstring details;
  // Only a package step fills in the drive, byte counts, file or holding program. For any other
  // step the details hold the log line alone.
  if (step == StepFailure::kInstall) {
    switch (failure.kind) {
      case InstallFailureKind::kDiskFull:
        details = failure.drive + L" 盘需要 " + MegabytesText(failure.neededBytes) + L"，可用 " +
                  MegabytesText(failure.freeBytes);
        break;
      case InstallFailureKind::kFileInUse:
        details = L"文件：" + failure.subject;
        if (!failure.holder.empty()) details += L"\r\n程序：" + failure.holder;
        break;
      case InstallFailureKind::kCancelled:
        break;
      default:
        if (!failure.subject.empty()) details = failure.subject;
        break;
    }
  }
  if (!logPath.empty()) {
    // The log line gets a line of its own only when details come before it. For example, a
    // cancelled package step gives just the log line.
    if (!details.empty()) details += L"\r\n";
    details += L"安装日志：" + logPath;
  }
  return details;
}

}  // namespace trellan
