#include "app/signed_tool_list.h"

#include <windows.h>

#include "app/local_tool_list.h"
#include "app/package_key.h"
#include "support/checked_download.h"

namespace trellan {

UniqueFile HoldSignedToolList(const std::wstring& url, const std::wstring& path, DWORD timeoutMilliseconds) {
  const std::string key = PackagePublicKey();
  if (key.empty()) return {};
  if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return {};  // no list, nothing to check
  // A failed download leaves no signature file, and the check below fails.
  (void)DownloadUrlToFile(url + kSignatureSuffix, path + kSignatureSuffix, timeoutMilliseconds);
  return OpenCheckedDownload(path, key);
}

}  // namespace trellan
