/*
 * Tests the tool package step. SetupToolPackage unpacks the downloaded <gameId>_<toolId>.zip, and
 * its result's toolFolder is then passed to RegisterLocalTool. A key not found whole and with its
 * case in m_localToolKeys makes the tool a plug-in, unpacked into the client's ToolList folder. A
 * local key unpacks into the base folder, where the key folder ends up renamed after the tool. The
 * local tool then gets a desktop link that starts the client with -download and shows the tool's
 * icon, and a line appended to CreateLink.log in the product folder.
 */
#include "install/tool_package.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/install_context.h"
#include "app/server_address.h"
#include "support/text_codec.h"
#include "testkit/link_reader.h"
#include "testkit/temp_folder.h"
#include "testkit/zip_builder.h"

namespace trellan {
namespace {

using testkit::FileExists;
using testkit::FolderExists;
using testkit::ReadFileBytes;
using testkit::ReadLink;
using testkit::WriteFileBytes;
using testkit::ZipItem;

class ToolPackageTest : public testing::Test {
 protected:
  // Builds the base folder, a product folder holding the client, and the user desktop; the client
  // is the link target.
  void SetUp() override {
    m_context.m_gameId = L"7";
    m_context.m_toolId = L"6";
    m_context.m_toolName = L"速算工具";
    // The tool's program: the link's icon and the second half of each record line.
    m_context.SetToolExeName(L"Calc_Pro.exe");
    m_context.SetBaseFolder(m_temp / L"Games");
    m_context.SetTempFolder(m_temp / L"boxtemp\\");
    for (const wchar_t* folder : {L"boxtemp", L"Games", L"Games\\Zorvex", L"Desktop"})
      ASSERT_TRUE(CreateDirectoryW((m_temp / folder).c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(m_temp / L"Games\\Zorvex\\Vornecast.exe", "client"));
  }

  // The archive is named <gameId>_<toolId>.zip, here 7_6.zip.
  std::wstring Archive() const { return m_temp / L"boxtemp\\7_6.zip"; }
  std::wstring Base() const { return m_temp / L"Games\\"; }
  std::wstring Product() const { return m_temp / L"Games\\Zorvex\\"; }
  std::wstring ToolFolder() const { return Base() + m_context.m_toolName + L"\\"; }
  std::wstring DesktopLink() const { return m_folders.userDesktop + L"\\" + m_context.m_toolName + L".lnk"; }
  std::wstring RecordFile() const { return Product() + L"CreateLink.log"; }
  // The link path, a bar and the tool's program path, converted to the ANSI code page and ended
  // with CRLF, e.g. ...\Desktop\速算工具.lnk|...\Games\速算工具\Calc_Pro.exe.
  std::string RecordLine() const {
    return WideToCodePage(DesktopLink() + L"|" + ToolFolder() + L"Calc_Pro.exe", AnsiCodePage()) + "\r\n";
  }

  bool WriteToolPackage(const std::string& marker) const {
    // A stored directory entry for the key folder, the program, and a marker file named after its
    // own content, so each install can be told apart.
    return testkit::WriteZip(Archive(), {ZipItem("7_6/", "").Stored().Attributes(testkit::kDosDirectory),
                                         ZipItem("7_6/Calc_Pro.exe", "MZ tool"),
                                         ZipItem("7_6/" + marker, marker)});
  }

  testkit::TempFolder m_temp;
  CInstallContext m_context;
  ShellFolders m_folders{m_temp / L"Public Desktop", m_temp / L"Programs", m_temp / L"Desktop"};
};

TEST_F(ToolPackageTest, NamesThePackageAfterTheProductKey) {
  // The URL is the server base, /box/ToolList/ and the key's zip name.
  SetServerBaseUrl(L"http://127.0.0.1:8123");
  EXPECT_EQ(ToolPackageUrl(m_context), L"http://127.0.0.1:8123/box/ToolList/7_6.zip");
  // Cleared so other tests see no server base.
  SetServerBaseUrl(L"");
  // The download path is the temp folder plus the key's zip name.
  EXPECT_EQ(ToolPackageDownloadPath(m_context), Archive());
}

TEST_F(ToolPackageTest, APlugInUnpacksIntoTheClientsToolList) {
  // None of these keys is the product key 7_6 compared whole and with its case.
  const std::vector<std::vector<std::wstring>> lists = {{}, {L"7_60"}, {L"17_6"}, {L"7_6 "}, {L"7-6", L"6_7"}};
  for (const auto& keys : lists) {
    m_context.m_localToolKeys = keys;
    ASSERT_TRUE(WriteToolPackage("plugin.txt"));
    const ToolPackageResult result = SetupToolPackage(m_context);
    EXPECT_FALSE(result.toolIsLocal) << testing::PrintToString(keys);
    EXPECT_TRUE(result.unpacked);
    // A plug-in's folder is ToolList under the product folder.
    EXPECT_EQ(result.toolFolder, Product() + L"ToolList\\");
    EXPECT_TRUE(FileExists(Product() + L"ToolList\\7_6\\plugin.txt"));
    EXPECT_FALSE(FileExists(Archive()));
  }
  // A plug-in creates nothing under the tool's name in the base folder.
  EXPECT_FALSE(FolderExists(ToolFolder()));
}

TEST_F(ToolPackageTest, KeysDifferingOnlyInLetterCaseAreNotLocal) {
  // A letter id makes case differences possible.
  m_context.m_gameId = L"ab";
  m_context.m_localToolKeys = {L"AB_6", L"Ab_6"};
  const ToolPackageResult result = SetupToolPackage(m_context);
  EXPECT_FALSE(result.toolIsLocal);
  EXPECT_FALSE(result.unpacked);  // no download
}

TEST_F(ToolPackageTest, ALocalToolInstalledTwiceReplacesItsFolderAndShortcutAndLogsTwice) {
  // Another key comes first, so the lookup has to go past the first entry.
  m_context.m_localToolKeys = {L"1_1", L"7_6"};
  for (const std::string marker : {"first.txt", "second.txt"}) {
    ASSERT_TRUE(WriteToolPackage(marker));
    const ToolPackageResult result = SetupToolPackage(m_context);
    EXPECT_TRUE(result.toolIsLocal);
    EXPECT_TRUE(result.unpacked);
    // A local tool's result folder is the base folder.
    EXPECT_EQ(result.toolFolder, Base());
    RegisterLocalTool(m_context, result.toolFolder, m_folders);

    EXPECT_FALSE(FileExists(Archive()));
    // No key folder is left in the base folder after the rename.
    EXPECT_FALSE(FolderExists(Base() + L"7_6"));
    EXPECT_EQ(ReadFileBytes(ToolFolder() + L"Calc_Pro.exe"), "MZ tool");
    // The marker is named in UTF-8 inside the zip, so it is converted before the check.
    EXPECT_TRUE(FileExists(ToolFolder() + CodePageToWide(marker, kCodePageUtf8)));
    const testkit::LinkContents link = ReadLink(DesktopLink());
    EXPECT_EQ(link.target, Product() + L"Vornecast.exe");
    EXPECT_EQ(link.arguments, L"-download 7 6");
    EXPECT_EQ(link.iconPath, ToolFolder() + L"Calc_Pro.exe");
    EXPECT_EQ(link.iconIndex, 0);
  }
  EXPECT_FALSE(FileExists(ToolFolder() + L"first.txt"));  // the old folder went before the rename
  // Each registration appends one line; two runs give two identical lines.
  EXPECT_EQ(ReadFileBytes(RecordFile()), RecordLine() + RecordLine());
}

TEST_F(ToolPackageTest, ALocalToolWhosePackageCannotBeOpenedKeepsItsFolderButIsLinked) {
  m_context.m_localToolKeys = {L"7_6"};
  ASSERT_TRUE(CreateDirectoryW(ToolFolder().c_str(), nullptr));
  ASSERT_TRUE(WriteFileBytes(ToolFolder() + L"Calc_Pro.exe", "old tool"));
  // An earlier line, so the check shows the new line is appended, not written over.
  ASSERT_TRUE(WriteFileBytes(RecordFile(), "earlier line\r\n"));
  ASSERT_TRUE(WriteFileBytes(Archive(), "not a zip"));

  const ToolPackageResult result = SetupToolPackage(m_context);
  EXPECT_TRUE(result.toolIsLocal);
  // An archive that is not a zip counts as not unpacked, yet it is still deleted.
  EXPECT_FALSE(result.unpacked);
  EXPECT_FALSE(FileExists(Archive()));
  RegisterLocalTool(m_context, result.toolFolder, m_folders);

  EXPECT_EQ(ReadFileBytes(ToolFolder() + L"Calc_Pro.exe"), "old tool");
  EXPECT_TRUE(ReadLink(DesktopLink()).loaded);
  // The link and the record line are made even though nothing was unpacked.
  EXPECT_EQ(ReadFileBytes(RecordFile()), "earlier line\r\n" + RecordLine());
}

// A package that opens but holds no folder named after the product key
// brings nothing to replace the installed tool with: the old folder stays.
TEST_F(ToolPackageTest, ALocalToolPackageWithoutTheKeyFolderKeepsTheInstalledTool) {
  m_context.m_localToolKeys = {L"7_6"};
  ASSERT_TRUE(CreateDirectoryW(ToolFolder().c_str(), nullptr));
  ASSERT_TRUE(WriteFileBytes(ToolFolder() + L"Calc_Pro.exe", "old tool"));
  // A folder for a different key and a loose file, but no 7_6 folder.
  ASSERT_TRUE(testkit::WriteZip(Archive(), {ZipItem("6_7/Calc_Pro.exe", "MZ other tool"), ZipItem("readme.txt", "x")}));

  const ToolPackageResult result = SetupToolPackage(m_context);
  EXPECT_TRUE(result.toolIsLocal);
  // The package did open, so it counts as unpacked.
  EXPECT_TRUE(result.unpacked);
  EXPECT_FALSE(FileExists(Archive()));
  EXPECT_EQ(ReadFileBytes(ToolFolder() + L"Calc_Pro.exe"), "old tool");
  EXPECT_EQ(ReadFileBytes(Base() + L"6_7\\Calc_Pro.exe"), "MZ other tool") << "unpacked, but not put in place";
}

TEST_F(ToolPackageTest, AToolNameThatIsNoFolderNameNeverTouchesTheBaseFolder) {
  m_context.m_localToolKeys = {L"7_6"};
  // Empty, dot, dot-dot, names reaching upward or into a subfolder, and a drive: none is a single
  // folder name.
  for (const wchar_t* name : {L"", L".", L"..", L"..\\..", L"a\\b", L"C:"}) {
    m_context.m_toolName = name;
    ASSERT_TRUE(WriteToolPackage("tool.txt"));
    const ToolPackageResult result = SetupToolPackage(m_context);
    EXPECT_TRUE(result.unpacked);
    RegisterLocalTool(m_context, result.toolFolder, m_folders);

    const std::string shown = testing::PrintToString(std::wstring(name));
    EXPECT_EQ(ReadFileBytes(Product() + L"Vornecast.exe"), "client") << shown;
    EXPECT_TRUE(FileExists(Base() + L"7_6\\tool.txt")) << shown;  // unpacked, not moved
    // Neither a record line nor a link with an empty name is made.
    EXPECT_FALSE(FileExists(RecordFile())) << shown;
    EXPECT_FALSE(FileExists(m_folders.userDesktop + L"\\.lnk")) << shown;
  }
  // The temp folder survives every one of these names.
  EXPECT_TRUE(FolderExists(m_temp / L"boxtemp"));
}

TEST_F(ToolPackageTest, ALocalToolGetsNoShortcutOrRecordWithoutADesktopFolder) {
  m_context.m_localToolKeys = {L"7_6"};
  ASSERT_TRUE(WriteToolPackage("tool.txt"));
  const ToolPackageResult result = SetupToolPackage(m_context);
  // Empty ShellFolders: no desktop folder to link into.
  RegisterLocalTool(m_context, result.toolFolder, ShellFolders{});
  EXPECT_TRUE(FileExists(ToolFolder() + L"tool.txt"));
  EXPECT_FALSE(FileExists(RecordFile()));
  // No link lands at the drive root in its place.
  EXPECT_FALSE(FileExists(L"C:\\" + m_context.m_toolName + L".lnk"));
}

}  // namespace
}  // namespace trellan
