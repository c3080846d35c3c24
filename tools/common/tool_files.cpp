/*
 * Whole-file reading and writing, file identity and existence are built on Win32 handles. Each
 * function opens its own handle, which UniqueFile closes on return. ReadWholeFile rejects a file
 * whose size exceeds the limit before reading, and keeps enforcing the limit while it appends 64
 * KiB blocks. WriteWholeFile creates or truncates the file and deletes it after a short write.
 * SameFile compares the volume serial and the file index that the system reports for each path.
 */
#include "tool_files.h"

#include <windows.h>

#include "support/unique_handle.h"

namespace trellan::tools {

bool ReadWholeFile(const std::wstring& path, std::string& bytes, size_t limit) {
  UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!file || !::GetFileSizeEx(file.get(), &size) || size.QuadPart > static_cast<LONGLONG>(limit)) return false;
  bytes.clear();
  char block[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), block, sizeof(block), &got, nullptr)) return false;
    if (got == 0) return true;
    // The limit is checked again during the read, so the result never exceeds it even if more
    // bytes arrive than the size reported.
    if (bytes.size() + got > limit) return false;
    bytes.append(block, got);
  }
}

bool WriteWholeFile(const std::wstring& path, const std::string& bytes) {
  UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD written = 0;
  const bool ok = ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  // The handle is closed before the delete: it was opened with no sharing, so the file could not
  // be deleted while held.
  file.reset();
  if (!ok) (void)::DeleteFileW(path.c_str());  // never leave half a file behind; nothing more to do if it stays
  return ok;
}

bool SameFile(const std::wstring& a, const std::wstring& b) {
  auto identity = [](const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
    // Access 0 with backup semantics also opens folders and needs no read rights, so only the
    // file's identity is read.
    UniqueFile file(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file && ::GetFileInformationByHandle(file.get(), &info);
  };
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  if (!identity(a, first) || !identity(b, second)) return false;
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

bool PathExists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace trellan::tools
