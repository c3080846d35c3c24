#pragma once
// Shortcuts, renames and tree deletes for the install steps, over the Windows
// shell and file system. User-interface thread only; no state.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace trellan {

// Writes a shortcut (.lnk) to `target` with `arguments` and, unless
// `iconPath` is empty, that file's first icon; an existing link file is
// replaced. Initialises COM on the calling thread (and leaves it initialised).
// Returns the first failing HRESULT of creating the link object, else that of
// saving it. Callers ignore it.
[[nodiscard]] HRESULT CreateShortcut(const std::wstring& target, const std::wstring& linkFile, const std::wstring& arguments,
                       const std::wstring& iconPath);

// Renames a file or folder through SHFileOperationW with `flags`; one trailing
// "\" or "/" of either path is dropped first. Paths that do not fit MAX_PATH
// with the double terminator the shell needs are refused (false), never cut.
// True when the shell reported success.
[[nodiscard]] bool ShellRename(const std::wstring& source, const std::wstring& newPath, FILEOP_FLAGS flags);

// Deletes a folder with everything below it; a "\" is appended unless the
// path ends with one. Files that cannot be deleted (read-only, in use) stay,
// and so do the folders holding them. A junction or symbolic link is never
// followed: the link itself is removed and its target is left alone, also
// when `folder` itself is one. A level whose search pattern would not fit
// MAX_PATH is left in place. True when `folder` itself was removed.
[[nodiscard]] bool DeleteFolderTree(const std::wstring& folder);

// The shell folders the install steps put shortcuts into, without trailing
// backslashes; empty when the system cannot name one (that shortcut is then
// skipped). Tests point them at a temporary folder.
struct ShellFolders {
  std::wstring commonDesktop;   // CSIDL_COMMON_DESKTOPDIRECTORY: the client's desktop shortcut
  std::wstring commonPrograms;  // CSIDL_COMMON_PROGRAMS: the client's start-menu folder
  std::wstring userDesktop;     // CSIDL_DESKTOPDIRECTORY: a local tool's shortcut
};

// The folders of the running system (GetSpecialFolder).
ShellFolders SystemShellFolders();

}  // namespace trellan
