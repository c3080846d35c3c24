/*
 * Checks the archive reader's two free helpers and the CZipReader class against small zips built
 * at run time. The helpers are checked with parameter tables: attribute mapping turns a zip
 * entry's external attributes into Windows flags, and the name check decides whether an entry name
 * stays below the extraction folder. The fixture writes a three-entry archive whose last two names
 * differ only in case. The tests then drive Open, GetEntry, FindEntry, ExtractEntry and Close on
 * it, including the failures each returns. The last test opens files that are missing or are not
 * zips.
 */
#include "archive/zip_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "archive/zip_entry_path.h"
#include "testkit/temp_folder.h"
#include "testkit/zip_builder.h"

namespace trellan {
namespace {

using testkit::ZipItem;

struct AttributeCase {
  uint32_t external;
  DWORD expected;
};

class ZipAttributeMapping : public testing::TestWithParam<AttributeCase> {};

// In every row of the table, 0x80 is set in the result and 0x01 and 0x08 are dropped. For example,
// 0x27 loses its 0x01 bit and gains 0x80, giving 0xA6.
TEST_P(ZipAttributeMapping, MapsToWindowsFlagsWithoutReadOnly) {
  EXPECT_EQ(MapZipExternalAttributes(GetParam().external), GetParam().expected)
      << std::hex << "external 0x" << GetParam().external;
}

INSTANTIATE_TEST_SUITE_P(
    Flags, ZipAttributeMapping,
    testing::Values(AttributeCase{0x00, 0x80}, AttributeCase{0x20, 0xA0}, AttributeCase{0x10, 0x90},
                    AttributeCase{0x40000000, 0x90},             // Unix directory mode alone
                    AttributeCase{0x41ED0000, 0x90},             // drwxr-xr-x
                    AttributeCase{0x01, 0x80},                   // read-only is dropped
                    AttributeCase{0x81240000, 0x80},             // -r--r--r--: no owner write, still writable
                    AttributeCase{0x02, 0x82}, AttributeCase{0x04, 0x84},
                    AttributeCase{0x27, 0xA6}, AttributeCase{0x08, 0x80}));  // volume label bit means nothing

struct NameCase {
  const wchar_t* name;
  bool contained;
};

class ZipEntryNames : public testing::TestWithParam<NameCase> {};

TEST_P(ZipEntryNames, StayInsideTheFolderOrAreRefused) {
  EXPECT_EQ(IsContainedEntryName(GetParam().name), GetParam().contained) << testing::PrintToString(
      std::wstring(GetParam().name));
}

// Dots inside or around a name are accepted. A refused name is empty, climbs out with a ".." part
// under either separator, is rooted, UNC, has a drive letter or a colon, or has a part made only
// of dots and spaces.
INSTANTIATE_TEST_SUITE_P(
    Names, ZipEntryNames,
    testing::Values(NameCase{L"a.txt", true}, NameCase{L"dir/", true}, NameCase{L"a/b/c.txt", true},
                    NameCase{L"a\\b.txt", true}, NameCase{L"./a.txt", true}, NameCase{L"..a/b..c/...d", true},
                    NameCase{L"a..", true}, NameCase{L"", false}, NameCase{L"..", false},
                    NameCase{L"../a.txt", false}, NameCase{L"..\\a.txt", false}, NameCase{L"a/../../b", false},
                    NameCase{L"a\\..\\..\\b", false}, NameCase{L"a/..", false}, NameCase{L"/a.txt", false},
                    NameCase{L"\\a.txt", false}, NameCase{L"\\\\server\\share\\a", false},
                    NameCase{L"//server/share/a", false}, NameCase{L"C:a.txt", false},
                    NameCase{L"C:\\a.txt", false}, NameCase{L"a.txt:stream", false},
                    NameCase{L"... /a.txt", false}, NameCase{L".. /a.txt", false}, NameCase{L"a/. ./b", false}));

class ZipReaderTest : public testing::Test {
 protected:
  // The two last names differ only in case, and the third entry is stored rather than compressed,
  // so its two sizes match. The folder entry is given attribute 0x10, which the reader reports as
  // 0x90.
  void SetUp() override {
    ASSERT_TRUE(testkit::WriteZip(m_zip, {ZipItem("Folder/", "").Attributes(0x10),
                                         ZipItem("Folder/Data.txt", "first"),
                                         ZipItem("folder/DATA.TXT", "second").Stored()}));
  }

