#pragma once
// A small reader over minizip that presents a zip archive as a numbered list
// of entries with Windows-ready information and writes one entry to one file.
// One thread at a time; one reader serves one unpack and is then closed.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/unique_handle.h"

namespace trellan {

// Results of CZipReader: 0 for success or one of these codes. Open also gives
// minizip's own (negative) code when the archive structure cannot be read.
using ZipResult = long;
inline constexpr ZipResult kZipOk = 0;
inline constexpr ZipResult kZipCannotOpenFile = 0x200;     // archive or target file cannot be opened or created
inline constexpr ZipResult kZipReadWriteFailed = 0x400;    // entry data unreadable or damaged, or target write failed
inline constexpr ZipResult kZipNameNotFound = 0x500;       // no entry has the name asked for
inline constexpr ZipResult kZipHeaderMismatch = 0x700;     // local header disagrees with the central directory
inline constexpr ZipResult kZipExtraFieldFailed = 0x800;   // local extra field cannot be read
inline constexpr ZipResult kZipIndexOutOfRange = 0x10000;  // index out of range, or no archive open
inline constexpr ZipResult kZipAlreadyOpen = 0x1000000;    // Open on a reader that is already open

// One entry. For the query with index -1, `index` holds the number of entries
// and everything else is empty.
struct ZipEntryInfo {
  int index = 0;
  // The stored name as wide text, "/" as stored (folders end with "/"):
  // decoded as UTF-8 when the entry carries the zip UTF-8 flag (general
  // purpose bit 11), else in the system's ANSI code page. Never cut short.
  std::wstring name;
  DWORD attributes = 0;  // FILE_ATTRIBUTE_* flags, never read-only
  // The entry's DOS date and time, taken as local time and converted to UTC;
  // all zero when the stored date is not a valid date.
  FILETIME accessTime{};
  FILETIME creationTime{};
  FILETIME writeTime{};
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
};

// Windows attribute flags for an entry's external attributes (DOS attributes
// in the low byte, Unix mode in the high 16 bits). Read-only is dropped.
DWORD MapZipExternalAttributes(uint32_t external);

class CZipFileIo;

// Owner traits for minizip's archive handle (an unzFile, kept here as void*
// so that this header needs no minizip header): closed with unzClose.
struct MinizipArchiveTraits {
  using pointer = void*;
  static pointer Invalid() noexcept { return nullptr; }
  static bool IsValid(pointer zip) noexcept { return zip != nullptr; }
  static void Close(pointer zip) noexcept;
};
using UniqueMinizipArchive = UniqueHandle<MinizipArchiveTraits>;

class CZipReader {
 public:
  CZipReader();
  ~CZipReader();
  CZipReader(const CZipReader&) = delete;
  CZipReader& operator=(const CZipReader&) = delete;

  // Opens the archive (it must exist; opened for reading and writing with
  // read sharing) and reads its central directory. `rootFolder` (the current
  // directory when empty, a "\" appended unless it ends with one) is where
  // folder entries and relative target paths are created.
  [[nodiscard]] ZipResult Open(const std::wstring& zipPath, const std::wstring& rootFolder);
  // The same over a file the caller has opened for reading (the handle's
  // position does not matter). A caller that has checked the file's bytes
  // passes the handle it checked them through, so the bytes unpacked are the
  // bytes checked.
  [[nodiscard]] ZipResult Open(UniqueFile archive, const std::wstring& rootFolder);

  // Index -1: info.index = number of entries. Otherwise the entry's
  // information; kZipIndexOutOfRange below -1 or past the last entry.
  [[nodiscard]] ZipResult GetEntry(int index, ZipEntryInfo& info);

  // The first entry whose name equals `name` without regard to letter case.
  // Names of 256 characters or more are refused. Not found: index = -1 and
  // kZipNameNotFound.
  [[nodiscard]] ZipResult FindEntry(const std::wstring& name, int& index, ZipEntryInfo& info);
  // FindEntry for entry `index`'s own name, answered from the directory walk
  // without folding the name again: `first` is that first entry (`index`
  // itself unless an earlier entry has the name). The same refusals as
  // FindEntry, and as GetEntry for an index that cannot be reached.
  [[nodiscard]] ZipResult FindFirstOfName(int index, int& first) const;

  // A folder entry creates rootFolder + its name, level by level, and writes
  // nothing. A file entry is written to `targetPath` with the mapped
  // attributes and its times. Data that fails to read or does not match its
  // size and CRC-32 is an error, and what was written of it is deleted again:
  // a damaged entry leaves no file rather than a wrong one.
  [[nodiscard]] ZipResult ExtractEntry(int index, const std::wstring& targetPath);
  // The system's error for the last ExtractEntry whose target file could not
  // be created or written (ERROR_DISK_FULL, a sharing violation...); 0 when
  // it succeeded or its data was damaged.
  DWORD LastTargetError() const { return m_lastTargetError; }

  // Closes an open entry and the archive. Also done on destruction.
  void Close();

 private:
  struct Entry;

  [[nodiscard]] ZipResult ReadCentralDirectory();
  ZipEntryInfo InfoOf(int index);
  // DosTimeToUtc, remembering the last answer: the entries of one package
  // mostly share a handful of dates, and the time zone lookup is not cheap.
  FILETIME UtcTimeOf(uint32_t dosDate);
  // Writes the entry's data (stored or deflated, starting at `dataPosition`)
  // to `file`: true when exactly its declared size came out with its CRC-32.
  [[nodiscard]] bool CopyEntryData(const Entry& entry, uint64_t dataPosition, HANDLE file);

  // Declared in this order so that the archive handle, which reads through
  // m_io, goes first.
  std::unique_ptr<CZipFileIo> m_io;
  UniqueMinizipArchive m_zip;
  int m_entryCount = 0;
  ZipResult m_walkResult = kZipOk;
  std::vector<Entry> m_entries;
  std::unordered_map<std::wstring, int> m_firstByFoldedName;
  std::wstring m_rootFolder;
  uint32_t m_lastDosDate = 0;
  FILETIME m_lastUtcTime{};
  bool m_hasLastTime = false;
  std::vector<unsigned char> m_output;  // data expanded for the target file
  DWORD m_lastTargetError = 0;
};

}  // namespace trellan
