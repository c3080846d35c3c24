/*
 * Tests UnzipToFolder end to end: each test builds an archive with the testkit zip builder, or
 * writes raw bytes, unpacks it into a folder under a fresh TempFolder and then checks the files,
 * folders, attributes, times and report counts that result. The fixture gives each test its own
 * temp folder, with m_zip and m_dest as paths inside it; nothing exists at m_dest until a call
 * creates it. The small helpers turn names into the bytes an entry stores and read file times back
 * for comparison. The report overload is checked to count each entry in exactly one bucket.
 */
#include "archive/unzip_to_folder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/text_codec.h"
#include "support/unique_handle.h"
#include "testkit/temp_folder.h"
#include "testkit/zip_builder.h"

namespace trellan {
namespace {

using testkit::FileExists;
using testkit::FolderExists;
using testkit::Listing;
using testkit::ReadFileBytes;
using testkit::WriteFileBytes;
using testkit::ZipItem;

// Encodes a name as an entry stores it: UTF-8 for entries flagged 0x800, the system ANSI code page
// for unflagged ones.
std::string Utf8(const std::wstring& text) { return WideToCodePage(text, kCodePageUtf8); }
std::string Ansi(const std::wstring& text) { return WideToCodePage(text, AnsiCodePage()); }

// The result of GetFileAttributesExW is not checked, so a missing file yields an all-zero FILETIME
// and the time comparison fails instead.
FILETIME WriteTimeOf(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
  return data.ftLastWriteTime;
}

FILETIME AccessTimeOf(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
  return data.ftLastAccessTime;
}

// Passing nullptr uses the machine's current time zone, the same local time a DOS date in an entry
// is taken to be.
SYSTEMTIME AsLocalTime(const FILETIME& universal) {
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  FileTimeToSystemTime(&universal, &utc);
  SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
  return local;
}

// Joins the two halves into one count of 100 ns ticks, so times can be compared exactly.
uint64_t Ticks(const FILETIME& time) { return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime; }

class UnzipToFolderTest : public testing::Test {
 protected:
  // Each test gets its own folder; m_zip and m_dest below are built from it, so m_temp must be
  // declared first.
  testkit::TempFolder m_temp;
  const std::wstring m_zip = m_temp / L"package.zip";
  const std::wstring m_dest = m_temp / L"out\\";
};

TEST_F(UnzipToFolderTest, WritesEveryKindOfEntryByteForByte) {
  // A large entry with an odd byte count, so unpacking must also handle a last piece shorter than
  // the rest.
  const std::string big = testkit::PatternBytes(6 * 1024 * 1024 + 123, 7);
  const std::vector<ZipItem> items = {
      ZipItem("readme.txt", "stored text\r\n").Stored(),
      ZipItem("bin/tool.dll", testkit::PatternBytes(70000, 1)),
      ZipItem("bin/deep/er/data.bin", std::string(100000, 'z')),
      ZipItem("big.bin", big),
      ZipItem("zero.txt", ""),
      ZipItem("empty/", "").Stored().Attributes(testkit::kDosDirectory),
      ZipItem("unix/empty/", "").Stored().Attributes(testkit::kUnixDirectory | 0x01ED0000),
  };
  ASSERT_TRUE(testkit::WriteZip(m_zip, items));
  // Passing a folder with missing parents and no trailing separator checks that both are handled;
  // the paths below add the "\\" themselves.
  const std::wstring dest = m_temp / L"not\\yet\\there";  // missing parents, no trailing separator

  ASSERT_TRUE(UnzipToFolder(m_zip, dest));

  for (const ZipItem& item : items) {
    const std::wstring path = dest + L"\\" + CodePageToWide(item.name, kCodePageUtf8);
    // Names ending in '/' are folder entries and must come out as empty folders.
    if (item.name.back() == '/') {
      EXPECT_TRUE(FolderExists(path)) << item.name;
      EXPECT_TRUE(Listing(path + L"\\").empty()) << item.name;
    } else {
      EXPECT_TRUE(FileExists(path)) << item.name;
      EXPECT_TRUE(ReadFileBytes(path) == item.data) << item.name;  // not EXPECT_EQ: no 6 MiB failure text
    }
  }
  // Listing shows only the top level, so the nested "bin/deep/er/data.bin" appears only as "bin".
  EXPECT_EQ(Listing(dest + L"\\"), (std::set<std::wstring>{L"readme.txt", L"bin", L"big.bin", L"zero.txt",
                                                           L"empty", L"unix"}));
}

// With a data descriptor the CRC-32 and sizes follow the data and the local header leaves them
// blank, so the reader must take them from the central directory.
TEST_F(UnzipToFolderTest, ReadsEntriesThatCarryADataDescriptor) {
  const std::string text = "streamed by a packer that could not seek back";
  ASSERT_TRUE(WriteFileBytes(m_zip, testkit::ArchiveWithDataDescriptors(
                                       {{"one.txt", text}, {"dir/two.bin", testkit::PatternBytes(50000, 2)}})));
  ASSERT_TRUE(UnzipToFolder(m_zip, m_dest));
  EXPECT_EQ(ReadFileBytes(m_dest + L"one.txt"), text);
  EXPECT_TRUE(ReadFileBytes(m_dest + L"dir\\two.bin") == testkit::PatternBytes(50000, 2));
}

// A final '/' and a final '\\' both name the folder itself, and each joins to entry paths with
// exactly one separator.
TEST_F(UnzipToFolderTest, KeepsTheSeparatorTheFolderEndsWith) {
  ASSERT_TRUE(testkit::WriteZip(m_zip, {ZipItem("a/b.txt", "b")}));
  ASSERT_TRUE(UnzipToFolder(m_zip, m_temp / L"slash/"));
  EXPECT_EQ(ReadFileBytes(m_temp / L"slash\\a\\b.txt"), "b");
  ASSERT_TRUE(UnzipToFolder(m_zip, m_temp / L"back\\"));
  EXPECT_EQ(ReadFileBytes(m_temp / L"back\\a\\b.txt"), "b");
}

struct AttributeCase {
  const char* name;
  uint32_t external;
  DWORD wanted;  // of hidden, system, read-only
};

// The low byte of the external attributes uses DOS bits: 0x20 archive, 0x01 read-only, 0x02
// hidden, 0x04 system. 0x81240000 is Unix mode 0100444, a regular file readable by all and
// writable by none. Hidden and system are kept, but read-only never is.
TEST_F(UnzipToFolderTest, GivesFilesTheirAttributesButNeverReadOnly) {
  const AttributeCase cases[] = {
      {"plain.txt", 0x20, 0},
      {"readonly.txt", 0x21, 0},
      {"unix-readonly.txt", 0x81240000, 0},
      {"hidden.txt", 0x22, FILE_ATTRIBUTE_HIDDEN},
      {"system.txt", 0x24, FILE_ATTRIBUTE_SYSTEM},
      {"both.txt", 0x27, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
  };
  std::vector<ZipItem> items;
  for (const AttributeCase& c : cases) items.push_back(ZipItem(c.name, c.name).Attributes(c.external));
  ASSERT_TRUE(testkit::WriteZip(m_zip, items));
  ASSERT_TRUE(UnzipToFolder(m_zip, m_dest));

  for (const AttributeCase& c : cases) {
    const std::wstring path = m_dest + CodePageToWide(c.name, kCodePageUtf8);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << c.name;
    EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY), c.wanted)
        << c.name;
    // Writable: it can be opened for writing and replaced by the next install.
    const UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(file) << c.name;
  }
}

// A file that is there already takes the attributes of the entry that
// replaces it, whichever way they change.
TEST_F(UnzipToFolderTest, GivesReplacedFilesTheAttributesOfTheirNewEntry) {
  struct Change {
    const char* name;
    uint32_t before;
    uint32_t after;
    DWORD wanted;  // of hidden, system, read-only
  };
  const Change changes[] = {
      {"plain-to-hidden.txt", 0x20, 0x22, FILE_ATTRIBUTE_HIDDEN},
      {"plain-to-system.txt", 0x20, 0x24, FILE_ATTRIBUTE_SYSTEM},
      {"hidden-to-plain.txt", 0x22, 0x20, 0},
      {"hidden-to-both.txt", 0x22, 0x27, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      {"both-to-hidden.txt", 0x27, 0x22, FILE_ATTRIBUTE_HIDDEN},
      {"plain-to-plain.txt", 0x20, 0x20, 0},
  };
  std::vector<ZipItem> before;
  std::vector<ZipItem> after;
  for (const Change& c : changes) {
    before.push_back(ZipItem(c.name, "old").Attributes(c.before));
    after.push_back(ZipItem(c.name, "new").Attributes(c.after));
  }
  ASSERT_TRUE(testkit::WriteZip(m_zip, before));
  ASSERT_TRUE(UnzipToFolder(m_zip, m_dest));
  ASSERT_TRUE(testkit::WriteZip(m_zip, after));
  UnzipReport report;
  // Every entry counts as written, so no hidden or system file from the first unpack blocks its
  // replacement.
  ASSERT_TRUE(UnzipToFolder(m_zip, m_dest, &report));
  EXPECT_EQ(report.written, static_cast<int>(std::size(changes)));

  for (const Change& c : changes) {
    const std::wstring path = m_dest + CodePageToWide(c.name, kCodePageUtf8);
    EXPECT_EQ(ReadFileBytes(path), "new") << c.name;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << c.name;
    EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY), c.wanted)
        << c.name;
  }
}

