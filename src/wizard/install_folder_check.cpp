#include "wizard/install_folder_check.h"

#include <windows.h>

#include <cwctype>

#include "app/install_context.h"
#include "support/unique_handle.h"

namespace trellan {
namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "X:\" or "X:/" followed by characters a file path may hold.
bool IsLocalDrivePath(const std::wstring& path) {
  if (path.size() < 3 || !std::iswalpha(path[0]) || path[0] > 0x7F || path[1] != L':' || !IsSeparator(path[2]))
    return false;
  for (size_t i = 2; i < path.size(); ++i) {
    const wchar_t c = path[i];
    if (c < 0x20 || std::wcschr(L"<>:\"|?*", c)) return false;
  }
  return true;
}

std::wstring WithoutTrailingSeparators(std::wstring path) {
  while (path.size() > 3 && IsSeparator(path.back())) path.pop_back();
  return path;
}

// The path itself or the nearest folder above it that exists; empty when
// not even the drive root answers.
std::wstring NearestExisting(std::wstring path, DWORD& attributes) {
  path = WithoutTrailingSeparators(std::move(path));
  for (;;) {
    attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return path;
    const size_t cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos || cut < 2) return {};
    path.resize(cut == 2 ? 3 : cut);  // keep the root's separator
    path = WithoutTrailingSeparators(std::move(path));
  }
}

// A file created there new and deleted when closed: the one honest answer
// to "may this process write here", whatever the access rules say.
bool CanCreateFileIn(const std::wstring& folder) {
  std::wstring probe = folder;
  if (!IsSeparator(probe.back())) probe += L'\\';
  probe += L"trellan-folder-check-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(::GetTickCount64()) + L".tmp";
  UniqueFile file(::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  return file.valid();
}

}  // namespace

FolderCheck CheckInstallFolder(const std::wstring& baseFolder) {
  if (!IsLocalDrivePath(baseFolder)) return {FolderRefusal::kNotLocalPath, {}};

  const std::wstring root = {static_cast<wchar_t>(std::towupper(baseFolder[0])), L':', L'\\'};
  switch (::GetDriveTypeW(root.c_str())) {
    case DRIVE_NO_ROOT_DIR:
    case DRIVE_UNKNOWN:
      return {FolderRefusal::kNoSuchDrive, root};
    case DRIVE_REMOTE:
      return {FolderRefusal::kNotLocalPath, {}};  // an elevated installer may not even see it
    default:
      break;
  }

  std::wstring productFolder = baseFolder;
  if (!IsSeparator(productFolder.back())) productFolder += L'\\';
  productFolder += kProductSubfolder;
  if (productFolder.size() + kRoomForPackagePaths > MAX_PATH - 1) return {FolderRefusal::kTooLong, {}};

  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  const std::wstring existing = NearestExisting(baseFolder, attributes);
  if (existing.empty()) return {FolderRefusal::kNoSuchDrive, root};
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return {FolderRefusal::kNamesFile, existing};
  if (!CanCreateFileIn(existing)) return {FolderRefusal::kNotWritable, existing};
  return {};
}

std::wstring FolderRefusalText(const FolderCheck& check) {
  switch (check.refusal) {
    case FolderRefusal::kNone:
      return {};
    case FolderRefusal::kNotLocalPath:
      return L"请输入本机磁盘上的完整目录，例如 D:\\Games\\。";
    case FolderRefusal::kNoSuchDrive:
      return L"驱动器 " + check.subject.substr(0, 2) + L" 不存在，请选择其他目录。";
    case FolderRefusal::kTooLong:
      return L"目录路径太长，请选择一个较短的目录。";
    case FolderRefusal::kNamesFile:
      return L"“" + check.subject + L"”是一个文件，不能作为安装目录。";
    case FolderRefusal::kNotWritable:
      return L"无法写入“" + check.subject + L"”，请选择其他目录。";
  }
  return {};
}

}  // namespace trellan
