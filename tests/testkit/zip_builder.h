#pragma once
// Builds zip archives for tests: the usual ones with minizip's zip writer,
// the odd ones (a data descriptor after the data, lying headers, an end
// record alone) from raw bytes; and lists what an unpack left. Header only,
// so that the install tests can use it as well.
#include <windows.h>

#include <minizip/ioapi.h>  // before iowin32.h, which needs its types
#include <minizip/iowin32.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/unique_handle.h"
#include "testkit/temp_folder.h"

namespace trellan::testkit {

// DOS date and time fields: date in the high word, time in the low word.
constexpr uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second) {
  const uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  const uint32_t time = static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return date << 16 | time;
}

inline constexpr uint32_t kDosArchive = 0x20;
inline constexpr uint32_t kDosDirectory = 0x10;
inline constexpr uint32_t kUnixDirectory = 0x40000000;  // S_IFDIR in the high word
inline constexpr uint32_t kDefaultDosDate = DosDateTime(2021, 6, 15, 13, 45, 30);

// One entry to write; the setters return the item so that a list reads as a table.
struct ZipItem {
  ZipItem(std::string entryName, std::string entryData) : name(std::move(entryName)), data(std::move(entryData)) {}

  ZipItem& Stored() { method = 0; return *this; }
  ZipItem& Attributes(uint32_t external) { externalAttributes = external; return *this; }
  ZipItem& Date(uint32_t dos) { dosDate = dos; return *this; }
  ZipItem& Flags(uint16_t bits) { flags = bits; return *this; }
  ZipItem& LocalExtra(std::string extra) { localExtra = std::move(extra); return *this; }
  // Written as given: `data` is the stored (or "deflated") bytes, and the
  // headers name this size and CRC-32, so that damaged entries can be made.
  ZipItem& Raw(uint64_t uncompressedSize, uint32_t crc) {
    raw = true;
    rawUncompressedSize = uncompressedSize;
    rawCrc = crc;
    return *this;
  }

  std::string name;  // as stored: bytes in the ANSI code page, or UTF-8 with flags 0x800
  std::string data;
  int method = Z_DEFLATED;
  uint32_t externalAttributes = kDosArchive;
  uint32_t dosDate = kDefaultDosDate;
  uint16_t flags = 0;  // general purpose bits given to the writer
  std::string localExtra;
  bool raw = false;
  uint64_t rawUncompressedSize = 0;
  uint32_t rawCrc = 0;
};