// A DOS time has no zone and counts in two-second steps, so 23:59:58 is exact. A July date puts
// the daylight-saving offset to the test in zones that have one.
TEST_F(UnzipToFolderTest, SetsTheDosTimeAsLocalTimeAndPrefersExtendedTimestamps) {
  // "UT" block: flags modification and access, two Unix times.
  std::string extended;
  // "UT" block: id 0x5455, then 9 data bytes, which are one flag byte (3 sets both the
  // modification and the access bit) and two 32-bit Unix times.
  testkit::Put16(extended, 0x5455);
  testkit::Put16(extended, 9);
  extended.push_back(3);
  testkit::Put32(extended, 1600000000);  // 2020-09-13 12:26:40 UTC
  testkit::Put32(extended, 1600000100);
  ASSERT_TRUE(testkit::WriteZip(
      m_zip, {ZipItem("dos.txt", "d").Date(testkit::DosDateTime(2019, 12, 31, 23, 59, 58)),
             ZipItem("summer.txt", "s").Date(testkit::DosDateTime(2022, 7, 1, 8, 0, 0)),
             ZipItem("unix.txt", "u").LocalExtra(extended)}));
  ASSERT_TRUE(UnzipToFolder(m_zip, m_dest));

  const SYSTEMTIME dos = AsLocalTime(WriteTimeOf(m_dest + L"dos.txt"));
  EXPECT_EQ(std::vector<int>({dos.wYear, dos.wMonth, dos.wDay, dos.wHour, dos.wMinute, dos.wSecond}),
            std::vector<int>({2019, 12, 31, 23, 59, 58}));
  const SYSTEMTIME summer = AsLocalTime(WriteTimeOf(m_dest + L"summer.txt"));
  EXPECT_EQ(std::vector<int>({summer.wYear, summer.wMonth, summer.wDay, summer.wHour, summer.wMinute}),
            std::vector<int>({2022, 7, 1, 8, 0}));

  // Ticks from 1601-01-01 to 1970-01-01. Unix seconds become FILETIME ticks as epoch + seconds ×
  // 10^7: for example 1600000000 gives 116444736000000000 + 16000000000000000 =
  // 132444736000000000.
  constexpr uint64_t kEpoch = 116444736000000000ull;
  EXPECT_EQ(Ticks(WriteTimeOf(m_dest + L"unix.txt")), kEpoch + 1600000000ull * 10000000);
  EXPECT_EQ(Ticks(AccessTimeOf(m_dest + L"unix.txt")), kEpoch + 1600000100ull * 10000000);
}

