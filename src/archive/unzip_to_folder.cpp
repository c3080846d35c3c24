#include "archive/unzip_to_folder.h"

#include <windows.h>

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "app/system_ops.h"
#include "archive/zip_entry_path.h"
#include "archive/zip_reader.h"
#include "support/name_compare.h"

namespace trellan {
namespace {

// The longest target path, without its terminator, that fits the fixed
// MAX_PATH buffers of the file calls; longer ones are skipped, never cut.
constexpr size_t kLongestTargetPath = MAX_PATH - 1;

void Count(ZipResult extracted, UnzipReport& counts) {
  if (extracted == kZipOk)
    ++counts.written;
  else if (extracted == kZipCannotOpenFile)
    ++counts.notReplaceable;
  else
    ++counts.damaged;
}

}  // namespace

bool UnzipToFolder(std::wstring zipPath, std::wstring destFolder, UnzipReport* report) noexcept {
  if (zipPath.empty() || destFolder.empty()) return false;
  UniqueFile archive(::CreateFileW(zipPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!archive) return false;
  return UnzipToFolder(std::move(archive), std::move(destFolder), report);
}

namespace {

bool Unzip(UniqueFile archive, std::wstring destFolder, UnzipReport* report) {
  if (!archive || destFolder.empty()) return false;
  if (destFolder.back() != L'\\' && destFolder.back() != L'/') destFolder += L'\\';

  CZipReader reader;
  if (reader.Open(std::move(archive), destFolder) != kZipOk) return false;

  // The resolved destination, ending with "\": every resolved target must lie below it.
  std::wstring resolvedDest = ResolvedPath(destFolder);
  if (!resolvedDest.empty() && resolvedDest.back() != L'\\') resolvedDest += L'\\';

  UnzipReport counts;
  std::unordered_set<std::wstring> madeFolders;
  std::wstring lastFolder;  // entries of one folder mostly come together
  ZipEntryInfo all;
  (void)reader.GetEntry(-1, all);  // cannot fail on an open reader
  for (int i = 0; i < all.index; ++i) {
    ZipEntryInfo info;
    if (reader.GetEntry(i, info) != kZipOk) { ++counts.damaged; continue; }
    int index = -1;
    if (reader.FindFirstOfName(i, index) != kZipOk) { ++counts.pathTooLong; continue; }  // too long to look up

    if (!IsContainedEntryName(info.name)) { ++counts.unsafeName; continue; }
    const std::wstring target = destFolder + info.name;
    if (target.size() > kLongestTargetPath) { ++counts.pathTooLong; continue; }
    if (resolvedDest.empty() || !StartsWithNoCase(ResolvedPath(target), resolvedDest)) { ++counts.unsafeName; continue; }

    // Each folder is made once (with its missing parents the first time);
    // ExtractEntry replaces a file already at the target.
    std::wstring folder = target;
    std::replace(folder.begin(), folder.end(), L'/', L'\\');
    folder.resize(folder.find_last_of(L'\\'));
    if (folder != lastFolder && madeFolders.insert(folder).second) {
      const size_t parent = folder.find_last_of(L'\\');
      if (parent == std::wstring::npos || !madeFolders.contains(folder.substr(0, parent)) ||
          !::CreateDirectoryW(folder.c_str(), nullptr))
        (void)CreateFolderTree(folder);  // false when the folder existed already
    }
    lastFolder = std::move(folder);

    Count(reader.ExtractEntry(index, target), counts);  // a failing entry does not stop the others
  }
  reader.Close();
  if (report) *report = counts;
  return true;
}

}  // namespace

bool UnzipToFolder(UniqueFile archive, std::wstring destFolder, UnzipReport* report) noexcept {
  // Nothing is sized from the archive's own claims before they are checked,
  // so what could still throw here is the machine running out of memory:
  // that ends the unpack as a failed one rather than leaving the caller.
  try {
    return Unzip(std::move(archive), std::move(destFolder), report);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace trellan
