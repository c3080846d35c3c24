#pragma once
// Small stateless operations over the operating system that startup, the
// install context and the install steps share. None shows a message.
#include <string>

namespace trellan {

// Shell folder identifiers the program asks for.
inline constexpr int kCsidlDesktopDirectory = 0x10;
inline constexpr int kCsidlCommonPrograms = 0x17;
inline constexpr int kCsidlCommonDesktopDirectory = 0x19;
inline constexpr int kCsidlCommonAppData = 0x23;
inline constexpr int kCsidlProgramFiles = 0x26;

// Registry location of an existing install (HKEY_LOCAL_MACHINE, read only).
inline constexpr wchar_t kInstallKeyPath[] = L"SOFTWARE\\Kavomi\\Trellan";
inline constexpr wchar_t kInstallPathValue[] = L"installPath";

// Creates every level of `path` ("\" separates levels; a trailing "\" or "/"
// is optional). Returns whether the deepest folder was created by this call,
// so false when it existed already. `path` must not be empty.
[[nodiscard]] bool CreateFolderTree(const std::wstring& path);

// The shell folder's path without a trailing backslash, or empty when the
// system cannot name it. The folder is not created.
std::wstring GetSpecialFolder(int csidl);

// Reads a string value under HKEY_LOCAL_MACHINE. On failure `out` is empty.
[[nodiscard]] bool ReadRegString(const std::wstring& valueName, const std::wstring& keyPath, std::wstring& out);

// True when the registered install path is set and exists. `out` receives the
// registered value whenever it is non-empty (even when the path is gone) and is
// left unchanged otherwise.
[[nodiscard]] bool ReadInstallPath(std::wstring& out);

// Starts `program` through the shell ("open" verb) with the program's own
// folder as working folder. True when the shell accepted the request.
[[nodiscard]] bool ShellOpen(const std::wstring& program, const std::wstring& parameters, int showCommand);

}  // namespace trellan
