/*
 * Wraps the shell and file-system calls the install steps use: writing .lnk shortcuts through the
 * shell link COM object, renaming through SHFileOperationW, deleting folder trees, and naming the
 * system's shortcut folders. CreateShortcut logs every result of WriteShortcut, including
 * failures. DeleteFolderTree recurses into itself for each subfolder and never descends through a
 * reparse point. No state is kept between calls.
 */
#include "install/shell_ops.h"

#include <objbase.h>
#include <objidl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <wrl/client.h>

#include "app/system_ops.h"
#include "support/com_apartment.h"
#include "support/install_log.h"
#include "support/unique_handle.h"

namespace trellan {
namespace {

using Microsoft::WRL::ComPtr;

bool EndsWithSeparator(const std::wstring& path) {
  return !path.empty() && (path.back() == L'\\' || path.back() == L'/');
}

// Removes a junction or symbolic link itself, never what it points to.
void RemoveLink(const std::wstring& path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    (void)::RemoveDirectoryW(path.c_str());  // a link that cannot go stays; its target is untouched
  else
    (void)::DeleteFileW(path.c_str());
}

// Steps run in order: create the link, set its target, get its IPersistFile, set arguments and
// icon, then save. Only creation, the IPersistFile query and the save can end it early.
HRESULT WriteShortcut(const std::wstring& target, const std::wstring& linkFile, const std::wstring& arguments,
                      const std::wstring& iconPath) {
  const ScopedComApartment apartment;  // the shell link object lives in a single-threaded apartment

  ComPtr<IShellLinkW> link;
  HRESULT result = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link));
  if (FAILED(result)) return result;
  (void)link->SetPath(target.c_str());  // a failed setter still leaves a usable link to save

  ComPtr<IPersistFile> file;
  result = link.As(&file);
  if (FAILED(result)) return result;
  (void)link->SetArguments(arguments.c_str());
  if (!iconPath.empty()) (void)link->SetIconLocation(iconPath.c_str(), 0);
  // TRUE makes the saved file the link's current file; an existing file at that path is
  // overwritten.
  return file->Save(linkFile.c_str(), TRUE);
}

}  // namespace

HRESULT CreateShortcut(const std::wstring& target, const std::wstring& linkFile, const std::wstring& arguments,
                       const std::wstring& iconPath) {
  const HRESULT result = WriteShortcut(target, linkFile, arguments, iconPath);
  // Logged for success and failure alike, so the log shows every shortcut attempt.
  InstallLog().Line(L"Shortcut %s to %s %s: %s", linkFile.c_str(), target.c_str(), arguments.c_str(),
                    HresultText(result).c_str());
  return result;
}

bool ShellRename(const std::wstring& source, const std::wstring& newPath, FILEOP_FLAGS flags) {
  std::wstring from = source;
  std::wstring to = newPath;
  // Only one trailing separator is dropped; "C:\a\\" still keeps one.
  if (EndsWithSeparator(from)) from.pop_back();
  if (EndsWithSeparator(to)) to.pop_back();
  // Each buffer holds the path and two terminators within MAX_PATH characters.
  if (from.empty() || to.empty() || from.size() > MAX_PATH - 2 || to.size() > MAX_PATH - 2) return false;

  // Zero-filled, so after copying the path the next two characters are the double terminator. With
  // MAX_PATH 260, a 258-character path uses 258 characters plus two zeros.
  wchar_t fromBuffer[MAX_PATH] = {};
  wchar_t toBuffer[MAX_PATH] = {};
  from.copy(fromBuffer, from.size());
  to.copy(toBuffer, to.size());

  SHFILEOPSTRUCTW operation{};
  operation.wFunc = FO_RENAME;
  operation.pFrom = fromBuffer;
  operation.pTo = toBuffer;
  operation.fFlags = flags;
  // SHFileOperationW returns zero on success, any other value on failure.
  return ::SHFileOperationW(&operation) == 0;
}

bool DeleteFolderTree(const std::wstring& folder) {
  if (folder.empty()) return false;
  // "C:\a" and "C:\a\" both give base "C:\a\" and self "C:\a".
  const std::wstring base = folder.back() == L'\\' ? folder : folder + L'\\';
  const std::wstring self = base.substr(0, base.size() - 1);

  const DWORD selfAttributes = ::GetFileAttributesW(self.c_str());
  // Checked before listing, so a linked folder is never enumerated and its target's contents are
  // never deleted.
  if (selfAttributes != INVALID_FILE_ATTRIBUTES && (selfAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    RemoveLink(self, selfAttributes);
    return ::GetFileAttributesW(self.c_str()) == INVALID_FILE_ATTRIBUTES;
  }

  const std::wstring pattern = base + L"*.*";
  if (pattern.size() > MAX_PATH - 1) return false;  // does not fit the search buffer: refused, not cut

  WIN32_FIND_DATAW entry;
  UniqueFind find(::FindFirstFileW(pattern.c_str(), &entry));
  if (!find) return false;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring child = base + name;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
      RemoveLink(child, entry.dwFileAttributes);
    else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      (void)DeleteFolderTree(child + L'\\');  // what stays below keeps this folder too
    else
      (void)::DeleteFileW(child.c_str());  // read-only and busy files stay
  } while (::FindNextFileW(find.get(), &entry));
  // The search handle on this folder is closed before the folder itself is removed.
  find.reset();

  // Fails whenever a file or folder below it stayed behind, since the folder is not empty.
  return ::RemoveDirectoryW(self.c_str()) != FALSE;
}

ShellFolders SystemShellFolders() {
  return ShellFolders{GetSpecialFolder(kCsidlCommonDesktopDirectory), GetSpecialFolder(kCsidlCommonPrograms),
                      GetSpecialFolder(kCsidlDesktopDirectory)};
}

}  // namespace trellan