// Bit 0x800 of the general-purpose flags marks a UTF-8 name. The unflagged name must be decoded in
// the ANSI code page, and the '/' in the flagged name must become a folder.
TEST_F(UnzipToFolderTest, DecodesNamesInTheAnsiCodePageUnlessFlaggedUtf8) {
  const std::wstring ansiName = L"中文说明.txt";
  const std::wstring utf8Name = L"目录/Ω-ünïcode.txt";
  // The test stops here when the conversion gives no bytes, since the unflagged entry could not
  // carry the name.
  ASSERT_FALSE(Ansi(ansiName).empty()) << "the ANSI code page cannot hold the test name";
  ASSERT_TRUE(testkit::WriteZip(m_zip, {ZipItem(Ansi(ansiName), "ansi"),
                                       ZipItem(Utf8(utf8Name), "utf8").Flags(0x800)}));
  ASSERT_TRUE(UnzipToFolder(m_zip, m_dest));
  EXPECT_EQ(ReadFileBytes(m_dest + ansiName), "ansi");
  EXPECT_EQ(ReadFileBytes(m_dest + L"目录\\Ω-ünïcode.txt"), "utf8");
}

TEST_F(UnzipToFolderTest, ReplacesFilesButSkipsOnesThatCannotBeReplaced) {
  ASSERT_TRUE(CreateDirectoryW(m_dest.c_str(), nullptr));
  ASSERT_TRUE(WriteFileBytes(m_dest + L"old.txt", "old content, longer than the new one"));
  ASSERT_TRUE(WriteFileBytes(m_dest + L"locked.txt", "locked"));
  ASSERT_TRUE(WriteFileBytes(m_dest + L"busy.txt", "busy"));
  // Hidden and system: CREATE_ALWAYS alone refuses to replace them.
  ASSERT_TRUE(WriteFileBytes(m_dest + L"hidden.txt", "old hidden"));
  ASSERT_TRUE(SetFileAttributesW((m_dest + L"hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(SetFileAttributesW((m_dest + L"locked.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  // Held open without sharing, as by a running program: neither deleted nor overwritten.
  UniqueFile busy(CreateFileW((m_dest + L"busy.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(busy);
  // Wine run as root lets a read-only file be overwritten (not deleted); Windows refuses both.
  const bool readOnlyHolds =
      !UniqueFile(CreateFileW((m_dest + L"locked.txt").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));

  ASSERT_TRUE(testkit::WriteZip(m_zip, {ZipItem("locked.txt", "replacement"), ZipItem("busy.txt", "replacement"),
                                       ZipItem("old.txt", "new"), ZipItem("hidden.txt", "new hidden")}));
  // The busy handle stays open until the call returns. The call still succeeds, because a file it
  // cannot replace is skipped rather than treated as a failure.
  const bool unpacked = UnzipToFolder(m_zip, m_dest);
  busy.reset();

  EXPECT_TRUE(unpacked);
  EXPECT_EQ(ReadFileBytes(m_dest + L"old.txt"), "new");
  EXPECT_EQ(ReadFileBytes(m_dest + L"hidden.txt"), "new hidden");
  // The replacing entry sets neither bit, so replacing the file also clears the hidden and system
  // bits it had before.
  EXPECT_EQ(GetFileAttributesW((m_dest + L"hidden.txt").c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), 0u);
  EXPECT_EQ(ReadFileBytes(m_dest + L"busy.txt"), "busy");
  if (readOnlyHolds)
    EXPECT_EQ(ReadFileBytes(m_dest + L"locked.txt"), "locked");
  else
    std::printf("note: this platform does not enforce read-only files; that case was not checked\n");
}

// On a case-insensitive file system both names refer to one file. The first entry's data is kept,
// and the lookup through "same.txt" works for that reason.
TEST_F(UnzipToFolderTest, WritesTheDataOfTheFirstOfNamesThatDifferOnlyInCase) {
  ASSERT_TRUE(testkit::WriteZip(m_zip, {ZipItem("Same.txt", "first"),
                                       ZipItem("SAME.TXT", "second")}));
  ASSERT_TRUE(UnzipToFolder(m_zip, m_dest));
  EXPECT_EQ(ReadFileBytes(m_dest + L"same.txt"), "first");
}

// Each damaged entry declares something its data does not match: a wrong CRC-32, a size of 1000
// over bytes that are no deflate stream, or a size of 200 over a stream that gives 100.
TEST_F(UnzipToFolderTest, LeavesNoFileForADamagedEntryAndWritesTheRest) {
  const std::string shortData(100, 'q');
  const std::vector<ZipItem> items = {
      ZipItem("first.txt", "first"),
      // Stored data whose CRC-32 does not match.
      ZipItem("bad-crc.txt", "hello").Stored().Raw(5, 0xDEADBEEF),
      // Bytes that are no deflate stream.
      ZipItem("bad-deflate.bin", std::string(64, '\xFF')).Raw(1000, 0),
      // A sound deflate stream that ends before the size the directory names.
      ZipItem("short.bin", testkit::RawDeflate(shortData)).Raw(200, testkit::Crc32Of(shortData)),
      ZipItem("sub/last.txt", "last"),
  };
  ASSERT_TRUE(testkit::WriteZip(m_zip, items));
  ASSERT_TRUE(CreateDirectoryW(m_dest.c_str(), nullptr));
  // A file left by an earlier install under a damaged entry's name must be gone afterwards, not
  // kept stale.
  ASSERT_TRUE(WriteFileBytes(m_dest + L"bad-crc.txt", "from an earlier install"));

  ASSERT_TRUE(UnzipToFolder(m_zip, m_dest));
  EXPECT_EQ(ReadFileBytes(m_dest + L"first.txt"), "first");
  EXPECT_EQ(ReadFileBytes(m_dest + L"sub\\last.txt"), "last");
  EXPECT_FALSE(FileExists(m_dest + L"bad-crc.txt"));
  EXPECT_FALSE(FileExists(m_dest + L"bad-deflate.bin"));
  EXPECT_FALSE(FileExists(m_dest + L"short.bin"));
}

TEST_F(UnzipToFolderTest, SkipsNamesThatWouldLeaveTheFolder) {
  const std::wstring inner = m_temp / L"a\\b\\dest\\";
  // The process id makes names that escape the folder unique, so the checks below cannot be misled
  // by leftovers and the cleanup removes only this run's files.
  const std::wstring tag = std::to_wstring(GetCurrentProcessId());
  // Covers parent steps with either separator, rooted names, drive-relative and drive-absolute
  // names, "\\\\?\\" and UNC forms, and components with a trailing space. Win32 trims trailing
  // spaces and dots from a component, so ".. " would act as "..".
  const std::wstring escapes[] = {
      L"../up1-" + tag,          L"..\\up2-" + tag,          L"sub/../../up3-" + tag,  L"sub\\..\\..\\..\\up4-" + tag,
      L"/root1-" + tag,          L"\\root2-" + tag,          L"C:root3-" + tag,        L"C:\\root4-" + tag,
      L"\\\\?\\C:\\root5-" + tag, L"//localhost/C$/root6-" + tag, L".. /up5-" + tag,    L"sub/... /../up6-" + tag,
      L"../",
  };
  // A name with runs of dots that are not a whole ".." component is safe and must be written.
  std::vector<ZipItem> items = {ZipItem("good.txt", "good"),
                                ZipItem("notes/..dots..txt", "dots")};
  for (const std::wstring& name : escapes) items.push_back(ZipItem(Utf8(name), "x").Flags(0x800));
  items.push_back(ZipItem("after.txt", "after"));
  ASSERT_TRUE(testkit::WriteZip(m_zip, items));

  ASSERT_TRUE(UnzipToFolder(m_zip, inner));

  EXPECT_EQ(ReadFileBytes(inner + L"good.txt"), "good");
  EXPECT_EQ(ReadFileBytes(inner + L"notes\\..dots..txt"), "dots");
  EXPECT_EQ(ReadFileBytes(inner + L"after.txt"), "after");
  EXPECT_EQ(Listing(inner), (std::set<std::wstring>{L"good.txt", L"notes", L"after.txt"}));
  // The parents of the destination must hold nothing new, so no escape landed one or two levels
  // up.
  EXPECT_EQ(Listing(m_temp / L"a\\b\\"), std::set<std::wstring>{L"dest"});
  EXPECT_EQ(Listing(m_temp / L"a\\"), std::set<std::wstring>{L"b"});
  // Looks for every rooted name in both folders and deletes any file found, so a failing run
  // leaves nothing behind.
  for (const wchar_t* root : {L"C:\\", L"C:\\windows\\system32\\"}) {
    for (int i = 1; i <= 6; ++i) {
      const std::wstring path = std::wstring(root) + L"root" + std::to_wstring(i) + L"-" + tag;
      EXPECT_FALSE(FileExists(path)) << testing::PrintToString(path);
      DeleteFileW(path.c_str());
    }
  }
}

TEST_F(UnzipToFolderTest, SkipsTargetsTooLongForMaxPathInsteadOfCuttingThem) {
  // A destination of 240 characters: "ok.txt" fits in MAX_PATH, the long name does not.
  std::wstring dest = m_temp.path();
  // Pads with 'd' to exactly 240 characters including the trailing separator; this needs the temp
  // path to be shorter than 239 characters.
  dest += std::wstring(240 - dest.size() - 1, L'd') + L"\\";
  ASSERT_EQ(dest.size(), 240u);
  const std::string longName = "folder/" + std::string(20, 'n') + ".txt";  // 240 + 31 > 259
  const std::string fitting = std::string(259 - 240 - 4, 'f') + ".txt";     // exactly 259
  ASSERT_TRUE(testkit::WriteZip(m_zip, {ZipItem(longName, "long"),
                                       ZipItem(fitting, "fits")}));
  ASSERT_TRUE(UnzipToFolder(m_zip, dest));
  // Nothing at all comes from the long name, not even its "folder" parent.
  EXPECT_EQ(Listing(dest), std::set<std::wstring>{CodePageToWide(fitting, kCodePageUtf8)});
  EXPECT_EQ(ReadFileBytes(dest + CodePageToWide(fitting, kCodePageUtf8)), "fits");
}

TEST_F(UnzipToFolderTest, FailsWithNothingCreatedWhenTheArchiveCannotBeOpened) {
  const std::wstring onlyEnd = m_temp / L"only-end.zip";
  const std::wstring text = m_temp / L"text.zip";
  // An archive with only an end record and zero entries counts as unopenable, like a missing file,
  // plain text or an empty path.
  ASSERT_TRUE(WriteFileBytes(onlyEnd, testkit::EndRecord(0, 0, 0)));
  ASSERT_TRUE(WriteFileBytes(text, "this is not an archive at all"));
  ASSERT_TRUE(testkit::WriteZip(m_zip, {ZipItem("x.txt", "x")}));

  EXPECT_FALSE(UnzipToFolder(m_temp / L"missing.zip", m_dest));
  EXPECT_FALSE(UnzipToFolder(onlyEnd, m_dest));
  EXPECT_FALSE(UnzipToFolder(text, m_dest));
  EXPECT_FALSE(UnzipToFolder(L"", m_dest));
  // A sound archive with an empty destination fails as well.
  EXPECT_FALSE(UnzipToFolder(m_zip, L""));
  // None of the failing calls above may create the destination folder.
  EXPECT_FALSE(FolderExists(m_dest));
}

// The counts the install log reports: every entry lands in exactly one of them.
TEST_F(UnzipToFolderTest, ReportsWhatBecameOfEachEntry) {
  std::wstring dest = m_temp.path();
  // The same 240-character destination as above, so the 31-character name counts as too long.
  dest += std::wstring(240 - dest.size() - 1, L'd') + L"\\";
  ASSERT_TRUE(CreateDirectoryW(dest.c_str(), nullptr));
  ASSERT_TRUE(WriteFileBytes(dest + L"busy.txt", "busy"));
  UniqueFile busy(CreateFileW((dest + L"busy.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(busy);
  ASSERT_TRUE(testkit::WriteZip(m_zip, {
                                          ZipItem("a.txt", "a"),
                                          ZipItem("sub/", "").Stored().Attributes(testkit::kDosDirectory),
                                          ZipItem("../up.txt", "x"),
                                          ZipItem("C:\\root.txt", "x"),
                                          ZipItem("folder/" + std::string(20, 'n') + ".txt", "long"),
                                          ZipItem("bad-crc.txt", "hello").Stored().Raw(5, 0xDEADBEEF),
                                          ZipItem("busy.txt", "replacement"),
                                          ZipItem("b.txt", "b"),
                                      }));
  UnzipReport report;
  const bool unpacked = UnzipToFolder(m_zip, dest, &report);
  busy.reset();
  ASSERT_TRUE(unpacked);
  // a.txt, b.txt and the sub/ folder; ../up.txt and C:\\root.txt are the two unsafe names.
  EXPECT_EQ(report.written, 3) << "two files and a folder";
  EXPECT_EQ(report.unsafeName, 2);
  EXPECT_EQ(report.pathTooLong, 1);
  EXPECT_EQ(report.damaged, 1);
  EXPECT_EQ(report.notReplaceable, 1);

  // An archive that cannot be opened leaves the report alone.
  report.written = 42;
  EXPECT_FALSE(UnzipToFolder(m_temp / L"missing.zip", dest, &report));
  EXPECT_EQ(report.written, 42);
}

}  // namespace
}  // namespace trellan
