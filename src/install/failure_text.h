#pragma once
// What the progress page says when a step fails: one line for the status and
// the details below it, in the product's voice.
#include <string>

#include "commit/install_failure.h"

namespace trellan {

inline constexpr wchar_t kDownloadFailedText[] = L"网络连接错误，下载失败！";
inline constexpr wchar_t kSecureConnectionFailedText[] = L"无法建立安全连接，服务器证书未通过验证，下载失败！";
inline constexpr wchar_t kProxyLoginText[] = L"网络需要登录代理服务器，下载失败！";
inline constexpr wchar_t kSignatureFailedText[] = L"安装包签名校验失败，文件可能已被篡改！";
inline constexpr wchar_t kDiskFullText[] = L"磁盘空间不足，安装失败！";
inline constexpr wchar_t kFileInUseText[] = L"文件正在使用中，请关闭相关程序后点击“重试”。";
inline constexpr wchar_t kNotWritableText[] = L"无法写入安装目录，安装失败！";
inline constexpr wchar_t kPathTooLongText[] = L"安装路径过长，安装失败！";
inline constexpr wchar_t kDamagedText[] = L"安装包已损坏，安装失败！";
inline constexpr wchar_t kCancelledText[] = L"安装已取消。";
inline constexpr wchar_t kOtherFailureText[] = L"安装失败！";
inline constexpr wchar_t kRetryText[] = L"重试";

// Why a step failed, as the page's program sees it.
enum class StepFailure {
  kNetwork,    // a download failed
  kSecureConnection,  // a download failed because the server's TLS or certificate was refused
  kProxyLogin,        // a download failed because the network's proxy asks for credentials
  kSignature,  // a package's signature is missing or does not verify
  kInstall,    // the package step failed: see the InstallFailure
};

// The status line.
std::wstring FailureHeadline(StepFailure step, const InstallFailure& failure);

// The lines under it: the drive and numbers, the file and the program that
// holds it, the path; then where the install log is (when there is one).
std::wstring FailureDetails(StepFailure step, const InstallFailure& failure, const std::wstring& logPath);

}  // namespace trellan
