// The install context's folder rules and the system operations it relies on.
#include <gtest/gtest.h>

#include <windows.h>

#include "app/fennowright_app.h"
#include "app/install_context.h"
#include "app/server_address.h"
#include "app/stamp.h"
#include "app/system_ops.h"
#include "support/text_codec.h"
#include "support/unique_handle.h"
#include "testkit/folder_link.h"
#include "testkit/scratch_install_key.h"
#include "testkit/temp_folder.h"
#include "testkit/wait.h"
#include "wizard/master_dlg.h"

namespace trellan {
namespace {

using testkit::FolderExists;
using testkit::TempFolder;

struct BaseFolderCase {
  const wchar_t* folder;
  const wchar_t* base;
  const wchar_t* product;
};

class SetBaseFolderTest : public testing::TestWithParam<BaseFolderCase> {};

TEST_P(SetBaseFolderTest, AppendsBackslashAndProductFolder) {
  const BaseFolderCase& c = GetParam();
  CInstallContext context;
  context.SetBaseFolder(L"X:\\previous\\");
  context.SetBaseFolder(c.folder);
  EXPECT_EQ(context.GetBaseFolder(), c.base);
  EXPECT_EQ(context.GetProductFolder(), c.product);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SetBaseFolderTest,
    testing::Values(BaseFolderCase{L"D:\\Games", L"D:\\Games\\", L"D:\\Games\\Zorvex\\"},
                    BaseFolderCase{L"D:\\Games\\", L"D:\\Games\\", L"D:\\Games\\Zorvex\\"},
                    BaseFolderCase{L"D:\\Games/", L"D:\\Games/\\", L"D:\\Games/\\Zorvex\\"},
                    BaseFolderCase{L"D:\\", L"D:\\", L"D:\\Zorvex\\"},
                    // An emptied folder box keeps the folders in force.
                    BaseFolderCase{L"", L"X:\\previous\\", L"X:\\previous\\Zorvex\\"}));

struct InstallPathCase {
  const wchar_t* installPath;
  const wchar_t* base;
};

class BaseFolderFromInstallPathTest : public testing::TestWithParam<InstallPathCase> {};

TEST_P(BaseFolderFromInstallPathTest, CutsTheProductFolderOff) {
  EXPECT_EQ(BaseFolderFromInstallPath(GetParam().installPath), GetParam().base);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, BaseFolderFromInstallPathTest,
    testing::Values(InstallPathCase{L"D:\\Games\\kavomi\\Zorvex\\", L"D:\\Games\\kavomi\\"},
                    InstallPathCase{L"D:\\Games\\kavomi\\Zorvex", L"D:\\Games\\"},
                    InstallPathCase{L"D:\\Zorvex\\", L"D:\\"},
                    InstallPathCase{L"C:\\", L""},
                    InstallPathCase{L"Zorvex", L""}));

TEST(StampFieldsTest, FieldsOfTheStamp) {
  struct Case {
    const wchar_t* stamp;
    bool accepted;
    const wchar_t* toolName;
    const wchar_t* toolExeName;
  } cases[] = {
      {L"12_3_Virarovoz_Virarovoz Companion_QmComp.exe", true, L"Virarovoz Companion", L"QmComp.exe"},
      {L"12_3_Virarovoz_Virarovoz Companion_Qm_Comp.exe", true, L"Virarovoz Companion", L"Qm_Comp.exe"},
      {L"12_3__Virarovoz Companion_QmComp.exe", true, L"Virarovoz Companion", L"QmComp.exe"},
      {L"12_3_Virarovoz_Virarovoz Companion_QmComp.exe_", true, L"Virarovoz Companion", L"QmComp.exe"},
      {L"12_3_a_b_c_d_e_f", true, L"b", L"c_d_e_f"},
      {L"12_3_a_b_c_d_e_f_g", true, L"b", L""},
      {L"12_3_Virarovoz_Virarovoz Companion", false, L"", L""},
      {L"", false, L"", L""},
  };
  for (const Case& c : cases) {
    StampFields fields;
    EXPECT_EQ(ParseStamp(c.stamp, fields), c.accepted) << testing::PrintToString(std::wstring(c.stamp));
    if (!c.accepted) continue;
    EXPECT_EQ(fields.gameId, L"12");
    EXPECT_EQ(fields.toolId, L"3");
    EXPECT_EQ(fields.toolName, c.toolName);
    EXPECT_EQ(fields.toolExeName, c.toolExeName);
  }
}

TEST(CreateFolderTreeTest, CreatesEveryLevelAndReportsTheDeepest) {
  TempFolder folder;
  const std::wstring a = folder / L"a";
  const std::wstring ab = folder / L"a\\b";

  EXPECT_TRUE(CreateFolderTree(ab));
  EXPECT_TRUE(FolderExists(a));
  EXPECT_TRUE(FolderExists(ab));
  EXPECT_FALSE(CreateFolderTree(ab)) << "the deepest folder existed before";
  EXPECT_FALSE(CreateFolderTree(ab + L"\\"));

  EXPECT_TRUE(CreateFolderTree(folder / L"c\\d\\"));
  EXPECT_TRUE(FolderExists(folder / L"c\\d"));

  // After a slash the last part is not a level of its own.
  EXPECT_TRUE(CreateFolderTree(folder / L"e\\f/"));
  EXPECT_TRUE(FolderExists(folder / L"e"));
  EXPECT_FALSE(FolderExists(folder / L"e\\f"));
}

TEST(GetSpecialFolderTest, CommonAppDataHasNoTrailingBackslash) {
  const std::wstring appData = GetSpecialFolder(kCsidlCommonAppData);
  ASSERT_FALSE(appData.empty());
  EXPECT_NE(appData.back(), L'\\');
  EXPECT_TRUE(FolderExists(appData));
  EXPECT_EQ(GetSpecialFolder(0x7FFF), L"") << "unknown identifier";
}

TEST(PrepareDownloadFolderTest, MakesTheFolderOrKeepsARealOne) {
  TempFolder folder;
  const std::wstring made = PrepareDownloadFolder(folder / L"boxtemp\\");
  EXPECT_EQ(made, folder / L"boxtemp\\");
  EXPECT_TRUE(FolderExists(made));
  ASSERT_TRUE(testkit::WriteFileBytes(made + L"kept.txt", "kept"));
  EXPECT_EQ(PrepareDownloadFolder(folder / L"boxtemp"), made) << "without the trailing backslash";
  EXPECT_EQ(testkit::ReadFileBytes(made + L"kept.txt"), "kept");
  EXPECT_EQ(PrepareDownloadFolder(L""), L"");
}

// A link planted at the folder's name is never written through and what it
// points to is left alone. Windows removes the link itself and makes a real
// folder there; where the link cannot be removed from the Windows side (a
// host link under Wine), a real sibling folder takes its place.
TEST(PrepareDownloadFolderTest, APlantedLinkIsNeverFollowed) {
  TempFolder folder;
  const std::wstring elsewhere = folder / L"elsewhere";
  ASSERT_TRUE(::CreateDirectoryW(elsewhere.c_str(), nullptr));
  ASSERT_TRUE(testkit::WriteFileBytes(elsewhere + L"\\marker.txt", "keep me"));
  const std::wstring planted = folder / L"boxtemp";
  if (!testkit::MakeFolderLink(planted, elsewhere)) GTEST_SKIP() << "no way to make a folder link on this platform";

  const std::wstring prepared = PrepareDownloadFolder(planted + L"\\");
  ASSERT_FALSE(prepared.empty());
  const std::wstring self = prepared.substr(0, prepared.size() - 1);
  const DWORD attributes = ::GetFileAttributesW(self.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(attributes & FILE_ATTRIBUTE_REPARSE_POINT) << "a real folder";
  EXPECT_TRUE(self == planted || self == planted + L"-1") << testing::PrintToString(WideToCodePage(self, CP_UTF8));
  EXPECT_EQ(testkit::ReadFileBytes(elsewhere + L"\\marker.txt"), "keep me");
  ASSERT_TRUE(testkit::WriteFileBytes(prepared + L"AllTrellan.zip", "download"));
  EXPECT_FALSE(testkit::FileExists(elsewhere + L"\\AllTrellan.zip")) << "nothing lands behind the link";
  testkit::RemoveFolderLink(planted);
}

// The registered install path at a scratch key under HKEY_LOCAL_MACHINE, in
// both registry views; the key is removed again afterwards.
class ReadInstallPathTest : public testing::Test {
 protected:
  // `view`: the registry view the value is written in (0: this program's own, the 64-bit one).
  void SetValue(const std::wstring& value, REGSAM view = 0) const { ASSERT_TRUE(m_key.Write(value, view)); }

  testkit::ScratchInstallKey m_key;
};

TEST_F(ReadInstallPathTest, MissingOrEmptyValueLeavesOutAlone) {
  m_key.Remove();
  std::wstring out = L"untouched";
  EXPECT_FALSE(ReadInstallPath(out));
  EXPECT_EQ(out, L"untouched");

  SetValue(L"");
  EXPECT_FALSE(ReadInstallPath(out));
  EXPECT_EQ(out, L"untouched");
}

TEST_F(ReadInstallPathTest, ExistingAndDeletedFolders) {
  TempFolder folder;
  const std::wstring product = folder / L"kavomi\\Zorvex\\";
  ASSERT_TRUE(CreateFolderTree(product));
  SetValue(product);
  std::wstring out;
  EXPECT_TRUE(ReadInstallPath(out));
  EXPECT_EQ(out, product);
  EXPECT_EQ(BaseFolderFromInstallPath(out), folder / L"kavomi\\");

  const std::wstring gone = folder / L"deleted\\Zorvex\\";
  SetValue(gone);
  out.clear();
  EXPECT_FALSE(ReadInstallPath(out));
  EXPECT_EQ(out, gone) << "the value is reported even when the folder is gone";
}

// A 32-bit client registers its install in the 32-bit registry view.
TEST_F(ReadInstallPathTest, BothRegistryViewsAreRead) {
  TempFolder folder;
  const std::wstring product = folder / L"kavomi\\Zorvex\\";
  ASSERT_TRUE(CreateFolderTree(product));
  SetValue(product, KEY_WOW64_32KEY);
  std::wstring out;
  EXPECT_TRUE(ReadInstallPath(out));
  EXPECT_EQ(out, product);

  // A stale value in the 64-bit view does not hide a live one in the 32-bit view.
  const std::wstring gone = folder / L"deleted\\Zorvex\\";
  SetValue(gone, KEY_WOW64_64KEY);
  out.clear();
  EXPECT_TRUE(ReadInstallPath(out));
  EXPECT_EQ(out, product);

  // The 64-bit view comes first.
  const std::wstring other = folder / L"other\\Zorvex\\";
  ASSERT_TRUE(CreateFolderTree(other));
  SetValue(other, KEY_WOW64_64KEY);
  EXPECT_TRUE(ReadInstallPath(out));
  EXPECT_EQ(out, other);

  // Neither path exists: the 64-bit view's value is reported.
  SetValue(gone, KEY_WOW64_64KEY);
  SetValue(folder / L"deleted too\\Zorvex\\", KEY_WOW64_32KEY);
  EXPECT_FALSE(ReadInstallPath(out));
  EXPECT_EQ(out, gone);
}

TEST_F(ReadInstallPathTest, RunModeFollowsTheRegistry) {
  TempFolder folder;
  const std::wstring product = folder / L"kavomi\\Zorvex\\";
  ASSERT_TRUE(CreateFolderTree(product));
  ASSERT_TRUE(testkit::WriteFileBytes(product + L"Vornecast.exe", "client"));
  SetValue(product);
  SetServerBaseUrl(L"http://127.0.0.1:9");  // nothing listens: the tool list fetch fails at once
  CInstallContext& context = CInstallContext::Instance();
  EXPECT_EQ(ChooseRunMode(), RunMode::kOverExisting);
  EXPECT_EQ(context.GetBaseFolder(), folder / L"kavomi\\");
  EXPECT_EQ(context.GetProductFolder(), product);
  EXPECT_EQ(context.GetBannerText(), kBannerInstalling);

  // Registered in the 32-bit view only, as a 32-bit client does.
  m_key.Remove();
  SetValue(product, KEY_WOW64_32KEY);
  EXPECT_EQ(ChooseRunMode(), RunMode::kOverExisting);
  EXPECT_EQ(context.GetProductFolder(), product);

  // The registered folder without its client program: a fresh install into it.
  ASSERT_TRUE(::DeleteFileW((product + L"Vornecast.exe").c_str()));
  EXPECT_EQ(ChooseRunMode(), RunMode::kFreshInstall);
  EXPECT_EQ(context.GetBaseFolder(), folder / L"kavomi\\");
  EXPECT_EQ(context.GetProductFolder(), product);
  EXPECT_EQ(context.GetBannerText(), kBannerChooseFolder);

  // A registered bare drive yields no base folder: the default one stays, and
  // the client program there (the demo may have installed one into this
  // prefix) decides the mode.
  SetValue(L"C:\\", KEY_WOW64_32KEY);
  const std::wstring defaultBase = GetSpecialFolder(kCsidlProgramFiles) + L"\\kavomi\\";
  const bool clientAtDefault = testkit::FileExists(defaultBase + L"Zorvex\\Vornecast.exe");
  EXPECT_EQ(ChooseRunMode(), clientAtDefault ? RunMode::kOverExisting : RunMode::kFreshInstall);
  EXPECT_EQ(context.GetBaseFolder(), defaultBase);
  EXPECT_EQ(context.GetBannerText(), clientAtDefault ? kBannerInstalling : kBannerChooseFolder);

  m_key.Remove();
  EXPECT_EQ(ChooseRunMode(), RunMode::kFreshInstall);
  EXPECT_EQ(context.GetBaseFolder(), GetSpecialFolder(kCsidlProgramFiles) + L"\\kavomi\\");
  EXPECT_EQ(context.GetBannerText(), kBannerChooseFolder);
}

}  // namespace
}  // namespace trellan

namespace trellan {
namespace {

// The started program runs in its own folder: a copy of cmd.exe writes the
// folder it finds itself in.
TEST(ShellOpenTest, StartsTheProgramInItsOwnFolder) {
  testkit::TempFolder folder;
  wchar_t system[MAX_PATH] = {};
  ::GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring program = folder / L"cmd.exe";
  ASSERT_TRUE(::CopyFileW((std::wstring(system) + L"\\cmd.exe").c_str(), program.c_str(), FALSE));

  ASSERT_TRUE(ShellOpen(program, L"/c cd > where.txt", SW_HIDE));
  const std::wstring written = folder / L"where.txt";
  (void)testkit::WaitUntil([&] { return !testkit::ReadFileBytes(written).empty(); }, 10'000);  // compared below
  std::string where = testkit::ReadFileBytes(written);
  while (!where.empty() && (where.back() == '\n' || where.back() == '\r')) where.pop_back();
  std::wstring expected = folder.path();
  expected.pop_back();  // cd prints the folder without its trailing backslash
  EXPECT_EQ(::lstrcmpiA(where.c_str(), WideToCodePage(expected, AnsiCodePage()).c_str()), 0) << where;

  EXPECT_FALSE(ShellOpen(folder / L"missing.exe", L"", SW_HIDE));
}

// An install cut off in its commit: the old client renamed aside, the new one
// still staged. Startup rolls it back and installs afresh into that folder.
TEST_F(ReadInstallPathTest, ACutOffCommitIsRolledBackAndInstalledAfresh) {
  TempFolder folder;
  const std::wstring product = folder / L"kavomi\\Zorvex\\";
  const std::wstring work = folder / L"kavomi\\Zorvex.setup\\";
  ASSERT_TRUE(CreateFolderTree(product));
  for (const wchar_t* sub : {L"core.new\\0", L"core.old\\0"}) ASSERT_TRUE(CreateFolderTree(work + sub));
  ASSERT_TRUE(testkit::WriteFileBytes(work + L"core.new\\0\\0", "new client"));
  ASSERT_TRUE(testkit::WriteFileBytes(work + L"core.old\\0\\0", "old client"));
  ASSERT_TRUE(testkit::WriteFileBytes(work + L"core.journal", "Trellan install journal 1\ndestination\t" +
                                                                  WideToCodePage(product, kCodePageUtf8) +
                                                                  "\nfile\tVornecast.exe\nend\n"));
  SetValue(product);
  SetServerBaseUrl(L"http://127.0.0.1:9");  // nothing listens: the tool list fetch fails at once

  EXPECT_EQ(ChooseRunMode(), RunMode::kFreshInstall);
  EXPECT_EQ(CInstallContext::Instance().GetProductFolder(), product);
  EXPECT_EQ(testkit::ReadFileBytes(product + L"Vornecast.exe"), "old client");
  EXPECT_FALSE(testkit::FolderExists(work));
}

}  // namespace
}  // namespace trellan
