#include "archive/zip_reader.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <climits>

#include "archive/zip_entry_path.h"
#include "archive/zip_file_io.h"
#include "support/text_codec.h"
#include "support/unique_handle.h"

namespace trellan {

struct CZipReader::Entry {
  unz64_file_pos position{};
  std::wstring name;
  uint32_t externalAttributes = 0;
  uint32_t dosDate = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
};

namespace {

constexpr size_t kCopyBufferSize = 16384;
constexpr size_t kLongestFindName = 255;
constexpr uLong kUtf8NameFlag = 0x800;
constexpr uint16_t kExtendedTimestampTag = 0x5455;  // "UT"
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

unzFile Zip(void* handle) { return static_cast<unzFile>(handle); }

FILETIME FileTimeFromTicks(uint64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

bool IsSet(const FILETIME& time) { return time.dwLowDateTime != 0 || time.dwHighDateTime != 0; }

// DOS date and time are the packer's local time, as zip tools take them; the
// daylight-saving rule of that date applies.
FILETIME DosTimeToUtc(uint32_t dosDate) {
  FILETIME local{};
  SYSTEMTIME localTime{};
  SYSTEMTIME universal{};
  FILETIME result{};
  if (!::DosDateTimeToFileTime(HIWORD(dosDate), LOWORD(dosDate), &local) ||
      !::FileTimeToSystemTime(&local, &localTime) ||
      !::TzSpecificLocalTimeToSystemTime(nullptr, &localTime, &universal) ||
      !::SystemTimeToFileTime(&universal, &result))
    return FILETIME{};
  return result;
}

// An extended-timestamp block ("UT") in the local extra field carries Unix
// times (UTC seconds) for the times its flag bits name: bit 0 modification,
// bit 1 access, bit 2 creation, stored in that order. They replace the DOS
// time, as Info-ZIP's unzip does; a flagged time the block is too short to
// hold keeps the DOS time.
void ApplyExtendedTimestamp(const std::vector<unsigned char>& extra, FILETIME& write, FILETIME& access,
                            FILETIME& creation) {
  size_t at = 0;
  while (at + 4 <= extra.size()) {
    const uint16_t tag = static_cast<uint16_t>(extra[at] | (extra[at + 1] << 8));
    const size_t size = static_cast<size_t>(extra[at + 2] | (extra[at + 3] << 8));
    const size_t data = at + 4;
    if (data + size > extra.size()) return;
    if (tag == kExtendedTimestampTag && size >= 1) {
      const unsigned flags = extra[data];
      FILETIME* targets[] = {&write, &access, &creation};
      size_t next = data + 1;
      for (unsigned bit = 0; bit < 3; ++bit) {
        if (!(flags & (1u << bit))) continue;
        if (next + 4 > data + size) break;
        const auto seconds = static_cast<int32_t>(static_cast<uint32_t>(extra[next]) |
                                                  static_cast<uint32_t>(extra[next + 1]) << 8 |
                                                  static_cast<uint32_t>(extra[next + 2]) << 16 |
                                                  static_cast<uint32_t>(extra[next + 3]) << 24);
        *targets[bit] = FileTimeFromTicks(kUnixEpochAsFileTime + static_cast<int64_t>(seconds) * 10000000);
        next += 4;
      }
      return;
    }
    at = data + size;
  }
}

// Creates `path` level by level from the top ("\" and "/" separate levels);
// levels that exist, and drive names, simply fail.
void CreateLevels(const std::wstring& path) {
  for (size_t at = path.find_first_of(L"\\/", 1); at != std::wstring::npos; at = path.find_first_of(L"\\/", at + 1)) {
    if (path[at - 1] == L'\\' || path[at - 1] == L'/') continue;
    (void)::CreateDirectoryW(path.substr(0, at).c_str(), nullptr);  // existing levels are fine
  }
  if (path.back() != L'\\' && path.back() != L'/') (void)::CreateDirectoryW(path.c_str(), nullptr);
}

// The case fold FindEntry compares with: the file system's upper-casing.
std::wstring Fold(const std::wstring& name) {
  if (name.empty() || name.size() > INT_MAX) return name;
  std::wstring folded(name.size(), L'\0');
  const int length = static_cast<int>(name.size());
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(), length, folded.data(), length, nullptr,
                      nullptr, 0) != length)
    return name;
  return folded;
}

}  // namespace

DWORD MapZipExternalAttributes(uint32_t external) {
  const uint32_t dos = external & 0xFF;
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if ((external & 0x40000000u) || (dos & 0x10)) attributes = FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_DIRECTORY;
  if (dos & 0x20) attributes |= FILE_ATTRIBUTE_ARCHIVE;
  if (dos & 0x02) attributes |= FILE_ATTRIBUTE_HIDDEN;
  if (dos & 0x04) attributes |= FILE_ATTRIBUTE_SYSTEM;
  return attributes;
}

CZipReader::CZipReader() = default;

