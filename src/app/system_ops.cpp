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

namespace {

bool IsReparsePoint(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool IsRealFolder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Removes the junction or symbolic link at `path` itself. The link is opened
// as itself and removed through that handle only when the handle shows the
// reparse point: a system that opened what the link points to instead would
// otherwise delete the target.
void RemoveLinkItself(const std::wstring& path) {
  UniqueFile link(::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!link) return;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(link.get(), FileAttributeTagInfo, &tag, sizeof(tag)) ||
      !(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return;
  FILE_DISPOSITION_INFO dispose{TRUE};
  (void)::SetFileInformationByHandle(link.get(), FileDispositionInfo, &dispose, sizeof(dispose));  // checked by the caller
}

}  // namespace

std::wstring PrepareDownloadFolder(const std::wstring& folder) {
  if (folder.empty()) return {};
  const std::wstring self = folder.back() == L'\\' ? folder.substr(0, folder.size() - 1) : folder;
  if (IsReparsePoint(self)) RemoveLinkItself(self);
  if (!IsReparsePoint(self)) {
    (void)CreateFolderTree(self);  // false when it exists already
    return self + L'\\';
  }
  // A link that cannot be removed is never written through: the first
  // sibling that is (or can be made) a real folder takes its place.
  for (int n = 1; n <= kDownloadFolderAlternatives; ++n) {
    const std::wstring candidate = self + L'-' + std::to_wstring(n);
    (void)::CreateDirectoryW(candidate.c_str(), nullptr);  // fails when something is there already
    if (IsRealFolder(candidate)) return candidate + L'\\';
  }
  return {};
}

std::wstring GetSpecialFolder(int csidl) {
  wchar_t buffer[MAX_PATH] = {};
  if (!::SHGetSpecialFolderPathW(nullptr, buffer, csidl, FALSE)) return {};
  return buffer;
}

namespace {

CRegistryKeySetting& InstallPathKeySetting() {
  static CRegistryKeySetting setting({HKEY_LOCAL_MACHINE, kInstallKeyPath});
  return setting;
}

}  // namespace

RegistryKeyPath InstallPathKey() { return InstallPathKeySetting().Get(); }

void SetInstallPathKey(const RegistryKeyPath& key) { InstallPathKeySetting().Set(key); }

bool ReadRegString(const std::wstring& valueName, const RegistryKeyPath& location, std::wstring& out,
                   unsigned long view) {
  out.clear();
  UniqueRegKey key;
  if (::RegOpenKeyExW(location.root, location.subkey.c_str(), 0, KEY_READ | view, key.put()) != ERROR_SUCCESS)
    return false;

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
  const RegistryKeyPath location = InstallPathKey();
  std::wstring first;
  for (const REGSAM view : {REGSAM{KEY_WOW64_64KEY}, REGSAM{KEY_WOW64_32KEY}}) {
    std::wstring value;
    if (!ReadRegString(kInstallPathValue, location, value, view) || value.empty()) continue;
    if (::PathFileExistsW(value.c_str())) {
      out = value;
      return true;
    }
    if (first.empty()) first = value;
  }
  if (!first.empty()) out = first;
  return false;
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
