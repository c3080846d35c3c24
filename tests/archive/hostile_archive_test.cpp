// Archives made to hurt the reader: claimed counts, sizes and offsets that
// do not fit the file, and data that expands past what its entry declares.
// Each must fail cleanly: the call returns, nothing is sized from the claim,
// the sound entries are written and the unsound ones leave no file.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "archive/unzip_to_folder.h"
#include "archive/zip_reader.h"
#include "testkit/temp_folder.h"
#include "testkit/zip_builder.h"

namespace trellan {
namespace {

using testkit::FileExists;
using testkit::FolderExists;
using testkit::Listing;
using testkit::Put16;
using testkit::Put32;
using testkit::RawEntry;
using testkit::ReadFileBytes;
using testkit::WriteFileBytes;

void Put64(std::string& out, uint64_t value) {
  Put32(out, static_cast<uint32_t>(value & 0xFFFFFFFFu));
  Put32(out, static_cast<uint32_t>(value >> 32));
}

// A zip64 end record and its locator at `at`, then a classic end record
// that defers to them.
std::string Zip64EndRecords(uint64_t entries, uint64_t directorySize, uint64_t directoryOffset, uint64_t at) {
  std::string out;
  Put32(out, 0x06064b50);
  Put64(out, 44);  // size of the rest of the record
  Put16(out, 45);
  Put16(out, 45);
  Put32(out, 0);
  Put32(out, 0);
  Put64(out, entries);
  Put64(out, entries);
  Put64(out, directorySize);
  Put64(out, directoryOffset);
  Put32(out, 0x07064b50);
  Put32(out, 0);
  Put64(out, at);
  Put32(out, 1);
  return out + testkit::EndRecord(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
}

// The archive without its end record, and the offset and size of its directory.
struct Body {
  std::string bytes;
  uint32_t directoryOffset;
  uint32_t directorySize;
};

Body WithoutEndRecord(const std::string& archive) {
  const std::string end = archive.substr(archive.size() - 22);
  const auto field = [&end](size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(end[at]) | static_cast<unsigned char>(end[at + 1]) << 8 |
                                 static_cast<unsigned char>(end[at + 2]) << 16 |
                                 static_cast<uint32_t>(static_cast<unsigned char>(end[at + 3])) << 24);
  };
  return Body{archive.substr(0, archive.size() - 22), field(16), field(12)};
}

uint64_t FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

class HostileArchiveTest : public testing::Test {
 protected:
  testkit::TempFolder m_temp;
  const std::wstring m_zip = m_temp / L"package.zip";
  const std::wstring m_dest = m_temp / L"out\\";
};

struct UnopenableCase {
  const char* what;
  std::string bytes;
};

TEST_F(HostileArchiveTest, RefusesDirectoriesThatDoNotFitTheFile) {
  const Body one = WithoutEndRecord(testkit::RawArchive({RawEntry("a.txt", "a")}));
  std::string junk16(16, 'j');
  const UnopenableCase cases[] = {
      // 114 bytes whose zip64 end record claims 2^31 - 1 entries in a 16-byte directory.
      {"zip64 count of 2^31-1", junk16 + Zip64EndRecords(0x7FFFFFFF, 16, 0, 16)},
      {"zip64 count of 2^64-1", junk16 + Zip64EndRecords(~uint64_t{0}, 16, 0, 16)},
      {"count too big for the directory", one.bytes + testkit::EndRecord(60000, one.directorySize,
                                                                         one.directoryOffset)},
      {"directory offset beyond the file", one.bytes + testkit::EndRecord(1, one.directorySize, 1u << 30)},
      {"directory size beyond the file", one.bytes + testkit::EndRecord(1, 1u << 30, one.directoryOffset)},
      {"zip64 directory size beyond the file",
       one.bytes + Zip64EndRecords(1, uint64_t{1} << 40, one.directoryOffset, one.bytes.size())},
      {"zip64 directory offset beyond the file",
       one.bytes + Zip64EndRecords(1, one.directorySize, uint64_t{1} << 40, one.bytes.size())},
  };
  for (const UnopenableCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFileBytes(m_zip, c.bytes));
    CZipReader reader;
    EXPECT_NE(reader.Open(m_zip, m_temp.path()), kZipOk);
    reader.Close();
    EXPECT_FALSE(UnzipToFolder(m_zip, m_dest));
    EXPECT_FALSE(FolderExists(m_dest));
  }
  EXPECT_EQ(junk16.size() + Zip64EndRecords(0x7FFFFFFF, 16, 0, 16).size(), 114u);
}

TEST_F(HostileArchiveTest, WritesTheSoundEntriesAndNoneWhoseHeadersLie) {
  std::vector<RawEntry> entries = {RawEntry("first.txt", "first"),
                                   RawEntry("far.txt", "local header beyond the file"),
                                   RawEntry("stored.txt", "stored", false),
                                   RawEntry("runs-past.txt", "name runs into the end record")};
  entries[1].localOffsetShift = 1u << 30;
  // The name is read with the two bytes after the directory ("PK" of the end
  // record): a name no entry has.
  entries[3].nameLengthExtra = 2;
  ASSERT_TRUE(WriteFileBytes(m_zip, testkit::RawArchive(entries)));

  ASSERT_TRUE(UnzipToFolder(m_zip, m_dest));
  EXPECT_EQ(ReadFileBytes(m_dest + L"first.txt"), "first");
  EXPECT_EQ(ReadFileBytes(m_dest + L"stored.txt"), "stored");
  EXPECT_EQ(Listing(m_dest), (std::set<std::wstring>{L"first.txt", L"stored.txt"}));
}

TEST_F(HostileArchiveTest, NeverWritesMoreOrLessThanAnEntryDeclares) {
  // Deflate bombs: 32 MiB of zeros packed into about 32 KiB.
  const std::string zeros(32u << 20, '\0');
  RawEntry bomb("bomb.bin", zeros);
  ASSERT_LT(bomb.packed.size(), 64u << 10);
  // The same stream declared as 1 MiB, with the CRC-32 of that first MiB:
  // the data goes on past the declared size.
  RawEntry overflowing("overflowing.bin", zeros);
  overflowing.size = 1u << 20;
  overflowing.crc = testkit::Crc32Of(zeros.substr(0, 1u << 20));
  // A few bytes that claim to be 4 GiB - 1, deflated and stored.
  RawEntry claimsDeflated("claims-4g.bin", "tiny");
  claimsDeflated.size = 0xFFFFFFFF;
  RawEntry claimsStored("claims-4g.txt", "tiny", false);
  claimsStored.size = 0xFFFFFFFF;
  ASSERT_TRUE(WriteFileBytes(m_zip, testkit::RawArchive({bomb, overflowing, claimsDeflated, claimsStored,
                                                        RawEntry("last.txt", "last")})));

  CZipReader reader;
  ASSERT_EQ(reader.Open(m_zip, m_temp.path()), kZipOk);
  ZipEntryInfo info;
  ASSERT_EQ(reader.GetEntry(2, info), kZipOk);
  EXPECT_EQ(info.uncompressedSize, 0xFFFFFFFFu);
  reader.Close();

  ASSERT_TRUE(UnzipToFolder(m_zip, m_dest));
  EXPECT_EQ(FileSize(m_dest + L"bomb.bin"), zeros.size());
  EXPECT_TRUE(ReadFileBytes(m_dest + L"bomb.bin") == zeros);  // not EXPECT_EQ: no 32 MiB failure text
  EXPECT_EQ(ReadFileBytes(m_dest + L"last.txt"), "last");
  EXPECT_EQ(Listing(m_dest), (std::set<std::wstring>{L"bomb.bin", L"last.txt"}));
}

// An NTFS extra block (0x000a) with the three times of attribute 1.
std::string NtfsExtra(uint64_t write, uint64_t access, uint64_t creation) {
  std::string out;
  Put16(out, 0x000a);
  Put16(out, 32);
  Put32(out, 0);  // reserved
  Put16(out, 0x0001);
  Put16(out, 24);
  Put64(out, write);
  Put64(out, access);
  Put64(out, creation);
  return out;
}

std::string ExtendedTimestamp(uint32_t write, uint32_t access) {
  std::string out;
  Put16(out, 0x5455);
  Put16(out, 9);
  out.push_back(3);
  Put32(out, write);
  Put32(out, access);
  return out;
}

uint64_t Ticks(const FILETIME& time) { return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime; }

TEST_F(HostileArchiveTest, TakesNtfsTimesExactlyAndBeforeExtendedTimestamps) {
  // 2023-05-17 09:41:12.3456789 UTC and two other odd instants, to the 100 ns.
  constexpr uint64_t kWrite = 133287588723456789ull;
  constexpr uint64_t kAccess = 133287600000000001ull;
  constexpr uint64_t kCreation = 133200000009999999ull;
  constexpr uint64_t kEpoch = 116444736000000000ull;
  std::vector<RawEntry> entries = {RawEntry("ntfs.txt", "n"), RawEntry("both.txt", "b"),
                                   RawEntry("ntfs-write-only.txt", "w"), RawEntry("short-ntfs.txt", "s")};
  entries[0].localExtra = NtfsExtra(kWrite, kAccess, kCreation);
  entries[1].localExtra = ExtendedTimestamp(1600000000, 1600000100) + NtfsExtra(kWrite, kAccess, kCreation);
  // Zero times in the block keep what the entry had: here the "UT" access time.
  entries[2].localExtra = NtfsExtra(kWrite, 0, 0) + ExtendedTimestamp(1600000000, 1600000100);
  // An attribute too short for three times is not read.
  entries[3].localExtra = ExtendedTimestamp(1600000000, 1600000100) + NtfsExtra(kWrite, kAccess, kCreation);
  entries[3].localExtra[entries[3].localExtra.size() - 26] = 16;
  ASSERT_TRUE(WriteFileBytes(m_zip, testkit::RawArchive(entries)));
  ASSERT_TRUE(UnzipToFolder(m_zip, m_dest));

  struct Expected {
    const wchar_t* name;
    uint64_t write;
    uint64_t access;
  };
  const Expected expected[] = {
      {L"ntfs.txt", kWrite, kAccess},
      {L"both.txt", kWrite, kAccess},
      {L"ntfs-write-only.txt", kWrite, kEpoch + 1600000100ull * 10000000},
      {L"short-ntfs.txt", kEpoch + 1600000000ull * 10000000, kEpoch + 1600000100ull * 10000000},
  };
  for (const Expected& e : expected) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW((m_dest + e.name).c_str(), GetFileExInfoStandard, &data)) << e.name;
    EXPECT_EQ(Ticks(data.ftLastWriteTime), e.write) << e.name;
    EXPECT_EQ(Ticks(data.ftLastAccessTime), e.access) << e.name;
  }
}

}  // namespace
}  // namespace trellan
