/*
 * Verifies a downloaded file against its release manifest line by size and SHA-256. The handle
 * that was checked is kept so the caller reads the same bytes, and the file is deleted when any
 * check fails.
 */
#include "support/checked_download.h"

#include <windows.h>

#include <optional>

#include "support/install_log.h"  // Win32ErrorText
#include "support/sha256_hasher.h"

namespace trellan {

UniqueFile OpenListedDownload(const std::wstring& path, const ReleaseFile& line, std::wstring* why) {
  std::wstring ignored;
  // With no `why`, the reason texts go into a local string and are dropped, so each branch can
  // assign without a null test.
  std::wstring& reason = why ? *why : ignored;
  reason.clear();
  // Sharing only reading keeps other writers and deleters out for as long as the returned handle
  // stays open.
  UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  CSha256Hasher hasher;
  std::optional<Sha256Digest> digest;
  if (!file || !::GetFileSizeEx(file.get(), &size)) {
    reason = L"unreadable, " + Win32ErrorText(::GetLastError());
  } else if (static_cast<std::uint64_t>(size.QuadPart) != line.size) {
    reason = L"size " + std::to_wstring(size.QuadPart) + L" bytes, the release manifest lists " +
             std::to_wstring(line.size);
  } else if (!hasher.Begin() || !HashFileContents(file.get(), hasher, line.size) || !(digest = hasher.Finish())) {
    reason = L"not hashed, " + Win32ErrorText(::GetLastError());
  } else if (*digest != line.sha256) {
    reason = L"SHA-256 " + Sha256Hex(*digest) + L", the release manifest lists " + Sha256Hex(line.sha256);
  } else {
    return file;
  }
  file.reset();  // the delete needs the file closed
  (void)::DeleteFileW(path.c_str());  // missing already, or left for nobody
  return {};
}

}  // namespace trellan
