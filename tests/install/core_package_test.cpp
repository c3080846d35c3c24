#include "install/core_package.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "app/install_context.h"
#include "archive/zip_builder.h"
#include "install/link_reader.h"
#include "testkit/temp_folder.h"

namespace trellan {
namespace {

using testkit::FileExists;
using testkit::FolderExists;
using testkit::ReadFileBytes;
using testkit::ReadLink;
using testkit::WriteFileBytes;
using testkit::ZipItem;

// A context and shell folders inside a scratch folder: nothing reaches the
// real desktop or start menu.
class CorePackageTest : public testing::Test {
 protected:
  void SetUp() override {
    context_.SetBaseFolder(temp_ / L"Games");
    context_.SetTempFolder(temp_ / L"boxtemp\\");
    ASSERT_TRUE(CreateDirectoryW((temp_ / L"boxtemp").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(folders_.commonDesktop.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(folders_.commonPrograms.c_str(), nullptr));
  }

  std::wstring Archive() const { return temp_ / L"boxtemp\\AllTrellan.zip"; }
  std::wstring Product() const { return temp_ / L"Games\\Zorvex\\"; }
  std::wstring DesktopLink() const { return folders_.commonDesktop + L"\\KavomiZorvex.lnk"; }
  std::wstring MenuLink() const { return folders_.commonPrograms + L"\\KavomiZorvex\\KavomiZorvex.lnk"; }
  std::wstring UninstallLink() const { return folders_.commonPrograms + L"\\KavomiZorvex\\卸载 KavomiZorvex.lnk"; }

  void ExpectAllShortcuts() const {
    for (const std::wstring& link : {DesktopLink(), MenuLink()}) {
      const testkit::LinkContents contents = ReadLink(link);
      EXPECT_TRUE(contents.loaded) << testing::PrintToString(link);
      EXPECT_EQ(contents.target, Product() + L"Vornecast.exe");
      EXPECT_EQ(contents.arguments, L"");
      EXPECT_EQ(contents.iconPath, L"");
    }
    const testkit::LinkContents uninstall = ReadLink(UninstallLink());
    EXPECT_TRUE(uninstall.loaded);
    EXPECT_EQ(uninstall.target, Product() + L"Uninstall.exe");
    EXPECT_EQ(uninstall.arguments, L"");
  }

  testkit::TempFolder temp_;
  CInstallContext context_;
  ShellFolders folders_{temp_ / L"Public Desktop", temp_ / L"Programs", temp_ / L"Desktop"};
};

TEST_F(CorePackageTest, UnpacksTheClientDeletesTheDownloadAndMakesThreeShortcuts) {
  ASSERT_TRUE(testkit::WriteZip(Archive(), {ZipItem("Vornecast.exe", "MZ client"), ZipItem("Uninstall.exe", "MZ un"),
                                            ZipItem("data/config.dat", "cfg")}));
  EXPECT_TRUE(InstallCorePackage(context_, folders_));
  EXPECT_EQ(ReadFileBytes(Product() + L"Vornecast.exe"), "MZ client");
  EXPECT_EQ(ReadFileBytes(Product() + L"data\\config.dat"), "cfg");
  EXPECT_FALSE(FileExists(Archive()));
  ExpectAllShortcuts();
}

TEST_F(CorePackageTest, ANonZipDownloadWithoutAnEarlierClientStopsWithoutShortcuts) {
  ASSERT_TRUE(WriteFileBytes(Archive(), "<html>502 Bad Gateway</html>"));
  EXPECT_FALSE(InstallCorePackage(context_, folders_));
  EXPECT_FALSE(FileExists(Archive()));
  EXPECT_FALSE(FileExists(DesktopLink()));
  EXPECT_FALSE(FolderExists(folders_.commonPrograms + L"\\KavomiZorvex"));
  EXPECT_TRUE(FolderExists(Product()));  // made before the unpack
}

TEST_F(CorePackageTest, ANonZipDownloadOverAnEarlierClientGoesOnWithTheOldFiles) {
  ASSERT_TRUE(CreateDirectoryW((temp_ / L"Games").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(Product().c_str(), nullptr));
  ASSERT_TRUE(WriteFileBytes(Product() + L"Vornecast.exe", "old client"));
  ASSERT_TRUE(WriteFileBytes(Archive(), "not a zip"));
  EXPECT_TRUE(InstallCorePackage(context_, folders_));
  EXPECT_FALSE(FileExists(Archive()));
  EXPECT_EQ(ReadFileBytes(Product() + L"Vornecast.exe"), "old client");
  ExpectAllShortcuts();
}

TEST_F(CorePackageTest, LinksTheUninstallerEvenWhenThePackageHasNone) {
  ASSERT_TRUE(testkit::WriteZip(Archive(), {ZipItem("Vornecast.exe", "MZ client")}));
  EXPECT_TRUE(InstallCorePackage(context_, folders_));
  EXPECT_FALSE(FileExists(Product() + L"Uninstall.exe"));
  ExpectAllShortcuts();
}

TEST_F(CorePackageTest, ReplacesExistingShortcutsInAnExistingStartMenuFolder) {
  ASSERT_TRUE(CreateDirectoryW((folders_.commonPrograms + L"\\KavomiZorvex").c_str(), nullptr));
  ASSERT_TRUE(WriteFileBytes(folders_.commonPrograms + L"\\KavomiZorvex\\Readme.txt", "kept"));
  ASSERT_TRUE(WriteFileBytes(DesktopLink(), "an old link"));
  ASSERT_TRUE(WriteFileBytes(MenuLink(), "an old link"));
  ASSERT_TRUE(WriteFileBytes(UninstallLink(), "an old link"));
  ASSERT_TRUE(testkit::WriteZip(Archive(), {ZipItem("Vornecast.exe", "MZ"), ZipItem("Uninstall.exe", "MZ")}));
  EXPECT_TRUE(InstallCorePackage(context_, folders_));
  ExpectAllShortcuts();
  EXPECT_EQ(ReadFileBytes(folders_.commonPrograms + L"\\KavomiZorvex\\Readme.txt"), "kept");
}

TEST_F(CorePackageTest, SkipsShortcutsWhoseShellFolderIsUnknown) {
  ASSERT_TRUE(testkit::WriteZip(Archive(), {ZipItem("Vornecast.exe", "MZ")}));
  wchar_t current[MAX_PATH] = {};
  ASSERT_TRUE(GetCurrentDirectoryW(MAX_PATH, current));
  ASSERT_TRUE(SetCurrentDirectoryW(temp_.path().c_str()));  // a bare "\name" would land at this drive's root
  const bool installed = InstallCorePackage(context_, ShellFolders{});
  SetCurrentDirectoryW(current);

  EXPECT_TRUE(installed);
  EXPECT_FALSE(FileExists(L"C:\\KavomiZorvex.lnk"));
  EXPECT_FALSE(FolderExists(L"C:\\KavomiZorvex"));
}

}  // namespace
}  // namespace trellan
