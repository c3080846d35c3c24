// The folder page's refusals: which base folders an install may go into,
// and the message for each refusal.
#include "wizard/install_folder_check.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "testkit/temp_folder.h"

namespace trellan {
namespace {

// A drive letter that names no drive here.
std::wstring MissingDriveRoot() {
  const DWORD drives = ::GetLogicalDrives();
  for (wchar_t letter = L'Y'; letter >= L'D'; --letter)
    if (!(drives & (1u << (letter - L'A')))) return {letter, L':', L'\\'};
  return {};
}

// "C:\" followed by name characters, `length` characters in all, ending with "\".
std::wstring DrivePathOfLength(size_t length) {
  const std::wstring prefix = L"C:\\trellan-";
  return prefix + std::wstring(length - prefix.size() - 1, L'x') + L"\\";
}

struct RefusalCase {
  const char* name;
  std::wstring folder;
  FolderRefusal refusal;
};

TEST(InstallFolderCheckTest, RefusesFoldersThatCannotWork) {
  testkit::TempFolder temp;
  ASSERT_TRUE(testkit::WriteFileBytes(temp / L"a-file", "x"));
  const std::wstring missingDrive = MissingDriveRoot();
  ASSERT_FALSE(missingDrive.empty());
  // The longest base folder whose product folder ("Zorvex\") still leaves
  // room for the packages' own paths within MAX_PATH.
  const size_t longest = MAX_PATH - 1 - kRoomForPackagePaths - 7;

  const RefusalCase cases[] = {
      {"Relative", L"Games\\", FolderRefusal::kNotLocalPath},
      {"RootOfCurrentDrive", L"\\Games\\", FolderRefusal::kNotLocalPath},
      {"DriveRelative", L"C:Games\\", FolderRefusal::kNotLocalPath},
      {"Unc", L"\\\\server\\share\\Games\\", FolderRefusal::kNotLocalPath},
      {"DevicePath", L"\\\\?\\C:\\Games\\", FolderRefusal::kNotLocalPath},
      {"ForbiddenCharacter", L"C:\\Ga|mes\\", FolderRefusal::kNotLocalPath},
      {"SecondColon", L"C:\\Games:stream\\", FolderRefusal::kNotLocalPath},
      {"MissingDrive", missingDrive + L"Games\\", FolderRefusal::kNoSuchDrive},
      {"LongestAccepted", DrivePathOfLength(longest), FolderRefusal::kNone},
      {"OneTooLong", DrivePathOfLength(longest + 1), FolderRefusal::kTooLong},
      {"NamesAFile", temp / L"a-file\\", FolderRefusal::kNamesFile},
      {"BelowAFile", temp / L"a-file\\sub\\", FolderRefusal::kNamesFile},
      {"ExistingFolder", temp.path(), FolderRefusal::kNone},
      {"NewFolderTwoDeep", temp / L"新 目录\\sub\\", FolderRefusal::kNone},
      {"ForwardSlashes", temp / L"games/\\", FolderRefusal::kNone},
      {"DriveRoot", L"C:\\", FolderRefusal::kNone},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckInstallFolder(c.folder).refusal, c.refusal);
  }
  EXPECT_FALSE(testkit::FolderExists(temp / L"新 目录")) << "checking creates no folder";
}

TEST(InstallFolderCheckTest, RefusesAFolderNothingCanBeWrittenIn) {
  // Z: is the host's root under Wine; nothing can be created in /proc.
  if (::GetFileAttributesW(L"Z:\\proc") == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "no Z:\\proc here";
  const FolderCheck check = CheckInstallFolder(L"Z:\\proc\\trellan\\");
  EXPECT_EQ(check.refusal, FolderRefusal::kNotWritable);
  EXPECT_EQ(check.subject, L"Z:\\proc");
}

TEST(InstallFolderCheckTest, EachRefusalSaysWhy) {
  EXPECT_EQ(FolderRefusalText({}), L"");
  EXPECT_EQ(FolderRefusalText({FolderRefusal::kNoSuchDrive, L"Q:\\"}), L"驱动器 Q: 不存在，请选择其他目录。");
  EXPECT_EQ(FolderRefusalText({FolderRefusal::kNamesFile, L"C:\\a.txt"}), L"“C:\\a.txt”是一个文件，不能作为安装目录。");
  EXPECT_EQ(FolderRefusalText({FolderRefusal::kNotWritable, L"Z:\\proc"}), L"无法写入“Z:\\proc”，请选择其他目录。");
  EXPECT_FALSE(FolderRefusalText({FolderRefusal::kNotLocalPath, {}}).empty());
  EXPECT_FALSE(FolderRefusalText({FolderRefusal::kTooLong, {}}).empty());
}

}  // namespace
}  // namespace trellan