CZipReader::~CZipReader() { Close(); }

ZipResult CZipReader::Open(const std::wstring& zipPath, const std::wstring& rootFolder) {
  if (zip_) return kZipAlreadyOpen;
  UniqueFile file(::CreateFileW(zipPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return kZipCannotOpenFile;
  return Open(std::move(file), rootFolder);
}

ZipResult CZipReader::Open(UniqueFile archive, const std::wstring& rootFolder) {
  if (zip_) return kZipAlreadyOpen;
  if (!archive) return kZipCannotOpenFile;

  rootFolder_ = rootFolder;
  if (rootFolder_.empty()) {
    const DWORD length = ::GetCurrentDirectoryW(0, nullptr);
    std::wstring current(length, L'\0');
    current.resize(::GetCurrentDirectoryW(length, current.data()));
    rootFolder_ = current;
  }
  if (rootFolder_.empty() || rootFolder_.back() != L'\\') rootFolder_ += L'\\';

  io_ = std::make_unique<CZipFileIo>(std::move(archive));
  zlib_filefunc64_def functions = io_->Functions();
  zip_ = ::unzOpen2_64(io_.get(), &functions);
  if (!zip_) {
    io_.reset();
    return UNZ_BADZIPFILE;
  }
  const ZipResult result = ReadCentralDirectory();
  if (result != kZipOk) Close();
  return result;
}

ZipResult CZipReader::ReadCentralDirectory() {
  unz_global_info64 global{};
  if (const int error = ::unzGetGlobalInfo64(Zip(zip_), &global); error != UNZ_OK) return error;
  entryCount_ = static_cast<int>(std::min<ZPOS64_T>(global.number_entry, INT_MAX));

  // One walk over the central directory: afterwards an entry is reached by its
  // stored position and a name is found without reading the archive again.
  entries_.reserve(static_cast<size_t>(entryCount_));
  std::vector<char> name(65536);
  int error = entryCount_ > 0 ? ::unzGoToFirstFile(Zip(zip_)) : UNZ_OK;
  for (int i = 0; i < entryCount_ && error == UNZ_OK; ++i) {
    if (i > 0) error = ::unzGoToNextFile(Zip(zip_));
    unz_file_info64 info{};
    if (error == UNZ_OK)
      error = ::unzGetCurrentFileInfo64(Zip(zip_), &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0,
                                        nullptr, 0);
    Entry entry;
    if (error == UNZ_OK) error = ::unzGetFilePos64(Zip(zip_), &entry.position);
    if (error != UNZ_OK) break;
    const std::string_view stored(name.data(), std::min<size_t>(info.size_filename, name.size()));
    entry.name = CodePageToWide(stored, (info.flag & kUtf8NameFlag) ? kCodePageUtf8 : AnsiCodePage());
    entry.externalAttributes = static_cast<uint32_t>(info.external_fa);
    entry.dosDate = static_cast<uint32_t>(info.dosDate);
    entry.compressedSize = info.compressed_size;
    entry.uncompressedSize = info.uncompressed_size;
    firstByFoldedName_.emplace(Fold(entry.name), i);  // the first of equal names wins
    entries_.push_back(std::move(entry));
    currentEntry_ = i;
  }
  // Entries past a damaged record of the directory cannot be reached; the
  // ones before it still can.
  walkResult_ = error;
  return kZipOk;
}

ZipEntryInfo CZipReader::InfoOf(int index) const {
  const Entry& entry = entries_[static_cast<size_t>(index)];
  ZipEntryInfo info;
  info.index = index;
  info.name = entry.name;
  info.attributes = MapZipExternalAttributes(entry.externalAttributes);
  info.writeTime = DosTimeToUtc(entry.dosDate);
  info.accessTime = info.writeTime;
  info.creationTime = info.writeTime;
  info.compressedSize = static_cast<uint32_t>(entry.compressedSize);
  info.uncompressedSize = static_cast<uint32_t>(entry.uncompressedSize);
  return info;
}

ZipResult CZipReader::GetEntry(int index, ZipEntryInfo& info) {
  if (!zip_) return kZipIndexOutOfRange;
  if (index == -1) {
    info = ZipEntryInfo{};
    info.index = entryCount_;
    return kZipOk;
  }
  if (index < -1 || index >= entryCount_) return kZipIndexOutOfRange;
  if (static_cast<size_t>(index) >= entries_.size()) return walkResult_;
  info = InfoOf(index);
  return kZipOk;
}

ZipResult CZipReader::FindEntry(const std::wstring& name, int& index, ZipEntryInfo& info) {
  index = -1;
  if (!zip_) return kZipIndexOutOfRange;
  if (name.size() > kLongestFindName) return kZipNameNotFound;
  const auto found = firstByFoldedName_.find(Fold(name));
  if (found == firstByFoldedName_.end()) return kZipNameNotFound;
  index = found->second;
  info = InfoOf(index);
  return kZipOk;
}

ZipResult CZipReader::MoveTo(int index) {
  if (currentEntry_ == index) return kZipOk;
  const int error = ::unzGoToFilePos64(Zip(zip_), &entries_[static_cast<size_t>(index)].position);
  currentEntry_ = error == UNZ_OK ? index : -1;
  return error;
}

void CZipReader::CloseOpenEntry() {
  if (openEntry_ < 0) return;
  (void)::unzCloseCurrentFile(Zip(zip_));  // abandoning the entry: its checksum no longer matters
  openEntry_ = -1;
}

ZipResult CZipReader::ExtractEntry(int index, const std::wstring& targetPath) {
  if (!zip_) return kZipIndexOutOfRange;
  CloseOpenEntry();
  if (index < 0 || index >= entryCount_) return kZipIndexOutOfRange;
  if (static_cast<size_t>(index) >= entries_.size()) return walkResult_;
  const ZipEntryInfo info = InfoOf(index);

  if (info.attributes & FILE_ATTRIBUTE_DIRECTORY) {
    if (!IsContainedEntryName(info.name)) return kZipCannotOpenFile;
    CreateLevels(rootFolder_ + info.name);
    return kZipOk;
  }

  // A relative target path is taken below the root folder; its folder part
  // is created there unless it could climb out.
  const size_t lastSeparator = targetPath.find_last_of(L"\\/");
  if (lastSeparator != std::wstring::npos && lastSeparator > 0) {
    const std::wstring folder = targetPath.substr(0, lastSeparator);
    const bool relative = folder.front() != L'\\' && folder.front() != L'/' && folder.find(L':') == std::wstring::npos;
    if (relative && folder.find(L"../") == std::wstring::npos && folder.find(L"..\\") == std::wstring::npos)
      CreateLevels(rootFolder_ + folder);
  }

  if (const ZipResult moved = MoveTo(index); moved != kZipOk) return moved;
  const int opened = ::unzOpenCurrentFile(Zip(zip_));
  if (opened == UNZ_BADZIPFILE) return kZipHeaderMismatch;
  if (opened != UNZ_OK) return kZipReadWriteFailed;
  openEntry_ = index;

  FILETIME writeTime = info.writeTime;
  FILETIME accessTime = info.accessTime;
  FILETIME creationTime = info.creationTime;
  const int extraSize = ::unzGetLocalExtrafield(Zip(zip_), nullptr, 0);
  if (extraSize < 0) {
    CloseOpenEntry();
    return kZipExtraFieldFailed;
  }
  if (extraSize > 0) {
    std::vector<unsigned char> extra(static_cast<size_t>(extraSize));
    if (::unzGetLocalExtrafield(Zip(zip_), extra.data(), static_cast<unsigned>(extra.size())) != extraSize) {
      CloseOpenEntry();
      return kZipExtraFieldFailed;
    }
    ApplyExtendedTimestamp(extra, writeTime, accessTime, creationTime);
  }

  UniqueFile file(::CreateFileW(targetPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, info.attributes,
                                nullptr));
  if (!file) {
    CloseOpenEntry();
    return kZipCannotOpenFile;
  }

  char buffer[kCopyBufferSize];
  uint64_t total = 0;
  bool failed = false;
  for (;;) {
    const int got = ::unzReadCurrentFile(Zip(zip_), buffer, sizeof(buffer));
    if (got == 0) break;
    DWORD written = 0;
    if (got < 0 || !::WriteFile(file.get(), buffer, static_cast<DWORD>(got), &written, nullptr) ||
        written != static_cast<DWORD>(got)) {
      failed = true;
      break;
    }
    total += static_cast<uint64_t>(got);
  }
  // minizip checks the CRC-32 only when the data ends where the directory
  // says it does; a deflate stream that ends early is caught by its size.
  const int closed = ::unzCloseCurrentFile(Zip(zip_));
  openEntry_ = -1;
  if (!failed && (closed != UNZ_OK || total != entries_[static_cast<size_t>(index)].uncompressedSize)) failed = true;

  if (!failed && ::GetFileType(file.get()) == FILE_TYPE_DISK)
    (void)::SetFileTime(file.get(), IsSet(creationTime) ? &creationTime : nullptr,
                        IsSet(accessTime) ? &accessTime : nullptr, IsSet(writeTime) ? &writeTime : nullptr);
  file.reset();
  if (failed) {
    (void)::DeleteFileW(targetPath.c_str());  // a damaged entry leaves no file behind rather than a wrong one
    return kZipReadWriteFailed;
  }
  return kZipOk;
}

void CZipReader::Close() {
  if (zip_) {
    CloseOpenEntry();
    (void)::unzClose(Zip(zip_));  // read only: nothing to lose
    zip_ = nullptr;
  }
  io_.reset();
  entries_.clear();
  firstByFoldedName_.clear();
  entryCount_ = 0;
  currentEntry_ = -1;
  walkResult_ = kZipOk;
}

}  // namespace trellan
