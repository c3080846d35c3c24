#include "archive/zip_reader.h"

#include <minizip/unzip.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <optional>

#include "archive/zip_entry_path.h"
#include "archive/zip_file_io.h"
#include "support/text_codec.h"
#include "support/unique_handle.h"

namespace trellan {

struct CZipReader::Entry {
  uint64_t localHeader = 0;  // file position of the local header
  std::wstring name;
  uint32_t externalAttributes = 0;
  uint32_t dosDate = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint32_t crc = 0;
  uint16_t method = 0;
  uint16_t flags = 0;
  uint16_t nameLength = 0;  // as stored
  int firstOfName = 0;  // the first entry whose folded name equals this one's
};

namespace {

constexpr size_t kWritePieceSize = 16384;
constexpr size_t kLongestFindName = 255;
constexpr uLong kUtf8NameFlag = 0x800;
constexpr uint16_t kExtendedTimestampTag = 0x5455;  // "UT"
constexpr uint16_t kNtfsExtraTag = 0x000a;
constexpr uint16_t kNtfsTimesAttribute = 0x0001;

// Zip structure sizes and signatures.
constexpr uint64_t kSmallestDirectoryRecord = 46;  // a central directory record without name, extra or comment
constexpr uint32_t kDirectorySignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kLocalHeaderSize = 30;
constexpr uint32_t kFullField = 0xFFFFFFFF;  // the 32-bit field's value is in the zip64 extra block
constexpr uint16_t kZip64ExtraTag = 0x0001;
constexpr uint16_t kDataDescriptorFlag = 0x0008;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr size_t kEndRecordSize = 22;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr size_t kZip64LocatorSize = 20;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64EndRecordSize = 56;
constexpr uint64_t kLongestEndSearch = 0xFFFF;  // minizip's reach back from the end of the file
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

unzFile Zip(const UniqueMinizipArchive& handle) { return static_cast<unzFile>(handle.get()); }

FILETIME FileTimeFromTicks(uint64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

uint64_t Ticks(const FILETIME& time) { return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime; }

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

uint32_t Read16(const unsigned char* at) { return static_cast<uint32_t>(at[0] | (at[1] << 8)); }
uint32_t Read32(const unsigned char* at) { return Read16(at) | Read16(at + 2) << 16; }
uint64_t Read64(const unsigned char* at) { return Read32(at) | static_cast<uint64_t>(Read32(at + 4)) << 32; }

// Times from the local extra field, which replace the DOS time as Info-ZIP's
// unzip takes them:
// - an extended-timestamp block ("UT") carries Unix times (UTC seconds) for
//   the times its flag bits name: bit 0 modification, bit 1 access, bit 2
//   creation, stored in that order; a flagged time the block is too short to
//   hold keeps the DOS time;
// - an NTFS block (0x000a, as 7-Zip and Windows packers write it) carries, in
//   its attribute 1, the modification, access and creation times as file
//   times: exact to 100 ns and in UTC, so it wins over "UT" when both are
//   there. A zero time keeps what was there before.
void ApplyExtraTimes(const unsigned char* extra, size_t extraSize, FILETIME& write, FILETIME& access,
                     FILETIME& creation) {
  FILETIME* targets[] = {&write, &access, &creation};
  const unsigned char* ntfs = nullptr;  // the 24 bytes of attribute 1
  size_t at = 0;
  while (at + 4 <= extraSize) {
    const uint32_t tag = Read16(&extra[at]);
    const size_t size = Read16(&extra[at + 2]);
    const size_t data = at + 4;
    if (data + size > extraSize) break;
    if (tag == kExtendedTimestampTag && size >= 1) {
      const unsigned flags = extra[data];
      size_t next = data + 1;
      for (unsigned bit = 0; bit < 3; ++bit) {
        if (!(flags & (1u << bit))) continue;
        if (next + 4 > data + size) break;
        const auto seconds = static_cast<int32_t>(Read32(&extra[next]));
        *targets[bit] = FileTimeFromTicks(kUnixEpochAsFileTime + static_cast<int64_t>(seconds) * 10000000);
        next += 4;
      }
    } else if (tag == kNtfsExtraTag && size >= 4) {
      // Four reserved bytes, then attributes: tag, size, data.
      for (size_t attribute = data + 4; attribute + 4 <= data + size;) {
        const uint32_t attributeTag = Read16(&extra[attribute]);
        const size_t attributeSize = Read16(&extra[attribute + 2]);
        if (attribute + 4 + attributeSize > data + size) break;
        if (attributeTag == kNtfsTimesAttribute && attributeSize >= 24) ntfs = &extra[attribute + 4];
        attribute += 4 + attributeSize;
      }
    }
    at = data + size;
  }
  if (!ntfs) return;
  for (size_t i = 0; i < 3; ++i) {
    const uint64_t ticks = Read64(ntfs + 8 * i);
    if (ticks != 0) *targets[i] = FileTimeFromTicks(ticks);
  }
}

// The central directory as the end records describe it.
struct DirectoryRecord {
  uint64_t entries = 0;
  uint64_t size = 0;
  uint64_t offset = 0;  // as stored, before minizip allows for bytes ahead of the archive
  uint64_t position = 0;  // of the end record (the zip64 one when there is one): the directory ends there
};

// Found as minizip finds it, so that both speak of the same directory: the
// last end-of-central-directory signature in the last 64 KiB of the file, or
// the zip64 record that the last zip64 locator there points to.
std::optional<DirectoryRecord> ReadDirectoryRecord(CZipFileIo& io) {
  const uint64_t fileSize = io.Size();
  const auto tailSize = static_cast<uint32_t>(std::min<uint64_t>(fileSize, kLongestEndSearch));
  std::vector<unsigned char> tail(tailSize);
  if (tailSize < kEndRecordSize || io.ReadAt(fileSize - tailSize, tail.data(), tailSize) != tailSize)
    return std::nullopt;
  const auto findLast = [&tail](uint32_t signature, size_t recordSize) -> const unsigned char* {
    for (size_t at = tail.size() - recordSize + 1; at-- > 0;)
      if (Read32(&tail[at]) == signature) return &tail[at];
    return nullptr;
  };

  if (const unsigned char* locator = findLast(kZip64LocatorSignature, kZip64LocatorSize)) {
    unsigned char record[kZip64EndRecordSize];
    const uint64_t at = Read64(locator + 8);
    if (at <= fileSize - kZip64EndRecordSize && io.ReadAt(at, record, kZip64EndRecordSize) == kZip64EndRecordSize &&
        Read32(record) == kZip64EndSignature)
      return DirectoryRecord{Read64(record + 32), Read64(record + 40), Read64(record + 48), at};
  }
  if (const unsigned char* end = findLast(kEndSignature, kEndRecordSize))
    return DirectoryRecord{Read16(end + 10), Read32(end + 12), Read32(end + 16),
                           fileSize - tail.size() + static_cast<uint64_t>(end - tail.data())};
  return std::nullopt;
}

// The local header offset a central directory record names (at `record` in
// the file): its 32-bit field, or, when that holds 0xFFFFFFFF, the zip64 extra
// block's, which follows the zip64 sizes whose 32-bit fields are full.
std::optional<uint64_t> LocalHeaderOffset(CZipFileIo& io, uint64_t record, const unsigned char* extra,
                                          size_t extraSize) {
  const unsigned char* fixed = io.View(record, kSmallestDirectoryRecord);
  if (!fixed || Read32(fixed) != kDirectorySignature) return std::nullopt;
  const uint32_t offset = Read32(fixed + 42);
  if (offset != kFullField) return offset;
  for (size_t at = 0; at + 4 <= extraSize;) {
    const size_t size = Read16(extra + at + 2);
    if (at + 4 + size > extraSize) break;
    if (Read16(extra + at) == kZip64ExtraTag) {
      const size_t skip = (Read32(fixed + 24) == kFullField ? 8 : 0) + (Read32(fixed + 20) == kFullField ? 8 : 0);
      if (skip + 8 > size) return std::nullopt;
      return Read64(extra + at + 4 + skip);
    }
    at += 4 + size;
  }
  return std::nullopt;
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

void MinizipArchiveTraits::Close(pointer zip) noexcept {
  (void)::unzClose(static_cast<unzFile>(zip));  // read only: nothing to lose
}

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
  if (m_zip) return kZipAlreadyOpen;
  UniqueFile file(::CreateFileW(zipPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return kZipCannotOpenFile;
  return Open(std::move(file), rootFolder);
}

ZipResult CZipReader::Open(UniqueFile archive, const std::wstring& rootFolder) {
  if (m_zip) return kZipAlreadyOpen;
  if (!archive) return kZipCannotOpenFile;

  m_rootFolder = rootFolder;
  if (m_rootFolder.empty()) {
    const DWORD length = ::GetCurrentDirectoryW(0, nullptr);
    std::wstring current(length, L'\0');
    current.resize(::GetCurrentDirectoryW(length, current.data()));
    m_rootFolder = current;
  }
  if (m_rootFolder.empty() || m_rootFolder.back() != L'\\') m_rootFolder += L'\\';

  m_io = std::make_unique<CZipFileIo>(std::move(archive));
  zlib_filefunc64_def functions = m_io->Functions();
  m_zip.reset(::unzOpen2_64(m_io.get(), &functions));
  if (!m_zip) {
    m_io.reset();
    return UNZ_BADZIPFILE;
  }
  const ZipResult result = ReadCentralDirectory();
  if (result != kZipOk) Close();
  return result;
}

ZipResult CZipReader::ReadCentralDirectory() {
  unz_global_info64 global{};
  if (const int error = ::unzGetGlobalInfo64(Zip(m_zip), &global); error != UNZ_OK) return error;

  // Nothing is sized from what the archive claims until it is checked against
  // the file: the directory must lie inside the file, and each of its entries
  // takes at least 46 bytes of it.
  const std::optional<DirectoryRecord> directory = ReadDirectoryRecord(*m_io);
  if (!directory || directory->size > m_io->Size() || directory->offset > m_io->Size() - directory->size ||
      global.number_entry > directory->size / kSmallestDirectoryRecord)
    return UNZ_BADZIPFILE;
  const uint64_t directoryEnd = directory->offset + directory->size;
  // Offsets in the archive count from its start; bytes ahead of it (a
  // self-extracting stub) move everything by the same amount, as minizip allows.
  if (directory->position < directoryEnd) return UNZ_BADZIPFILE;
  const uint64_t shift = directory->position - directoryEnd;
  m_entryCount = static_cast<int>(std::min<ZPOS64_T>(global.number_entry, INT_MAX));

  // One walk over the central directory: afterwards an entry is reached by
  // its local header position and a name is found without reading the
  // archive again.
  m_entries.reserve(static_cast<size_t>(m_entryCount));
  std::vector<char> name(65536);
  std::vector<unsigned char> extra(65536);
  int error = m_entryCount > 0 ? ::unzGoToFirstFile(Zip(m_zip)) : UNZ_OK;
  for (int i = 0; i < m_entryCount && error == UNZ_OK; ++i) {
    if (i > 0) error = ::unzGoToNextFile(Zip(m_zip));
    unz_file_info64 info{};
    if (error == UNZ_OK)
      error = ::unzGetCurrentFileInfo64(Zip(m_zip), &info, name.data(), static_cast<uLong>(name.size()),
                                        extra.data(), static_cast<uLong>(extra.size()), nullptr, 0);
    Entry entry;
    // A record whose name, extra field or comment runs past the directory
    // has been read from whatever follows it.
    const uint64_t record = ::unzGetOffset64(Zip(m_zip));
    if (error == UNZ_OK && record + kSmallestDirectoryRecord + info.size_filename + info.size_file_extra +
                                   info.size_file_comment >
                               directoryEnd)
      error = UNZ_BADZIPFILE;
    if (error == UNZ_OK) {
      const std::optional<uint64_t> local = LocalHeaderOffset(*m_io, record + shift, extra.data(),
                                                             std::min<size_t>(info.size_file_extra, extra.size()));
      if (!local) error = UNZ_BADZIPFILE;
      else entry.localHeader = *local + shift;
    }
    if (error != UNZ_OK) break;
    const std::string_view stored(name.data(), std::min<size_t>(info.size_filename, name.size()));
    entry.name = CodePageToWide(stored, (info.flag & kUtf8NameFlag) ? kCodePageUtf8 : AnsiCodePage());
    entry.externalAttributes = static_cast<uint32_t>(info.external_fa);
    entry.dosDate = static_cast<uint32_t>(info.dosDate);
    entry.compressedSize = info.compressed_size;
    entry.uncompressedSize = info.uncompressed_size;
    entry.crc = static_cast<uint32_t>(info.crc);
    entry.method = static_cast<uint16_t>(info.compression_method);
    entry.flags = static_cast<uint16_t>(info.flag);
    entry.nameLength = static_cast<uint16_t>(info.size_filename);
    entry.firstOfName = m_firstByFoldedName.emplace(Fold(entry.name), i).first->second;  // the first of equal names wins
    m_entries.push_back(std::move(entry));
  }
  // Entries past a damaged record of the directory cannot be reached; the
  // ones before it still can.
  m_walkResult = error;
  return kZipOk;
}

FILETIME CZipReader::UtcTimeOf(uint32_t dosDate) {
  if (!m_hasLastTime || dosDate != m_lastDosDate) {
    m_lastUtcTime = DosTimeToUtc(dosDate);
    m_lastDosDate = dosDate;
    m_hasLastTime = true;
  }
  return m_lastUtcTime;
}

ZipEntryInfo CZipReader::InfoOf(int index) {
  const Entry& entry = m_entries[static_cast<size_t>(index)];
  ZipEntryInfo info;
  info.index = index;
  info.name = entry.name;
  info.attributes = MapZipExternalAttributes(entry.externalAttributes);
  info.writeTime = UtcTimeOf(entry.dosDate);
  info.accessTime = info.writeTime;
  info.creationTime = info.writeTime;
  info.compressedSize = static_cast<uint32_t>(entry.compressedSize);
  info.uncompressedSize = static_cast<uint32_t>(entry.uncompressedSize);
  return info;
}

ZipResult CZipReader::GetEntry(int index, ZipEntryInfo& info) {
  if (!m_zip) return kZipIndexOutOfRange;
  if (index == -1) {
    info = ZipEntryInfo{};
    info.index = m_entryCount;
    return kZipOk;
  }
  if (index < -1 || index >= m_entryCount) return kZipIndexOutOfRange;
  if (static_cast<size_t>(index) >= m_entries.size()) return m_walkResult;
  info = InfoOf(index);
  return kZipOk;
}

ZipResult CZipReader::FindEntry(const std::wstring& name, int& index, ZipEntryInfo& info) {
  index = -1;
  if (!m_zip) return kZipIndexOutOfRange;
  if (name.size() > kLongestFindName) return kZipNameNotFound;
  const auto found = m_firstByFoldedName.find(Fold(name));
  if (found == m_firstByFoldedName.end()) return kZipNameNotFound;
  index = found->second;
  info = InfoOf(index);
  return kZipOk;
}

ZipResult CZipReader::FindFirstOfName(int index, int& first) const {
  first = -1;
  if (!m_zip || index < 0 || index >= m_entryCount) return kZipIndexOutOfRange;
  if (static_cast<size_t>(index) >= m_entries.size()) return m_walkResult;
  const Entry& entry = m_entries[static_cast<size_t>(index)];
  if (entry.name.size() > kLongestFindName) return kZipNameNotFound;
  first = entry.firstOfName;
  return kZipOk;
}

ZipResult CZipReader::ExtractEntry(int index, const std::wstring& targetPath) {
  if (!m_zip) return kZipIndexOutOfRange;
  if (index < 0 || index >= m_entryCount) return kZipIndexOutOfRange;
  if (static_cast<size_t>(index) >= m_entries.size()) return m_walkResult;
  m_lastTargetError = 0;
  const ZipEntryInfo info = InfoOf(index);

  if (info.attributes & FILE_ATTRIBUTE_DIRECTORY) {
    if (!IsContainedEntryName(info.name)) return kZipCannotOpenFile;
    CreateLevels(m_rootFolder + info.name);
    return kZipOk;
  }

  // A relative target path is taken below the root folder; its folder part
  // is created there unless it could climb out.
  const size_t lastSeparator = targetPath.find_last_of(L"\\/");
  if (lastSeparator != std::wstring::npos && lastSeparator > 0) {
    const std::wstring folder = targetPath.substr(0, lastSeparator);
    const bool relative = folder.front() != L'\\' && folder.front() != L'/' && folder.find(L':') == std::wstring::npos;
    if (relative && folder.find(L"../") == std::wstring::npos && folder.find(L"..\\") == std::wstring::npos)
      CreateLevels(m_rootFolder + folder);
  }

  // The local header must agree with the directory as minizip requires:
  // method, name length, and unless the sizes follow the data, CRC-32 and
  // sizes. Whatever was at the target is removed when the entry cannot be
  // written, as it is when the entry's data turns out damaged.
  const Entry& entry = m_entries[static_cast<size_t>(index)];
  const auto refuse = [&targetPath](ZipResult result) {
    (void)::DeleteFileW(targetPath.c_str());  // often nothing there to delete
    return result;
  };
  const unsigned char* local = m_io->View(entry.localHeader, kLocalHeaderSize);
  if (!local) return refuse(kZipReadWriteFailed);
  const bool sizesFollow = (entry.flags & kDataDescriptorFlag) != 0;
  const auto agrees = [sizesFollow](uint32_t stored, uint64_t central) {
    return sizesFollow || stored == central || stored == kFullField;
  };
  if (Read32(local) != kLocalSignature || Read16(local + 8) != entry.method || Read16(local + 26) != entry.nameLength ||
      !(sizesFollow || Read32(local + 14) == entry.crc) || !agrees(Read32(local + 18), entry.compressedSize) ||
      !agrees(Read32(local + 22), entry.uncompressedSize))
    return refuse(kZipHeaderMismatch);
  const uint32_t extraSize = Read16(local + 28);
  const uint64_t extraPosition = entry.localHeader + kLocalHeaderSize + entry.nameLength;
  const uint64_t dataPosition = extraPosition + extraSize;

  FILETIME writeTime = info.writeTime;
  FILETIME accessTime = info.accessTime;
  FILETIME creationTime = info.creationTime;
  if (extraSize > 0) {
    const unsigned char* extra = m_io->View(extraPosition, extraSize);
    if (!extra) return refuse(kZipExtraFieldFailed);
    ApplyExtraTimes(extra, extraSize, writeTime, accessTime, creationTime);
  }

  // Replacing: a hidden or system file refuses CREATE_ALWAYS without those
  // attributes, so it is removed first. A read-only or busy file stays, and
  // the entry is skipped.
  UniqueFile file(::CreateFileW(targetPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, info.attributes,
                                nullptr));
  if (!file && ::GetLastError() == ERROR_ACCESS_DENIED && ::DeleteFileW(targetPath.c_str()))
    file.reset(::CreateFileW(targetPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, info.attributes, nullptr));
  if (!file) {
    m_lastTargetError = ::GetLastError();
    return kZipCannotOpenFile;
  }
  // CREATE_ALWAYS reports a file it replaced with this "error".
  const bool replaced = ::GetLastError() == ERROR_ALREADY_EXISTS;

  const bool failed = !CopyEntryData(entry, dataPosition, file.get());
  // Times, and for a replaced file the attributes, in one call through the
  // open handle. A new file has its attributes from CreateFileW already; a
  // replaced one keeps its own (hidden, say) on some systems, so they are
  // set again. Zero times and attributes change nothing. On a device (a
  // name like "nul") the call fails and nothing is lost.
  if (!failed) {
    FILE_BASIC_INFO basic{};
    basic.CreationTime.QuadPart = static_cast<LONGLONG>(Ticks(creationTime));
    basic.LastAccessTime.QuadPart = static_cast<LONGLONG>(Ticks(accessTime));
    basic.LastWriteTime.QuadPart = static_cast<LONGLONG>(Ticks(writeTime));
    if (replaced) {
      // "Normal" stands only alone.
      const DWORD others = info.attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL);
      basic.FileAttributes = others != 0 ? others : FILE_ATTRIBUTE_NORMAL;
    }
    (void)::SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof(basic));  // as good as it gets
  }
  file.reset();
  if (failed) {
    (void)::DeleteFileW(targetPath.c_str());  // a damaged entry leaves no file behind rather than a wrong one
    return kZipReadWriteFailed;
  }
  return kZipOk;
}

bool CZipReader::CopyEntryData(const Entry& entry, uint64_t dataPosition, HANDLE file) {
  if (m_output.empty()) m_output.resize(kWritePieceSize);
  // The data must lie inside the file: no entry is trusted to name its own end.
  if (entry.compressedSize > m_io->Size() || dataPosition > m_io->Size() - entry.compressedSize) return false;
  uint64_t position = dataPosition;
  uint64_t compressedLeft = entry.compressedSize;
  uint64_t written = 0;
  uLong crc = ::crc32(0, nullptr, 0);
  // Writes what was made, never more than the entry's declared size.
  const auto put = [&](const unsigned char* data, size_t size) {
    if (size > entry.uncompressedSize - written) return false;
    DWORD done = 0;
    if (!::WriteFile(file, data, static_cast<DWORD>(size), &done, nullptr)) {
      m_lastTargetError = ::GetLastError();
      return false;
    }
    if (done != size) {
      m_lastTargetError = ERROR_DISK_FULL;  // a short write: the volume had no more room
      return false;
    }
    crc = ::crc32(crc, data, static_cast<uInt>(size));
    written += size;
    return true;
  };
  // The next piece of the entry's data, through the archive's view.
  uint32_t got = 0;
  const auto read = [&]() -> const unsigned char* {
    got = static_cast<uint32_t>(std::min<uint64_t>(compressedLeft, CZipFileIo::kViewSize));
    const unsigned char* piece = got > 0 ? m_io->View(position, got) : nullptr;
    if (!piece) got = 0;
    position += got;
    compressedLeft -= got;
    return piece;
  };

  if (entry.method == 0) {
    if (entry.compressedSize != entry.uncompressedSize) return false;
    while (compressedLeft > 0) {
      const unsigned char* piece = read();
      if (!piece || !put(piece, got)) return false;
    }
  } else if (entry.method == Z_DEFLATED) {
    z_stream stream{};
    if (::inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
    int status = Z_OK;
    while (status == Z_OK) {
      if (stream.avail_in == 0) {
        stream.next_in = const_cast<Bytef*>(read());  // zlib only reads its input
        stream.avail_in = got;
        if (got == 0) break;  // the stream goes on past the entry's data
      }
      stream.next_out = m_output.data();
      stream.avail_out = static_cast<uInt>(m_output.size());
      status = ::inflate(&stream, Z_NO_FLUSH);
      if (status == Z_BUF_ERROR) status = Z_OK;  // no progress with this output: more input follows
      if ((status == Z_OK || status == Z_STREAM_END) &&
          !put(m_output.data(), m_output.size() - stream.avail_out))
        status = Z_DATA_ERROR;
    }
    (void)::inflateEnd(&stream);  // frees only
    if (status != Z_STREAM_END) return false;
  } else {
    return false;
  }
  return written == entry.uncompressedSize && static_cast<uint32_t>(crc) == entry.crc;
}

void CZipReader::Close() {
  m_zip.reset();
  m_io.reset();
  m_entries.clear();
  m_firstByFoldedName.clear();
  m_entryCount = 0;
  m_walkResult = kZipOk;
  m_hasLastTime = false;
}

}  // namespace trellan
