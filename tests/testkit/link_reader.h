#pragma once
// Reads a shortcut back through IShellLinkW, as the shell would.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <string>

namespace trellan::testkit {

struct LinkContents {
  bool loaded = false;
  std::wstring target;
  std::wstring arguments;
  std::wstring iconPath;
  int iconIndex = -1;
};

inline LinkContents ReadLink(const std::wstring& linkFile) {
  LinkContents contents;
  (void)CoInitialize(nullptr);  // the code under test leaves COM initialised on this thread as well
  Microsoft::WRL::ComPtr<IShellLinkW> link;
  Microsoft::WRL::ComPtr<IPersistFile> file;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link))) ||
      FAILED(link.As(&file)) || FAILED(file->Load(linkFile.c_str(), STGM_READ)))
    return contents;
  contents.loaded = true;
  wchar_t text[MAX_PATH * 2] = {};
  if (SUCCEEDED(link->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH))) contents.target = text;
  text[0] = L'\0';
  if (SUCCEEDED(link->GetArguments(text, MAX_PATH * 2))) contents.arguments = text;
  text[0] = L'\0';
  if (SUCCEEDED(link->GetIconLocation(text, MAX_PATH * 2, &contents.iconIndex))) contents.iconPath = text;
  return contents;
}

}  // namespace trellan::testkit