  testkit::TempFolder m_temp;
  const std::wstring m_zip = m_temp / L"reader.zip";
};

TEST_F(ZipReaderTest, ListsEntriesWithTheirInformation) {
  CZipReader reader;
  ASSERT_EQ(reader.Open(m_zip, m_temp.path()), kZipOk);

  ZipEntryInfo info;
  // Index -1 is a summary rather than an entry. Its index field holds the entry count, 3 here, and
  // its name is empty with size zero.
  ASSERT_EQ(reader.GetEntry(-1, info), kZipOk);
  EXPECT_EQ(info.index, 3);
  EXPECT_TRUE(info.name.empty());
  EXPECT_EQ(info.uncompressedSize, 0u);

  ASSERT_EQ(reader.GetEntry(0, info), kZipOk);
  EXPECT_EQ(info.index, 0);
  EXPECT_EQ(info.name, L"Folder/");
  EXPECT_EQ(info.attributes, 0x90u);

  ASSERT_EQ(reader.GetEntry(2, info), kZipOk);
  EXPECT_EQ(info.name, L"folder/DATA.TXT");
  EXPECT_EQ(info.attributes, 0xA0u);
  EXPECT_EQ(info.uncompressedSize, 6u);
  EXPECT_EQ(info.compressedSize, 6u);  // stored
  // The test expects all three times of an entry to be equal.
  EXPECT_EQ(CompareFileTime(&info.writeTime, &info.accessTime), 0);
  EXPECT_EQ(CompareFileTime(&info.writeTime, &info.creationTime), 0);

  // Backwards after forwards.
  ASSERT_EQ(reader.GetEntry(1, info), kZipOk);
  EXPECT_EQ(info.name, L"Folder/Data.txt");

  EXPECT_EQ(reader.GetEntry(3, info), kZipIndexOutOfRange);
  EXPECT_EQ(reader.GetEntry(-2, info), kZipIndexOutOfRange);
  // A second Open on an open reader is refused rather than replacing the archive.
  EXPECT_EQ(reader.Open(m_zip, m_temp.path()), kZipAlreadyOpen);

  reader.Close();
  // After Close the reader has no entries, so every index is out of range, as it is for a reader
  // whose Open failed.
  EXPECT_EQ(reader.GetEntry(0, info), kZipIndexOutOfRange);
  EXPECT_EQ(reader.ExtractEntry(0, m_temp / L"x"), kZipIndexOutOfRange);
  EXPECT_EQ(reader.Open(m_zip, m_temp.path()), kZipOk);  // a closed reader opens again
}

TEST_F(ZipReaderTest, FindsTheFirstEntryOfANameWhateverItsCase) {
  CZipReader reader;
  ASSERT_EQ(reader.Open(m_zip, m_temp.path()), kZipOk);
  int index = 99;
  ZipEntryInfo info;
  // Matching ignores case and returns the lowest index. Index 1 wins over index 2, whose name
  // differs only in case.
  ASSERT_EQ(reader.FindEntry(L"FOLDER/data.txt", index, info), kZipOk);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(info.name, L"Folder/Data.txt");

  // Every miss sets index to -1, both for a near prefix and for a name longer than any entry.
  EXPECT_EQ(reader.FindEntry(L"Folder/Data.tx", index, info), kZipNameNotFound);
  EXPECT_EQ(index, -1);
  index = 99;
  EXPECT_EQ(reader.FindEntry(std::wstring(256, L'a'), index, info), kZipNameNotFound);
  EXPECT_EQ(index, -1);
}

TEST_F(ZipReaderTest, ExtractsOneEntryAndCreatesFolderEntriesBelowTheRoot) {
  CZipReader reader;
  const std::wstring root = m_temp / L"root";  // no trailing separator: the reader adds it
  ASSERT_EQ(reader.Open(m_zip, root), kZipOk);
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  // A folder entry is created under the root given to Open, and the target path argument is not
  // used.
  EXPECT_EQ(reader.ExtractEntry(0, L"ignored for folders"), kZipOk);
  EXPECT_TRUE(testkit::FolderExists(root + L"\\Folder"));
  // A file entry goes to exactly the path given, and that path's parent folder must already exist.
  EXPECT_EQ(reader.ExtractEntry(2, root + L"\\Folder\\copy.txt"), kZipOk);
  EXPECT_EQ(testkit::ReadFileBytes(root + L"\\Folder\\copy.txt"), "second");
  EXPECT_EQ(reader.ExtractEntry(3, root + L"\\Folder\\none.txt"), kZipIndexOutOfRange);
  EXPECT_EQ(reader.ExtractEntry(-1, root + L"\\Folder\\none.txt"), kZipIndexOutOfRange);
  EXPECT_EQ(reader.ExtractEntry(1, root + L"\\missing\\x.txt"), kZipCannotOpenFile);
}

TEST(ZipReaderOpen, RefusesWhatIsNoArchive) {
  testkit::TempFolder temp;
  CZipReader reader;
  EXPECT_EQ(reader.Open(temp / L"missing.zip", temp.path()), kZipCannotOpenFile);
  ASSERT_TRUE(testkit::WriteFileBytes(temp / L"text.zip", std::string(100, 'x')));
  // A file of 100 'x' bytes can only be expected to give some negative result, not one particular
  // code.
  EXPECT_LT(reader.Open(temp / L"text.zip", temp.path()), 0);
  ZipEntryInfo info;
  EXPECT_EQ(reader.GetEntry(-1, info), kZipIndexOutOfRange);
}

}  // namespace
}  // namespace trellan
