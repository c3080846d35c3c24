#include "support/checked_download.h"

#include <windows.h>

#include <optional>

#include "support/package_signature.h"

namespace trellan {
namespace {

// A DER P-256 signature has at most 72 bytes; anything much larger is refused unread.
constexpr DWORD kSignatureFileLimit = 4096;

// The whole signature file, or nullopt when it is missing, unreadable or too large.
std::optional<std::string> ReadSignatureFile(const std::wstring& path) {
  UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!file || !::GetFileSizeEx(file.get(), &size) || size.QuadPart > kSignatureFileLimit) return std::nullopt;
  std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
  DWORD got = 0;
  if (!bytes.empty() && (!::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
                         got != bytes.size()))
    return std::nullopt;
  return bytes;
}

}  // namespace

UniqueFile OpenCheckedDownload(const std::wstring& path, const std::string& publicKeyPem, SignatureCheck* outcome) {
  const std::wstring signaturePath = path + kSignatureSuffix;
  const std::optional<std::string> signature = ReadSignatureFile(signaturePath);
  (void)::DeleteFileW(signaturePath.c_str());  // read or not, it has served

  UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  const SignatureCheck check =
      file && signature ? VerifyFileSignature(file.get(), *signature, publicKeyPem) : SignatureCheck::kUnreadable;
  if (outcome) *outcome = check;
  if (check == SignatureCheck::kValid) return file;
  file.reset();  // the delete needs the file closed
  (void)::DeleteFileW(path.c_str());  // missing already, or left for nobody
  return {};
}

void DiscardDownload(const std::wstring& path) {
  (void)::DeleteFileW(path.c_str());  // either may be missing
  (void)::DeleteFileW((path + kSignatureSuffix).c_str());
}

}  // namespace trellan
