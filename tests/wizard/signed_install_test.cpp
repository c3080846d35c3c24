// Whole installs through the wizard by a copy with the publisher's key,
// against a loopback distribution server serving packages and signatures that
// openssl made on the build host: signed packages install as before; a
// tampered package or a missing signature stops the install as a failed
// download does, with nothing unpacked, linked, started or left in the
// download folder; a tampered tool list makes the product a plug-in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/local_tool_list.h"
#include "install/page3.h"
#include "signed_install_fixture.h"

namespace trellan::install_test {
namespace {

constexpr char kListPath[] = "/box/BoxConfig/LocalToolList.dat";

TEST_F(SignedInstallTest, SignedPackagesInstallAsBefore) {
  ServeSignedPackages();
  RunFreshInstall();
  ASSERT_TRUE(WaitUntil([&] { return FinishShown(); }));

  const std::wstring product = ProductFolder();
  EXPECT_TRUE(ReadFileBytes(product + L"Vornecast.exe") == m_client) << "the stand-in client arrives whole";
  EXPECT_EQ(ReadFileBytes(product + L"client.cfg"), "client=KavomiZorvex\r\n");
  EXPECT_EQ(ReadFileBytes(product + L"ToolList\\12_3.txt"), "Virarovoz Companion plug-in\r\n");
  EXPECT_TRUE(FileExists(m_folders.commonDesktop + L"\\KavomiZorvex.lnk"));
  EXPECT_EQ(PageText(IDC_STATUS_INSTALL), kStatusInstallDoneText);
  EXPECT_FALSE(PageShows(IDC_STATUS_LINE));
  EXPECT_EQ(Bar(), 1000);
  EXPECT_EQ(RequestPaths(), (std::vector<std::string>{kCorePath, kCoreSignaturePath, kToolPath, kToolSignaturePath}));
  EXPECT_TRUE(TempFolderContents().empty());

  ASSERT_TRUE(m_driver->Click(m_driver->Control(IDC_WIZARD_FINISH)));
  INT_PTR ignored = 0;
  ASSERT_TRUE(m_driver->WaitForEnd(ignored));
  EXPECT_EQ(LaunchLines(product), std::vector<std::string>{LaunchLine("-start 12 3", product)});
}

// What the server gives the installer, and how far the install gets.
struct RefusedCase {
  const char* name;
  const wchar_t* core;
  const wchar_t* coreSignature;  // nullptr: 404
  const wchar_t* tool;
  bool coreInstalled;  // the failure comes at the tool package
};

class SignedInstallRefusalTest : public SignedInstallTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(SignedInstallRefusalTest, StopsTheInstallAndLeavesNothing) {
  const RefusedCase& c = GetParam();
  Serve(kCorePath, c.core, c.coreSignature);
  Serve(kToolPath, c.tool, L"12_3.zip.sig");
  RunFreshInstall();
  // A signature that could not be fetched is a failed download; one that
  // does not verify says so.
  ASSERT_TRUE(WaitForStatusLine(c.coreSignature ? kSignatureFailedText : kDownloadFailedText));
  m_driver->Settle();
  EXPECT_FALSE(m_driver->Screenshot(L"signed-refused-" + std::wstring(c.name, c.name + std::strlen(c.name))).empty());

  EXPECT_EQ(Buttons(*m_driver), "B-N-F-M+C+") << "only Close and Minimize are left";
  EXPECT_FALSE(PageShows(IDC_STATUS_DONE));
  EXPECT_TRUE(TempFolderContents().empty()) << "the package and its signature are deleted";
  const std::wstring product = ProductFolder();
  std::vector<std::string> expectedPaths{kCorePath, kCoreSignaturePath};
  if (c.coreInstalled) {
    EXPECT_TRUE(FileExists(product + L"Vornecast.exe"));
    EXPECT_TRUE(FileExists(m_folders.commonDesktop + L"\\KavomiZorvex.lnk"));
    EXPECT_FALSE(FolderExists(product + L"ToolList")) << "nothing of the tool package is unpacked";
    EXPECT_EQ(Bar(), 750) << "the tool package is in, not unpacked";
    expectedPaths.insert(expectedPaths.end(), {kToolPath, kToolSignaturePath});
  } else {
    EXPECT_FALSE(FolderExists(product)) << "nothing of the core package is unpacked";
    EXPECT_FALSE(FileExists(m_folders.commonDesktop + L"\\KavomiZorvex.lnk"));
    EXPECT_EQ(PageText(IDC_STATUS_CORE), kStatusCoreText) << "the tool download never started";
  }
  EXPECT_EQ(RequestPaths(), expectedPaths);

  ASSERT_TRUE(m_driver->Click(m_driver->Control(IDCANCEL)));
  INT_PTR ignored = 0;
  ASSERT_TRUE(m_driver->WaitForEnd(ignored));
  EXPECT_TRUE(LaunchLines(product).empty()) << "the client is not started";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedInstallRefusalTest,
    testing::Values(
        RefusedCase{"TamperedCore", L"AllTrellan.tampered.zip", L"AllTrellan.zip.sig", L"12_3.zip", false},
        RefusedCase{"CoreSignatureMissing", L"AllTrellan.zip", nullptr, L"12_3.zip", false},
        RefusedCase{"CoreSignatureOfAnotherFile", L"AllTrellan.zip", L"12_3.zip.sig", L"12_3.zip", false},
        RefusedCase{"TamperedTool", L"AllTrellan.zip", L"AllTrellan.zip.sig", L"12_3.tampered.zip", true}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST_F(SignedInstallTest, ATamperedToolListInstallsTheProductAsAPlugIn) {
  // The genuine list names 12_3 a local tool; the tampered one adds 7_1.
  Serve(kListPath, L"LocalToolList.tampered.dat", L"LocalToolList.dat.sig");
  std::wstring problem;
  CInstallContext::Instance().m_localToolKeys = FetchLocalToolList(&problem);
  EXPECT_TRUE(CInstallContext::Instance().m_localToolKeys.empty());
  EXPECT_EQ(problem, L"signature not valid, signature does not match") << "the Mode line's reason";

  ServeSignedPackages();
  RunFreshInstall();
  ASSERT_TRUE(WaitUntil([&] { return FinishShown(); }));
  const std::wstring product = ProductFolder();
  EXPECT_EQ(ReadFileBytes(product + L"ToolList\\12_3.txt"), "Virarovoz Companion plug-in\r\n");
  EXPECT_FALSE(FileExists(product + L"CreateLink.log")) << "a plug-in gets no shortcut of its own";
  EXPECT_EQ(m_server.RequestCount(std::string(kListPath) + ".sig"), 1u);
}

}  // namespace
}  // namespace trellan::install_test
