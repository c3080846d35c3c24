#include "app/local_tool_list.h"

#include <windows.h>
#include <shlwapi.h>
#include <urlmon.h>
#include <wininet.h>

#include "app/server_address.h"
#include "app/signed_tool_list.h"
#include "app/split_str.h"
#include "app/system_ops.h"
#include "support/config_file_reader.h"
#include "support/install_log.h"
#include "support/text_codec.h"

namespace trellan {
namespace {

constexpr size_t kRecordFieldCount = 6;

}  // namespace

std::vector<std::wstring> FetchLocalToolList() {
  // In the common application data folder itself, not in the download folder.
  const std::wstring path = GetSpecialFolder(kCsidlCommonAppData) + L"\\LocalToolList.dat";
  // A failed download leaves no file (an older copy is deleted first): the list is then empty.
  HRESULT fetch = E_FAIL;
  (void)DownloadUrlToFile(ServerBaseUrl() + kLocalToolListPath, path, &fetch);
  // With a package key, a list whose signature fails is gone here.
  UniqueFile checked = HoldSignedToolList(ServerBaseUrl() + kLocalToolListPath, path);

  std::vector<std::wstring> keys;
  {
    CConfigFileReader reader;
    reader.Open(AnsiCodePage(), path);  // a missing file reads as a file without lines
    CSplitStr splitter;
    std::vector<std::wstring> fields;
    std::wstring line;
    while (reader.ReadLine(line)) {
      if (!line.empty() && line.front() == L'#') continue;
      splitter.Split(line, L"|", fields);
      if (fields.size() < kRecordFieldCount) continue;
      keys.push_back(fields[0] + L"_" + fields[1]);
    }
    reader.Close();
  }
  checked.reset();  // the delete below needs it closed

  InstallLog().Line(L"Tool list %s%s: %s, %u records", ServerBaseUrl().c_str(), kLocalToolListPath,
                    (fetch == S_OK ? L"downloaded" : L"not downloaded, " + HresultText(fetch)).c_str(),
                    static_cast<unsigned>(keys.size()));
  // No copy of the list stays on disk after startup.
  if (::PathFileExistsW(path.c_str())) (void)::DeleteFileW(path.c_str());  // nothing to do if it stays
  return keys;
}

bool DownloadUrlToFile(const std::wstring& url, const std::wstring& path, HRESULT* result) {
  (void)::DeleteFileW(path.c_str());          // usually there is none
  (void)::DeleteUrlCacheEntryW(url.c_str());  // false when nothing was cached
  const HRESULT downloaded = ::URLDownloadToFileW(nullptr, url.c_str(), path.c_str(), 0, nullptr);
  if (result) *result = downloaded;
  if (downloaded != S_OK) return false;
  ::Sleep(50);
  return ::PathFileExistsW(path.c_str()) != FALSE;
}

}  // namespace trellan