inline bool WriteZip(const std::wstring& path, const std::vector<ZipItem>& items) {
  zlib_filefunc64_def functions{};
  fill_win32_filefunc64W(&functions);
  zipFile zip = zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
  if (!zip) return false;
  bool ok = true;
  for (const ZipItem& item : items) {
    zip_fileinfo info{};
    info.dosDate = item.dosDate;
    info.external_fa = item.externalAttributes;
    const int level = item.method == Z_DEFLATED ? Z_DEFAULT_COMPRESSION : 0;
    ok = ok && zipOpenNewFileInZip4_64(zip, item.name.c_str(), &info,
                                       item.localExtra.empty() ? nullptr : item.localExtra.data(),
                                       static_cast<uInt>(item.localExtra.size()), nullptr, 0, nullptr, item.method,
                                       level, item.raw ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                       nullptr, 0, 0, item.flags, 0) == ZIP_OK;
    if (!item.data.empty())
      ok = ok && zipWriteInFileInZip(zip, item.data.data(), static_cast<unsigned>(item.data.size())) == ZIP_OK;
    ok = ok && (item.raw ? zipCloseFileInZipRaw64(zip, item.rawUncompressedSize, item.rawCrc)
                         : zipCloseFileInZip(zip)) == ZIP_OK;
  }
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

inline uint32_t Crc32Of(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

inline std::string RawDeflate(const std::string& data) {
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Little-endian fields for raw archives.
inline void Put16(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
inline void Put32(std::string& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

inline std::string EndRecord(uint16_t entries, uint32_t directorySize, uint32_t directoryOffset) {
  std::string out;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, entries);
  Put16(out, entries);
  Put32(out, directorySize);
  Put32(out, directoryOffset);
  Put16(out, 0);
  return out;
}

// One entry of a raw archive, written byte for byte as given, so that
// archives no packer would write can be made.
struct RawEntry {
  RawEntry(std::string entryName, const std::string& data, bool deflate = true)
      : name(std::move(entryName)), packed(deflate ? RawDeflate(data) : data), method(deflate ? Z_DEFLATED : 0),
        crc(Crc32Of(data)), size(static_cast<uint32_t>(data.size())) {}

  std::string name;
  std::string packed;  // the bytes stored as the entry's data
  uint16_t method;
  uint32_t crc;
  uint32_t size;                   // the declared uncompressed size
  bool dataDescriptor = false;     // local header with zero CRC and sizes, the real ones after the data
  uint32_t localOffsetShift = 0;   // added to the local header offset the directory names
  uint16_t nameLengthExtra = 0;    // added to the name length both headers name (the local name is padded)
  std::string localExtra;
};

inline std::string RawArchive(const std::vector<RawEntry>& entries) {
  std::string body;
  std::string directory;
  for (const RawEntry& entry : entries) {
    const auto offset = static_cast<uint32_t>(body.size());
    const uint32_t nameLength = static_cast<uint32_t>(entry.name.size()) + entry.nameLengthExtra;
    const uint16_t flags = entry.dataDescriptor ? 0x0008 : 0;
    Put32(body, 0x04034b50);
    Put16(body, 20);
    Put16(body, flags);
    Put16(body, entry.method);
    Put32(body, kDefaultDosDate);
    Put32(body, entry.dataDescriptor ? 0 : entry.crc);
    Put32(body, entry.dataDescriptor ? 0 : static_cast<uint32_t>(entry.packed.size()));
    Put32(body, entry.dataDescriptor ? 0 : entry.size);
    Put16(body, nameLength);
    Put16(body, static_cast<uint32_t>(entry.localExtra.size()));
    body += entry.name + std::string(entry.nameLengthExtra, 'x') + entry.localExtra + entry.packed;
    if (entry.dataDescriptor) {
      Put32(body, 0x08074b50);
      Put32(body, entry.crc);
      Put32(body, static_cast<uint32_t>(entry.packed.size()));
      Put32(body, entry.size);
    }

    Put32(directory, 0x02014b50);
    Put16(directory, 20);
    Put16(directory, 20);
    Put16(directory, flags);
    Put16(directory, entry.method);
    Put32(directory, kDefaultDosDate);
    Put32(directory, entry.crc);
    Put32(directory, static_cast<uint32_t>(entry.packed.size()));
    Put32(directory, entry.size);
    Put16(directory, nameLength);
    Put16(directory, 0);
    Put16(directory, 0);
    Put16(directory, 0);
    Put16(directory, 0);
    Put32(directory, kDosArchive);
    Put32(directory, offset + entry.localOffsetShift);
    directory += entry.name;
  }
  const auto directoryOffset = static_cast<uint32_t>(body.size());
  return body + directory +
         EndRecord(static_cast<uint16_t>(entries.size()), static_cast<uint32_t>(directory.size()), directoryOffset);
}

// An archive of deflated entries written as a streaming packer does: local
// headers with zero CRC and sizes (flag bit 3), the real values in a data
// descriptor after each entry's data and in the central directory.
inline std::string ArchiveWithDataDescriptors(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<RawEntry> raw;
  for (const auto& [name, data] : entries) {
    raw.emplace_back(name, data);
    raw.back().dataDescriptor = true;
  }
  return RawArchive(raw);
}

// The names in `folder` (ending with "\\"), without "." and "..": what an unpack left there.
inline std::set<std::wstring> Listing(const std::wstring& folder) {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW entry;
  UniqueFind find(FindFirstFileW((folder + L"*").c_str(), &entry));
  if (!find) return names;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.insert(name);
  } while (FindNextFileW(find.get(), &entry));
  return names;
}

// Bytes that deflate cannot compress much but that are cheap to make and to check.
inline std::string PatternBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>((state >> 24) & ((i / 4096) % 2 ? 0xFF : 0x0F));  // alternating noise and low nibbles
  }
  return bytes;
}

}  // namespace trellan::testkit
