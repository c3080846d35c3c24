#pragma once
// The local tool list names the products whose tool package installs as a
// stand-alone program with its own desktop shortcut instead of as a plug-in
// of the client. It is fetched once per process, when the install context is
// created, read, and deleted from disk again.
#include <windows.h>

#include <string>
#include <vector>

namespace trellan {

// Downloads "LocalToolList.dat" from the distribution server into the common
// application data folder, reads its records and deletes the file. Returns
// the keys (field 0 + "_" + field 1 of each line with at least six fields).
// A failed download gives an empty list.
std::vector<std::wstring> FetchLocalToolList();

// Downloads `url` to `path` through the system downloader, bypassing the URL
// cache. True when the download succeeded and the file exists. `result`,
// unless null, receives the downloader's HRESULT.
[[nodiscard]] bool DownloadUrlToFile(const std::wstring& url, const std::wstring& path, HRESULT* result = nullptr);

}  // namespace trellan
