/*
 * Creates uniquely named folders under the temporary folder for tests and removes them
 * recursively, and offers whole-file reading and writing and existence checks. TempFolder's
 * destructor relies on RemoveTree, which clears attributes before deleting and removes links
 * without entering them.
 */
#include "testkit/temp_folder.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "support/unique_handle.h"

namespace trellan::testkit {

TempFolder::TempFolder() {
  // One counter shared by every TempFolder in this process, plus the process id, keeps names
  // apart; the third folder in process 4120 is trellan-test-4120-2.
  static std::atomic<unsigned> counter{0};
  wchar_t base[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, base);
  for (;;) {
    std::wstring candidate = std::wstring(base) + L"trellan-test-" + std::to_wstring(::GetCurrentProcessId()) +
                             L"-" + std::to_wstring(counter++);
    // A failed create, such as a name already taken, moves on to the next counter value.
    if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
      m_path = candidate + L"\\";
      return;
    }
  }
}

TempFolder::~TempFolder() { RemoveTree(m_path); }

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  // CREATE_ALWAYS replaces any existing contents, and the file is not shared while it is written.
  UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD written = 0;
  return ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

std::string ReadFileBytes(const std::wstring& path) {
  // Sharing read and write lets a file another handle still holds open be read; a file that cannot
  // be opened gives an empty string, the same as an empty file.
  UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return {};
  std::string bytes;
  // Reads 64 KiB at a time until ReadFile reports zero bytes at end of file, or fails.
  char block[65536];
  DWORD got = 0;
  while (::ReadFile(file.get(), block, sizeof(block), &got, nullptr) && got > 0) bytes.append(block, got);
  return bytes;
}

bool FileExists(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void RemoveTree(const std::wstring& path) {
  std::wstring folder = path;
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  WIN32_FIND_DATAW entry;
  UniqueFind find(::FindFirstFileW((folder + L"*").c_str(), &entry));
  if (find) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = folder + name;
      ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      // A directory that is a reparse point is removed as the link itself, so the tree under its
      // target is never entered or deleted.
      const bool isLink = entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !isLink)
        RemoveTree(child);
      else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        ::RemoveDirectoryW(child.c_str());
      else
        ::DeleteFileW(child.c_str());
    } while (::FindNextFileW(find.get(), &entry));
  }
  // The search handle is closed first, since an open search keeps the folder from being removed;
  // the trailing backslash is then dropped.
  find.reset();
  ::RemoveDirectoryW(folder.substr(0, folder.size() - 1).c_str());
}

}  // namespace trellan::testkit
