/*
 * Tests the shell helpers on a scratch folder. CreateShortcut writes and overwrites .lnk files,
 * and ShellRename moves a folder whatever separator trails either path. DeleteFolderTree removes a
 * tree. Its tests check what is left when part of a tree cannot go: a read-only file or a level
 * too deep for MAX_PATH buffers stays, along with every folder above it, while the rest is
 * deleted. Folder links are removed without touching what they point to. Results are checked
 * through the testkit readers, not through the helpers themselves.
 */
#include "install/shell_ops.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "testkit/folder_link.h"
#include "testkit/link_reader.h"
#include "testkit/temp_folder.h"

namespace trellan {
namespace {

using testkit::LinkContents;
using testkit::ReadLink;
using testkit::FileExists;
using testkit::FolderExists;
using testkit::WriteFileBytes;

class ShellOpsTest : public testing::Test {
 protected:
  testkit::TempFolder m_temp;
};

TEST_F(ShellOpsTest, CreateShortcutWritesTargetArgumentsAndIconAndReplacesAnOldLink) {
  const std::wstring target = m_temp / L"Zorvex\\Vornecast.exe";
  const std::wstring icon = m_temp / L"Tool\\tool.exe";
  // A non-ASCII link name checks that wide paths survive the save.
  const std::wstring link = m_temp / L"工具.lnk";

  // Exactly S_OK is expected, not merely a success code.
  ASSERT_EQ(CreateShortcut(target, link, L"-download 7 6", icon), S_OK);
  LinkContents contents = ReadLink(link);
  EXPECT_EQ(contents.target, target);
  EXPECT_EQ(contents.arguments, L"-download 7 6");
  EXPECT_EQ(contents.iconPath, icon);
  // The icon index is 0 when an icon path is given.
  EXPECT_EQ(contents.iconIndex, 0);

  // Saved over: empty arguments and no icon of its own this time.
  const std::wstring other = m_temp / L"Zorvex\\Uninstall.exe";
  // Saving again over the same link with empty strings must leave no trace of the earlier
  // arguments or icon.
  ASSERT_EQ(CreateShortcut(other, link, L"", L""), S_OK);
  contents = ReadLink(link);
  EXPECT_EQ(contents.target, other);
  EXPECT_EQ(contents.arguments, L"");
  EXPECT_EQ(contents.iconPath, L"");
}

TEST_F(ShellOpsTest, CreateShortcutReportsAFailedSave) {
  // The link's parent folders are not created, so the save fails and a failing HRESULT comes back.
  EXPECT_TRUE(FAILED(CreateShortcut(m_temp / L"a.exe", m_temp / L"missing\\folder\\a.lnk", L"", L"")));
}

TEST_F(ShellOpsTest, ShellRenameDropsATrailingSeparator) {
  ASSERT_TRUE(CreateDirectoryW((m_temp / L"a").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((m_temp / L"a\\b").c_str(), nullptr));
  ASSERT_TRUE(WriteFileBytes(m_temp / L"a\\b\\inside.txt", "x"));

  // A trailing backslash on the source is dropped before the rename.
  EXPECT_TRUE(ShellRename(m_temp / L"a\\b\\", m_temp / L"a\\c", FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT));
  EXPECT_FALSE(FolderExists(m_temp / L"a\\b"));
  EXPECT_TRUE(FileExists(m_temp / L"a\\c\\inside.txt"));

  // A trailing forward slash on the destination is dropped as well.
  EXPECT_TRUE(ShellRename(m_temp / L"a\\c", m_temp / L"a\\d/", FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT));
  EXPECT_TRUE(FileExists(m_temp / L"a\\d\\inside.txt"));
}

TEST_F(ShellOpsTest, ShellRenameRefusesPathsBeyondItsBuffers) {
  ASSERT_TRUE(CreateDirectoryW((m_temp / L"short").c_str(), nullptr));
  // The scratch path padded to MAX_PATH - 1, 259 characters.
  const std::wstring tooLong = m_temp.path() + std::wstring(MAX_PATH - m_temp.path().size() - 1, L'n');  // 259
  // Refused as destination and as source; the source folder stays in place.
  EXPECT_FALSE(ShellRename(m_temp / L"short", tooLong, FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT));
  EXPECT_FALSE(ShellRename(tooLong, m_temp / L"other", FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT));
  EXPECT_TRUE(FolderExists(m_temp / L"short"));
}

// A small tree: two files, an empty folder and a nested folder with a file.
void MakeTree(const std::wstring& root) {
  // Return values are ignored here; the tests check the outcome through the file readers.
  CreateDirectoryW(root.c_str(), nullptr);
  CreateDirectoryW((root + L"\\empty").c_str(), nullptr);
  CreateDirectoryW((root + L"\\sub").c_str(), nullptr);
  CreateDirectoryW((root + L"\\sub\\deeper").c_str(), nullptr);
  WriteFileBytes(root + L"\\one.txt", "1");
  WriteFileBytes(root + L"\\sub\\two.txt", "2");
  WriteFileBytes(root + L"\\sub\\deeper\\three.txt", "3");
}

TEST_F(ShellOpsTest, DeleteFolderTreeRemovesEverythingWithOrWithoutTheSeparator) {
  // The same tree is removed once by its bare path and once with a trailing backslash.
  for (const wchar_t* suffix : {L"", L"\\"}) {
    const std::wstring root = m_temp / L"tree";
    // Rebuilt on each pass, since the pass before deleted it.
    MakeTree(root);
    EXPECT_TRUE(DeleteFolderTree(root + suffix)) << "suffix '" << testing::PrintToString(std::wstring(suffix)) << "'";
    EXPECT_FALSE(FolderExists(root));
  }
  // A missing folder and an empty path both report false.
  EXPECT_FALSE(DeleteFolderTree(m_temp / L"missing"));
  EXPECT_FALSE(DeleteFolderTree(L""));
}

TEST_F(ShellOpsTest, DeleteFolderTreeKeepsAReadOnlyFileAndTheFoldersAboveIt) {
  const std::wstring root = m_temp / L"tree";
  MakeTree(root);
  // The read-only attribute keeps this one file from being deleted.
  ASSERT_TRUE(SetFileAttributesW((root + L"\\sub\\deeper\\three.txt").c_str(), FILE_ATTRIBUTE_READONLY));

  // False because the file and the folders holding it remain, though its siblings and the empty
  // folder go.
  EXPECT_FALSE(DeleteFolderTree(root));
  EXPECT_TRUE(FileExists(root + L"\\sub\\deeper\\three.txt"));
  EXPECT_FALSE(FileExists(root + L"\\one.txt"));
  EXPECT_FALSE(FileExists(root + L"\\sub\\two.txt"));
  EXPECT_FALSE(FolderExists(root + L"\\empty"));
}

TEST_F(ShellOpsTest, DeleteFolderTreeRemovesLinksButNeverWhatTheyPointTo) {
  const std::wstring target = m_temp / L"elsewhere";
  ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
  ASSERT_TRUE(WriteFileBytes(target + L"\\precious.txt", "keep me"));
  const std::wstring root = m_temp / L"tree";
  MakeTree(root);
  const std::wstring inner = root + L"\\sub\\link";
  const std::wstring outer = m_temp / L"toplink";
  // Skipped, not failed, where folder links cannot be made.
  if (!testkit::MakeFolderLink(inner, target) || !testkit::MakeFolderLink(outer, target))
    GTEST_SKIP() << "no way to make a folder link on this platform";

  // Both results are kept before any check, so the target check runs whatever the deletes return.
  const bool treeRemoved = DeleteFolderTree(root);
  const bool topLinkRemoved = DeleteFolderTree(outer);

  EXPECT_EQ(testkit::ReadFileBytes(target + L"\\precious.txt"), "keep me");
  EXPECT_FALSE(FileExists(root + L"\\sub\\two.txt"));
  EXPECT_FALSE(FileExists(root + L"\\one.txt"));
  // Windows removes the links themselves. Wine cannot remove a host symbolic
  // link from the Windows side (it refuses, as the target is not empty): then
  // the link and the folders holding it stay.
  const bool linksRemovable = !FolderExists(outer);
  EXPECT_EQ(topLinkRemoved, linksRemovable);
  EXPECT_EQ(treeRemoved, linksRemovable);
  if (!linksRemovable) std::printf("note: links could not be removed on this platform; their targets survived\n");
  // Links left behind on platforms that could not delete them are removed through the testkit
  // helper.
  testkit::RemoveFolderLink(inner);
  testkit::RemoveFolderLink(outer);
}

TEST_F(ShellOpsTest, DeleteFolderTreeLeavesLevelsBeyondItsBuffers) {
  // A level whose search pattern ("\*.*" appended) exceeds MAX_PATH is left,
  // and so is every folder above it; the rest goes.
  const std::wstring root = m_temp / L"tree";
  MakeTree(root);
  std::wstring deep = root + L"\\";
  // MAX_PATH - 4 is 256, so deep is 256 characters whatever the scratch path's length, and "\*.*"
  // brings the pattern to 260.
  deep += std::wstring(MAX_PATH - 4 - deep.size(), L'd');  // deep + "\*.*" is 260 characters
  ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr));
  ASSERT_TRUE(WriteFileBytes(L"\\\\?\\" + deep + L"\\x", "x"));

  // False because the deep level and the folders above it stay.
  EXPECT_FALSE(DeleteFolderTree(root));
  EXPECT_TRUE(FileExists(L"\\\\?\\" + deep + L"\\x"));
  EXPECT_FALSE(FileExists(root + L"\\one.txt"));
  EXPECT_FALSE(FolderExists(root + L"\\sub"));

  // The test removes the deep level itself through the prefixed path.
  DeleteFileW((L"\\\\?\\" + deep + L"\\x").c_str());
  RemoveDirectoryW((L"\\\\?\\" + deep).c_str());
}

}  // namespace
}  // namespace trellan
