/*
 * Default implementations of the install file-system seam, mostly one Win32 call each. The longer
 * ones save the error of the step that mattered and restore it, so GetLastError reports that step
 * and not the clean-up. New files are created only where nothing exists yet and never through a
 * reparse point, and a failed write removes what it left. SystemInstallFileSystem hands out one
 * shared instance.
 */
#include "commit/install_file_system.h"

#include "support/unique_handle.h"

namespace trellan {

bool CInstallFileSystem::CreateFolder(const std::wstring& path) { return ::CreateDirectoryW(path.c_str(), nullptr); }

bool CInstallFileSystem::RemoveFolder(const std::wstring& path) { return ::RemoveDirectoryW(path.c_str()); }

bool CInstallFileSystem::Rename(const std::wstring& from, const std::wstring& to) {
  // Flags 0 set neither MOVEFILE_REPLACE_EXISTING nor MOVEFILE_COPY_ALLOWED. An existing target
  // therefore fails the call, and so does a move across volumes.
  return ::MoveFileExW(from.c_str(), to.c_str(), 0);
}

bool CInstallFileSystem::DeleteFile(const std::wstring& path) {
  if (::DeleteFileW(path.c_str())) return true;
  // The error is saved before GetFileAttributesW can overwrite it. Only access denied on a
  // read-only file gets a second try; every other failure returns with the first error restored.
  const DWORD error = ::GetLastError();
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (error != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY)) {
    ::SetLastError(error);
    return false;
  }
  (void)::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);  // the delete below says whether it helped
  return ::DeleteFileW(path.c_str());
}

bool CInstallFileSystem::DeleteAtRestart(const std::wstring& path) {
  // A null target with MOVEFILE_DELAY_UNTIL_REBOOT registers the path to be deleted at restart.
  return ::MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

DWORD CInstallFileSystem::Attributes(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()); }

bool CInstallFileSystem::WriteNewFile(const std::wstring& path, const std::string& bytes, bool durable) {
  // CREATE_NEW fails if anything is already at path. Share mode 0 keeps others out while writing,
  // and FILE_FLAG_OPEN_REPARSE_POINT keeps the open off any link target.
  UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return false;
  DWORD written = 0;
  DWORD error = ERROR_SUCCESS;
  if (!::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
    error = ::GetLastError();
  else if (written != bytes.size())
    error = ERROR_DISK_FULL;  // a short write: the volume had no more room
  else if (durable && !::FlushFileBuffers(file.get()))
    error = ::GetLastError();
  else
    return true;
  // The handle is closed first so the delete can succeed. The saved error then replaces whatever
  // the delete left behind.
  file.reset();
  (void)::DeleteFileW(path.c_str());  // a torn file must not pass for a written one
  ::SetLastError(error);
  return false;
}

bool CInstallFileSystem::ReadFile(const std::wstring& path, std::string& bytes) {
  UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return false;
  LARGE_INTEGER size{};
  // 64 << 20 is 64 MiB; larger files are refused before anything is allocated.
  if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart > (64 << 20)) return false;  // a journal is far smaller
  bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  // An empty file needs no read. Otherwise the single read must return every byte.
  return bytes.empty() ||
         (::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) && read == bytes.size());
}

ZipResult CInstallFileSystem::WriteEntry(CZipReader& reader, int index, const std::wstring& target) {
  const ZipResult result = reader.ExtractEntry(index, target);
  ::SetLastError(result == kZipOk ? ERROR_SUCCESS : reader.LastTargetError());
  return result;
}

bool CInstallFileSystem::CanRename(const std::wstring& path) {
  // FILE_FLAG_BACKUP_SEMANTICS lets folders open too. The handle closes on return, so the answer
  // can change before the real rename.
  UniqueFile file(::CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file.valid();
}

bool CInstallFileSystem::FreeBytes(const std::wstring& folder, uint64_t& bytes) {
  ULARGE_INTEGER available{};
  // Only the bytes available to the caller are asked for, which quotas can make smaller than the
  // volume's free space.
  if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return false;
  bytes = available.QuadPart;
  return true;
}

CInstallFileSystem& SystemInstallFileSystem() {
  // A function-local static, built on first use and shared for the life of the process.
  static CInstallFileSystem system;
  return system;
}

}  // namespace trellan
