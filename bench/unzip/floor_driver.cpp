// trellan-unzip-floor: the platform's floor for bench/unzip/run. Writes
// exactly the files of a package (same names, sizes and folders) with the
// calls an extraction cannot do without, and no decompression: each folder
// created once, then per file CreateFileW, WriteFile in pieces of up to
// 1 MiB, SetFileTime and CloseHandle. Only the writing is timed; the entry
// list is read from the archive first.
//
//   trellan-unzip-floor <archive> <destination folder>
//
// Prints one line: "seconds=<s> files=<n> folders=<n> result=<0|1>".
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "archive/zip_reader.h"
#include "support/unique_handle.h"
#include "bench_measure.h"

using trellan::bench::Seconds;

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: trellan-unzip-floor <archive> <destination folder>\n");
    return 2;
  }
  std::wstring dest = argv[2];
  if (dest.back() != L'\\') dest += L'\\';

  struct File {
    std::wstring path;
    DWORD attributes;
    uint32_t size;
    FILETIME time;
  };
  std::vector<File> files;
  std::vector<std::wstring> folders;  // every level, parents first
  {
    trellan::CZipReader reader;
    if (reader.Open(argv[1], dest) != trellan::kZipOk) return 1;
    trellan::ZipEntryInfo all;
    (void)reader.GetEntry(-1, all);  // cannot fail on an open reader
    std::set<std::wstring> seen;
    const auto addFolders = [&](const std::wstring& path) {
      for (size_t at = path.find(L'\\', dest.size()); at != std::wstring::npos; at = path.find(L'\\', at + 1))
        if (seen.insert(path.substr(0, at)).second) folders.push_back(path.substr(0, at));
    };
    for (int i = 0; i < all.index; ++i) {
      trellan::ZipEntryInfo info;
      if (reader.GetEntry(i, info) != trellan::kZipOk) continue;
      std::wstring path = dest + info.name;
      std::replace(path.begin(), path.end(), L'/', L'\\');
      addFolders(path);
      if (!(info.attributes & FILE_ATTRIBUTE_DIRECTORY))
        files.push_back({path, info.attributes, info.uncompressedSize, info.writeTime});
    }
  }
  std::vector<char> zeros(1 << 20);

  const double start = Seconds();
  bool ok = true;
  (void)::CreateDirectoryW(dest.c_str(), nullptr);  // the destination itself; it may exist
  for (const std::wstring& folder : folders) (void)::CreateDirectoryW(folder.c_str(), nullptr);
  for (const File& file : files) {
    trellan::UniqueFile handle(::CreateFileW(file.path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                             file.attributes, nullptr));
    if (!handle) {
      ok = false;
      continue;
    }
    for (uint32_t left = file.size; left > 0;) {
      const DWORD piece = std::min<DWORD>(left, static_cast<DWORD>(zeros.size()));
      DWORD written = 0;
      if (!::WriteFile(handle.get(), zeros.data(), piece, &written, nullptr) || written != piece) {
        ok = false;
        break;
      }
      left -= piece;
    }
    (void)::SetFileTime(handle.get(), &file.time, &file.time, &file.time);  // as the extraction does; a miss changes nothing here
  }
  const double seconds = Seconds() - start;
  std::printf("seconds=%.3f files=%zu folders=%zu result=%d\n", seconds, files.size(), folders.size(), ok ? 1 : 0);
  return ok ? 0 : 1;
}
