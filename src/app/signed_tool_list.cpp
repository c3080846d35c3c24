/*
 * Fetches the tool list only when the release manifest lists its path, capped at the listed size,
 * then opens it with OpenListedDownload, which checks it against the manifest line. Every path out
 * fills the report's log line and, unless the list counts, its problem.
 */
#include "app/signed_tool_list.h"

#include <windows.h>

#include "app/local_tool_list.h"
#include "support/checked_download.h"
#include "support/install_log.h"  // HresultText

namespace trellan {

UniqueFile HoldListedToolList(const ReleaseManifest& release, const std::string& listPath, const std::wstring& url,
                              const std::wstring& path, DWORD timeoutMilliseconds, ToolListSignature* outcome) {
  ToolListSignature ignored;
  // When outcome is null, the report is written to a local, so the code below needs no null
  // checks.
  ToolListSignature& report = outcome ? *outcome : ignored;
  report = {};
  (void)::DeleteFileW(path.c_str());  // an older copy never counts
  const ReleaseFile* line = release.Find(listPath);
  if (!line) {
    // Never fetched: a path the manifest does not list is as absent as a 404.
    report.logLine = L"Tool list signature: not listed in the release manifest, not fetched";
    report.problem = L"not listed in the release manifest";
    return {};
  }
  HRESULT fetch = E_FAIL;
  // The listed size caps the download.
  if (!DownloadUrlToFile(url, path, timeoutMilliseconds, &fetch, line->size)) {
    report.logLine = L"Tool list signature: not downloaded, " + HresultText(fetch);
    report.problem = L"not downloaded, " + HresultText(fetch);
    return {};
  }
  std::wstring why;
  UniqueFile held = OpenListedDownload(path, *line, &why);
  if (held) {
    report.logLine = L"Tool list signature " + url + L": as the release manifest lists";
  } else {
    report.logLine = L"Tool list signature " + url + L": not as the release manifest lists, " + why + L"; the list is not used";
    report.problem = L"not as the release manifest lists, " + why;
  }
  return held;
}

}  // namespace trellan
