#include "app/system_ops.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <vector>

#include "support/install_log.h"
#include "support/unique_handle.h"

namespace trellan {

bool CreateFolderTree(const std::wstring& path) {
  std::wstring full = path;
  if (full.empty() || (full.back() != L'\\' && full.back() != L'/')) full += L'\\';

  // Every prefix that ends before a backslash is one level; "/" is not a separator here.
  std::vector<std::wstring> levels;
  std::wstring prefix;
  for (wchar_t c : full) {
    if (c == L'\\') levels.push_back(prefix);
    prefix += c;
  }

  // Each level is tried whatever happened to the ones above it: existing
  // folders and drive names simply fail.
  bool lastCreated = false;
  for (const std::wstring& level : levels) lastCreated = ::CreateDirectoryW(level.c_str(), nullptr) != FALSE;
  return lastCreated;
}

std::wstring GetSpecialFolder(int csidl) {
  wchar_t buffer[MAX_PATH] = {};
  if (!::SHGetSpecialFolderPathW(nullptr, buffer, csidl, FALSE)) return {};
  return buffer;
}

bool ReadRegString(const std::wstring& valueName, const std::wstring& keyPath, std::wstring& out) {
  out.clear();
  UniqueRegKey key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;

  DWORD size = 0;
  if (::RegQueryValueExW(key.get(), valueName.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS ||
      size == 0)
    return false;

  // One extra unit keeps the text terminated even when the stored data is not.
  std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
  DWORD bytes = size;
  if (::RegQueryValueExW(key.get(), valueName.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()),
                         &bytes) != ERROR_SUCCESS)
    return false;
  out = data.data();
  return true;
}

bool ReadInstallPath(std::wstring& out) {
  std::wstring value;
  if (!ReadRegString(kInstallPathValue, kInstallKeyPath, value) || value.empty()) return false;
  out = value;
  return ::PathFileExistsW(value.c_str()) != FALSE;
}

bool ShellOpen(const std::wstring& program, const std::wstring& parameters, int showCommand) {
  const size_t slash = program.find_last_of(L'\\');
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : program.substr(0, slash + 1);
  const HINSTANCE result = ::ShellExecuteW(nullptr, L"open", program.c_str(), parameters.c_str(),
                                           folder.empty() ? nullptr : folder.c_str(), showCommand);
  const DWORD error = ::GetLastError();
  // ShellExecute's own result: above 32 on success, else an SE_ERR_ code.
  const INT_PTR code = reinterpret_cast<INT_PTR>(result);
  InstallLog().Line(L"Start %s %s: %s", program.c_str(), parameters.c_str(),
                    code > 32 ? L"started"
                              : (L"failed, result " + std::to_wstring(code) + L", " + Win32ErrorText(error)).c_str());
  return code > 32;
}

}  // namespace trellan
