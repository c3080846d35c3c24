#pragma once
// Small stateless operations over the operating system that startup, the
// install context and the install steps share. None shows a message.
#include <windows.h>

#include <mutex>
#include <string>
#include <utility>

namespace trellan {

// Shell folder identifiers the program asks for.
inline constexpr int kCsidlDesktopDirectory = 0x10;
inline constexpr int kCsidlCommonPrograms = 0x17;
inline constexpr int kCsidlCommonDesktopDirectory = 0x19;
inline constexpr int kCsidlCommonAppData = 0x23;
inline constexpr int kCsidlProgramFiles = 0x26;

// A registry key: a root and a subkey path under it.
struct RegistryKeyPath {
  HKEY root;
  std::wstring subkey;
};

// A registry key the program writes or reads that tests point at a scratch
// key instead; read and replaced from any thread.
class CRegistryKeySetting {
 public:
  explicit CRegistryKeySetting(RegistryKeyPath key) : m_key(std::move(key)) {}
  RegistryKeyPath Get() const {
    std::lock_guard lock(m_mutex);
    return m_key;
  }
  void Set(const RegistryKeyPath& key) {
    std::lock_guard lock(m_mutex);
    m_key = key;
  }

 private:
  mutable std::mutex m_mutex;
  RegistryKeyPath m_key;
};

// Registry location of an existing install (HKEY_LOCAL_MACHINE, read only).
inline constexpr wchar_t kInstallKeyPath[] = L"SOFTWARE\\Kavomi\\Trellan";
inline constexpr wchar_t kInstallPathValue[] = L"installPath";

// Where ReadInstallPath looks: HKEY_LOCAL_MACHINE kInstallKeyPath unless replaced.
RegistryKeyPath InstallPathKey();
// Replaces that key for this process (tests point it at a scratch key, so
// that they never write the machine's own).
void SetInstallPathKey(const RegistryKeyPath& key);

// Creates every level of `path` ("\" separates levels; a trailing "\" or "/"
// is optional). Returns whether the deepest folder was created by this call,
// so false when it existed already. `path` must not be empty.
[[nodiscard]] bool CreateFolderTree(const std::wstring& path);

// Makes `folder` (the machine-wide download folder, which every user may write
// to) a real folder the installer can write into, and returns it with a
// trailing backslash. A junction or symbolic link planted at its name is
// removed, never what it points to, and a real folder is made in its place;
// when the link cannot be removed, the first of `folder` + "-1" ... "-9" that
// is or can be made a real folder is returned instead. Empty when none is.
inline constexpr int kDownloadFolderAlternatives = 9;
std::wstring PrepareDownloadFolder(const std::wstring& folder);

// The shell folder's path without a trailing backslash, or empty when the
// system cannot name it. The folder is not created.
std::wstring GetSpecialFolder(int csidl);

// Reads a string value under `key` in the registry view `view`
// (KEY_WOW64_64KEY, KEY_WOW64_32KEY, or 0 for the program's own). On failure
// `out` is empty.
[[nodiscard]] bool ReadRegString(const std::wstring& valueName, const RegistryKeyPath& key, std::wstring& out,
                                 unsigned long view = 0);

// True when the registered install path (InstallPathKey) is set and exists. The 64-bit
// registry view is asked first, then the 32-bit one, where a client that is a
// 32-bit program registers it; the first view whose value names an existing
// path wins. `out` receives that value, or else the first non-empty value
// found (even when its path is gone), and is left unchanged when neither view
// holds one.
[[nodiscard]] bool ReadInstallPath(std::wstring& out);

// Starts `program` through the shell ("open" verb) with the program's own
// folder as working folder. True when the shell accepted the request.
[[nodiscard]] bool ShellOpen(const std::wstring& program, const std::wstring& parameters, int showCommand);

}  // namespace trellan
