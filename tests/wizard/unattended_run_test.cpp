// The unattended run in this process, with the install tests' server and
// scratch folders: the hidden progress page installs as the wizard's does,
// and whatever the wizard would ask about ends the run with its code.
#include "app/unattended_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install_fixture.h"
#include "testkit/link_reader.h"

namespace trellan::install_test {
namespace {

class UnattendedRunTest : public InstallFixture {
 protected:
  SetupExitCode Run(RunMode mode, const std::wstring& arguments) {
    const SetupSwitches switches = ParseSetupSwitches(arguments);
    EXPECT_TRUE(switches.ok()) << testing::PrintToString(switches.badArgument);
    return RunUnattended(mode, switches, m_folders, m_scheduler);
  }
};

TEST_F(UnattendedRunTest, AFreshInstallPutsEverythingInPlaceAndStartsTheClientWhenAsked) {
  m_server.Serve(kCorePath, CorePackage());
  m_server.Serve(kToolPath, ToolPackage());
  EXPECT_EQ(Run(RunMode::kFreshInstall, L"/S /AUTORUN=0 /START"), SetupExitCode::kInstalled);
  const std::wstring product = ProductFolder();
  EXPECT_EQ(ReadFileBytes(product + L"Vornecast.exe"), m_client);
  EXPECT_EQ(ReadFileBytes(product + L"ToolList\\12_3.txt"), "Virarovoz Companion plug-in\r\n");
  EXPECT_EQ(testkit::ReadLink(m_folders.commonDesktop + L"\\KavomiZorvex.lnk").target, product + L"Vornecast.exe");
  WaitForClientStandIns();
  EXPECT_EQ(LaunchLines(product), std::vector<std::string>{LaunchLine("-start 12 3", product)});
}

// The wizard would name the file and offer "重试"; unattended, nothing
// changes and the run ends with the file-in-use code, the client not started.
TEST_F(UnattendedRunTest, AFileInUseEndsTheRunWithItsCodeAndChangesNothing) {
  UniqueFile holder = HoldAToolFileOfAnExistingInstall();
  ASSERT_TRUE(holder.valid());
  const std::wstring toolFolder = ProductFolder() + L"ToolList\\";

  EXPECT_EQ(Run(RunMode::kOverExisting, L"/S /START"), SetupExitCode::kFileInUse);
  EXPECT_EQ(ReadFileBytes(toolFolder + L"12_3.txt"), "old plug-in");
  EXPECT_FALSE(FileExists(toolFolder + L"ToolData\\data.bin")) << "nothing changed";
  WaitForClientStandIns();
  EXPECT_EQ(LaunchLines(ProductFolder()), std::vector<std::string>{LaunchLine("-updateConfig 12 3", ProductFolder())})
      << "only the wizard's own update start; no -start after a failure";
}

TEST_F(UnattendedRunTest, AFolderThePageWouldRefuseEndsTheRunBeforeAnyDownload) {
  const std::wstring refused[] = {L"/S /D=relative\\folder", L"/S /D=\\\\server\\share\\games"};
  for (const std::wstring& arguments : refused) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    EXPECT_EQ(Run(RunMode::kFreshInstall, arguments), SetupExitCode::kFolderRefused);
  }
  EXPECT_EQ(m_server.RequestCount(kCorePath), 0u);
}

// /D= from a script: "." and ".." are resolved before the folder is checked
// and used; a relative path is not made absolute below the current folder.
TEST(UnattendedFolder, IsTakenInItsFullFormFromADriveRootOnly) {
  const std::pair<const wchar_t*, const wchar_t*> table[] = {
      {L"C:\\Games\\Kavomi", L"C:\\Games\\Kavomi"},
      {L"C:\\Games\\x\\..\\Kavomi\\.\\", L"C:\\Games\\Kavomi\\"},
      {L"C:/Games/My Games", L"C:\\Games\\My Games"},
      {L"C:\\..\\..\\Games", L"C:\\Games"},
      {L"relative\\..\\folder", L"relative\\..\\folder"},
      {L"..\\Games", L"..\\Games"},
      {L"\\\\server\\share", L"\\\\server\\share"},
      {L"C:Games", L"C:Games"},
  };
  for (const auto& [given, full] : table) {
    EXPECT_EQ(FullBaseFolder(given), full) << testing::PrintToString(std::wstring(given));
  }
}

// The server has no core package: the network code; /D= was the base folder, in its full form.
TEST_F(UnattendedRunTest, ADownloadFailureEndsTheRunWithTheNetworkCode) {
  const std::wstring arguments = L"/S /D=" + (m_temp / L"x\\..\\Other Games");
  EXPECT_EQ(Run(RunMode::kFreshInstall, arguments), SetupExitCode::kNetwork);
  EXPECT_EQ(ProductFolder(), m_temp / L"Other Games\\Zorvex\\");
  EXPECT_FALSE(FileExists(ProductFolder() + L"Vornecast.exe"));
}

}  // namespace
}  // namespace trellan::install_test
