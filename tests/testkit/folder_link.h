#pragma once
// Folder links for tests of code that must not follow them. On Windows the
// link is an NTFS junction. Wine 8 cannot make junctions or symbolic links
// (FSCTL_SET_REPARSE_POINT fails, CreateSymbolicLinkW does nothing), but a
// symbolic link made on the host shows up as a folder with
// FILE_ATTRIBUTE_REPARSE_POINT: under Wine the link is made that way, with
// the host's ln, which Wine starts like any program.
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/unique_handle.h"
#include "testkit/process.h"
#include "testkit/wait.h"

namespace trellan::testkit {

namespace folder_link_detail {

inline bool IsLink(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

inline bool MakeJunction(const std::wstring& link, const std::wstring& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  UniqueFile folder(CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder) {
    RemoveDirectoryW(link.c_str());
    return false;
  }
  // REPARSE_DATA_BUFFER for a mount point: substitute name, then print name.
  const std::wstring substitute = L"\\??\\" + target;
  std::vector<char> buffer(16 + (substitute.size() + target.size() + 2) * sizeof(wchar_t));
  auto put16 = [&](size_t at, size_t value) {
    const auto v = static_cast<WORD>(value);
    std::memcpy(buffer.data() + at, &v, 2);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, 4);
  put16(4, buffer.size() - 8);
  put16(8, 0);
  put16(10, substitute.size() * sizeof(wchar_t));
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));
  put16(14, target.size() * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), target.c_str(),
              (target.size() + 1) * sizeof(wchar_t));
  DWORD returned = 0;
  const BOOL made = DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                    nullptr, 0, &returned, nullptr);
  folder.reset();
  if (!made) RemoveDirectoryW(link.c_str());
  return made != FALSE;
}

// Under Wine: the host path of a Windows path, or empty elsewhere.
inline std::string HostPath(const std::wstring& path) {
  using UnixName = char*(__cdecl*)(const wchar_t*);
  const auto unixName = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unixName) return {};
  char* name = unixName(path.c_str());
  if (!name) return {};
  std::string result = name;
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

inline std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Under Wine: runs the host program `hostProgram` and waits until `done`
// holds (a started host process cannot be waited for through its handle).
template <typename Done>
bool RunHost(const char* hostProgram, const std::wstring& arguments, Done done) {
  using DosName = wchar_t*(__cdecl*)(const char*);
  const auto dosName = reinterpret_cast<DosName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (!dosName) return false;
  wchar_t* program = dosName(hostProgram);
  if (!program) return false;
  const std::wstring commandLine = L"\"" + std::wstring(program) + L"\" " + arguments;
  HeapFree(GetProcessHeap(), 0, program);
  RunningProcess running;
  if (!StartProcess(commandLine, running)) return false;
  return WaitUntil(done, 5000, 50);
}

}  // namespace folder_link_detail

// Makes `link` (not existing yet) a folder link to the existing folder
// `target`. False when the platform offers no way to make one.
inline bool MakeFolderLink(const std::wstring& link, const std::wstring& target) {
  using namespace folder_link_detail;
  if (MakeJunction(link, target)) return true;
  const std::string hostLink = HostPath(link);
  const std::string hostTarget = HostPath(target);
  if (hostLink.empty() || hostTarget.empty()) return false;
  return RunHost("/bin/ln", Widen("-s \"" + hostTarget + "\" \"" + hostLink + "\""), [&] { return IsLink(link); });
}

// Makes `link` (not existing yet) a symbolic link to the existing file
// `target`. Wine shows such a host link as the file it points to (no reparse
// attribute), so it is recognised by reading through it. False when the
// platform offers no way to make one (Windows without the privilege).
inline bool MakeFileLink(const std::wstring& link, const std::wstring& target) {
  using namespace folder_link_detail;
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(), 0x2 /* allow unprivileged create */) && IsLink(link))
    return true;
  const std::string hostLink = HostPath(link);
  const std::string hostTarget = HostPath(target);
  if (hostLink.empty() || hostTarget.empty()) return false;
  return RunHost("/bin/ln", Widen("-s \"" + hostTarget + "\" \"" + hostLink + "\""),
                 [&] { return GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; });
}

// Removes a link made by MakeFolderLink, whatever is left of it, never its
// target. Under Wine RemoveDirectoryW on such a link would act on the target.
inline void RemoveFolderLink(const std::wstring& link) {
  using namespace folder_link_detail;
  const std::string hostLink = HostPath(link);
  if (hostLink.empty()) {
    RemoveDirectoryW(link.c_str());
    return;
  }
  (void)RunHost("/bin/rm", Widen("-f \"" + hostLink + "\""),
                [&] { return GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; });
}

}  // namespace trellan::testkit
