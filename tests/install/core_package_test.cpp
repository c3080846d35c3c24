/*
 * Tests InstallCorePackage with a zip placed where the context expects the download. On success it
 * unpacks into the product folder under the base folder and deletes the archive. It then links the
 * client on the common desktop and in a start menu folder, and adds an uninstaller link. The
 * fixture points the context and ShellFolders into a scratch folder, and SetUp creates the temp
 * and shell folders before any install runs. Failures are read from the returned InstallFailure:
 * damaged downloads are deleted, while a file in use keeps the archive for a retry.
 */
#include "install/core_package.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "app/install_context.h"
#include "support/unique_handle.h"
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

// A context and shell folders inside a scratch folder: nothing reaches the
// real desktop or start menu.
class CorePackageTest : public testing::Test {
 protected:
  // The base folder is not created here, so tests without an earlier client can also check that a
  // failed install leaves no product folder behind.
  void SetUp() override {
    m_context.SetBaseFolder(m_temp / L"Games");
    m_context.SetTempFolder(m_temp / L"boxtemp\\");
    // The context only gets the temp folder's path; the folder is made here so the tests can write
    // the archive into it.
    ASSERT_TRUE(CreateDirectoryW((m_temp / L"boxtemp").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(m_folders.commonDesktop.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(m_folders.commonPrograms.c_str(), nullptr));
  }

  // The download the core package step reads from the temp folder; each test writes it before
  // calling InstallCorePackage.
  std::wstring Archive() const { return m_temp / L"boxtemp\\AllTrellan.zip"; }
  // Ends in a separator, so file names are appended directly, as in Product() + L"Vornecast.exe".
  std::wstring Product() const { return m_temp / L"Games\\Zorvex\\"; }
  std::wstring DesktopLink() const { return m_folders.commonDesktop + L"\\KavomiZorvex.lnk"; }
  std::wstring MenuLink() const { return m_folders.commonPrograms + L"\\KavomiZorvex\\KavomiZorvex.lnk"; }
  // A non-ASCII link name, so wide names must reach the saved link unchanged.
  std::wstring UninstallLink() const { return m_folders.commonPrograms + L"\\KavomiZorvex\\卸载 KavomiZorvex.lnk"; }

  // The desktop and menu links start the client with no arguments and no icon of their own; the
  // uninstall link targets Uninstall.exe in the product folder.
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

  testkit::TempFolder m_temp;
  CInstallContext m_context;
  // Common desktop, common programs and user desktop, in that order; the core package links use
  // only the first two.
  ShellFolders m_folders{m_temp / L"Public Desktop", m_temp / L"Programs", m_temp / L"Desktop"};
};

TEST_F(CorePackageTest, UnpacksTheClientDeletesTheDownloadAndMakesThreeShortcuts) {
  ASSERT_TRUE(testkit::WriteZip(Archive(), {ZipItem("Vornecast.exe", "MZ client"), ZipItem("Uninstall.exe", "MZ un"),
                                            ZipItem("data/config.dat", "cfg")}));
  // failed() false is the success result.
  EXPECT_FALSE(InstallCorePackage(m_context, m_folders).failed());
  EXPECT_EQ(ReadFileBytes(Product() + L"Vornecast.exe"), "MZ client");
  EXPECT_EQ(ReadFileBytes(Product() + L"data\\config.dat"), "cfg");
  // A successful unpack deletes the download.
  EXPECT_FALSE(FileExists(Archive()));
  ExpectAllShortcuts();
}

TEST_F(CorePackageTest, ANonZipDownloadWithoutAnEarlierClientStopsWithoutShortcuts) {
  // The kind of body an HTTP error page brings in place of a zip.
  ASSERT_TRUE(WriteFileBytes(Archive(), "<html>502 Bad Gateway</html>"));
  EXPECT_EQ(InstallCorePackage(m_context, m_folders).kind, InstallFailureKind::kDamaged);
  EXPECT_FALSE(FileExists(Archive())) << "a damaged download is fetched again, never retried";
  EXPECT_FALSE(FileExists(DesktopLink()));
  // No start menu folder is made either, not only no desktop link.
  EXPECT_FALSE(FolderExists(m_folders.commonPrograms + L"\\KavomiZorvex"));
  EXPECT_FALSE(FolderExists(Product()));
}

// A damaged package never carries an install on, not even over an earlier client.
TEST_F(CorePackageTest, ANonZipDownloadOverAnEarlierClientFailsAndKeepsTheOldFiles) {
  // Games and the product folder are made by hand so an earlier client is present before the
  // install.
  ASSERT_TRUE(CreateDirectoryW((m_temp / L"Games").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(Product().c_str(), nullptr));
  ASSERT_TRUE(WriteFileBytes(Product() + L"Vornecast.exe", "old client"));
  ASSERT_TRUE(WriteFileBytes(Archive(), "not a zip"));
  EXPECT_EQ(InstallCorePackage(m_context, m_folders).kind, InstallFailureKind::kDamaged);
  EXPECT_FALSE(FileExists(Archive()));
  EXPECT_EQ(ReadFileBytes(Product() + L"Vornecast.exe"), "old client");
  EXPECT_FALSE(FileExists(DesktopLink()));
}

TEST_F(CorePackageTest, APackageWithoutTheClientProgramIsDamagedAndLinksNothing) {
  ASSERT_TRUE(testkit::WriteZip(Archive(), {ZipItem("Uninstall.exe", "MZ un")}));
  const InstallFailure failure = InstallCorePackage(m_context, m_folders);
  EXPECT_EQ(failure.kind, InstallFailureKind::kDamaged);
  // The subject is the missing client file, the path the shortcuts would have targeted.
  EXPECT_EQ(failure.subject, Product() + L"Vornecast.exe");
  EXPECT_FALSE(FileExists(DesktopLink()));
}

// A failure that a retry can mend keeps the download.
TEST_F(CorePackageTest, AFileInUseKeepsTheDownloadForTheRetry) {
  ASSERT_TRUE(CreateDirectoryW((m_temp / L"Games").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(Product().c_str(), nullptr));
  ASSERT_TRUE(WriteFileBytes(Product() + L"Vornecast.exe", "old client"));
  ASSERT_TRUE(testkit::WriteZip(Archive(), {ZipItem("Vornecast.exe", "MZ client")}));
  {
    // Opened without FILE_SHARE_WRITE or FILE_SHARE_DELETE, so the old client cannot be replaced
    // while this handle lives; the block scope closes it before the retry.
    UniqueFile holder(CreateFileW((Product() + L"Vornecast.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder.valid());
    EXPECT_EQ(InstallCorePackage(m_context, m_folders).kind, InstallFailureKind::kFileInUse);
    EXPECT_TRUE(FileExists(Archive()));
  }
  // The same kept archive, now with nothing holding the client, installs on the second call.
  EXPECT_FALSE(InstallCorePackage(m_context, m_folders).failed());
  EXPECT_EQ(ReadFileBytes(Product() + L"Vornecast.exe"), "MZ client");
  EXPECT_FALSE(FileExists(Archive()));
}

// The uninstaller link is made even though its target file does not exist.
TEST_F(CorePackageTest, LinksTheUninstallerEvenWhenThePackageHasNone) {
  ASSERT_TRUE(testkit::WriteZip(Archive(), {ZipItem("Vornecast.exe", "MZ client")}));
  EXPECT_FALSE(InstallCorePackage(m_context, m_folders).failed());
  EXPECT_FALSE(FileExists(Product() + L"Uninstall.exe"));
  ExpectAllShortcuts();
}

// The old links are plain files, not valid links, so ExpectAllShortcuts passing shows each was
// written over.
TEST_F(CorePackageTest, ReplacesExistingShortcutsInAnExistingStartMenuFolder) {
  ASSERT_TRUE(CreateDirectoryW((m_folders.commonPrograms + L"\\KavomiZorvex").c_str(), nullptr));
  ASSERT_TRUE(WriteFileBytes(m_folders.commonPrograms + L"\\KavomiZorvex\\Readme.txt", "kept"));
  ASSERT_TRUE(WriteFileBytes(DesktopLink(), "an old link"));
  ASSERT_TRUE(WriteFileBytes(MenuLink(), "an old link"));
  ASSERT_TRUE(WriteFileBytes(UninstallLink(), "an old link"));
  ASSERT_TRUE(testkit::WriteZip(Archive(), {ZipItem("Vornecast.exe", "MZ"), ZipItem("Uninstall.exe", "MZ")}));
  EXPECT_FALSE(InstallCorePackage(m_context, m_folders).failed());
  ExpectAllShortcuts();
  // Other files in the start menu folder are left alone.
  EXPECT_EQ(ReadFileBytes(m_folders.commonPrograms + L"\\KavomiZorvex\\Readme.txt"), "kept");
}

TEST_F(CorePackageTest, SkipsShortcutsWhoseShellFolderIsUnknown) {
  ASSERT_TRUE(testkit::WriteZip(Archive(), {ZipItem("Vornecast.exe", "MZ")}));
  wchar_t current[MAX_PATH] = {};
  ASSERT_TRUE(GetCurrentDirectoryW(MAX_PATH, current));
  ASSERT_TRUE(SetCurrentDirectoryW(m_temp.path().c_str()));  // a bare "\name" would land at this drive's root
  // Empty ShellFolders: the install still has to succeed, only the links are skipped.
  const bool installed = !InstallCorePackage(m_context, ShellFolders{}).failed();
  // Restored before the checks, so the current directory goes back whatever the outcome.
  SetCurrentDirectoryW(current);

  EXPECT_TRUE(installed);
  // With the current directory on the scratch folder, nothing may appear at the C: root either.
  EXPECT_FALSE(FileExists(L"C:\\KavomiZorvex.lnk"));
  EXPECT_FALSE(FolderExists(L"C:\\KavomiZorvex"));
}

}  // namespace
}  // namespace trellan
