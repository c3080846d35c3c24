#include "app/signed_tool_list.h"

#include <windows.h>

#include "app/local_tool_list.h"
#include "app/package_key.h"
#include "support/checked_download.h"
#include "support/install_log.h"  // HresultText

namespace trellan {

UniqueFile HoldSignedToolList(const std::wstring& url, const std::wstring& path, DWORD timeoutMilliseconds,
                              ToolListSignature* outcome) {
  ToolListSignature ignored;
  ToolListSignature& report = outcome ? *outcome : ignored;
  report = {};
  const std::string key = PackagePublicKey();
  if (key.empty()) {
    report.logLine = L"Tool list signature: not checked, no package key";
    return {};
  }
  if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    report.logLine = L"Tool list signature: not checked, no list downloaded";
    return {};
  }
  const std::wstring signatureUrl = url + kSignatureSuffix;
  HRESULT fetch = E_FAIL;
  // A failed download leaves no signature file, and the check below fails.
  const bool fetched = DownloadUrlToFile(signatureUrl, path + kSignatureSuffix, timeoutMilliseconds, &fetch);
  SignatureCheck check = SignatureCheck::kUnreadable;
  UniqueFile held = OpenCheckedDownload(path, key, &check);
  const std::wstring why =
      fetched ? std::wstring(SignatureCheckText(check)) : L"signature not downloaded, " + HresultText(fetch);
  if (held) {
    report.logLine = L"Tool list signature " + signatureUrl + L": valid";
  } else {
    report.logLine = L"Tool list signature " + signatureUrl + L": not valid, " + why + L"; the list is not used";
    report.problem = fetched ? L"signature not valid, " + why : why;
  }
  return held;
}

}  // namespace trellan
