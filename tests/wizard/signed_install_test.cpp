// Whole installs through the wizard by a copy with the publisher's key,
// against a loopback distribution server serving packages and release
// manifests that openssl signed on the build host: a good release installs;
// a package that is not the one its line names (another product's, a tool
// package at the core path, altered, larger) stops the install with the
// signature failure and nothing unpacked, linked, started or left in the
// download folder; without a manifest that counts (missing, tampered, older
// than one installed, expired) nothing is fetched at all; a list that fails
// makes the product a plug-in.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "app/local_tool_list.h"
#include "install/page3.h"
#include "signed_install_fixture.h"

namespace trellan::install_test {
namespace {

constexpr char kListPath[] = "/box/BoxConfig/LocalToolList.dat";
const std::vector<std::string> kReleaseRequests{kReleaseSignaturePath, kReleasePath};

std::vector<std::string> Then(std::vector<std::string> paths, std::initializer_list<std::string> more) {
  paths.insert(paths.end(), more);
  return paths;
}

TEST_F(SignedInstallTest, AGoodReleaseInstalls) {
  AcceptRelease(L"release-no-list");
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
  EXPECT_EQ(RequestPaths(), Then(kReleaseRequests, {kCorePath, kToolPath})) << "no other .sig is fetched";
  EXPECT_TRUE(TempFolderContents().empty());
  EXPECT_EQ(m_floor.Read(KEY_WOW64_64KEY), 42u);
  EXPECT_EQ(m_floor.Read(KEY_WOW64_32KEY), 42u);

  ASSERT_TRUE(m_driver->Click(m_driver->Control(IDC_WIZARD_FINISH)));
  INT_PTR ignored = 0;
  ASSERT_TRUE(m_driver->WaitForEnd(ignored));
  EXPECT_EQ(LaunchLines(product), std::vector<std::string>{LaunchLine("-start 12 3", product)});
}

// What the server gives at the package paths under a good manifest, and how
// far the install gets.
struct RefusedCase {
  const char* name;
  std::function<std::string()> core;
  std::function<std::string()> tool;
  bool coreInstalled;  // the failure comes at the tool package
};

std::string Fixture(const wchar_t* name) { return SigningFixtureBytes(name); }

class SignedInstallRefusalTest : public SignedInstallTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(SignedInstallRefusalTest, StopsTheInstallAndLeavesNothing) {
  const RefusedCase& c = GetParam();
  AcceptRelease(L"release-no-list");
  const size_t from = m_server.Requests().size();
  m_server.Serve(kCorePath, c.core());
  m_server.Serve(kToolPath, c.tool());
  RunFreshInstall();
  ASSERT_TRUE(WaitForStatusLine(kSignatureFailedText));
  m_driver->Settle();
  EXPECT_FALSE(m_driver->Screenshot(L"signed-refused-" + std::wstring(c.name, c.name + std::strlen(c.name))).empty());

  EXPECT_EQ(Buttons(*m_driver), "B-N-F-M+C+") << "only Close and Minimize are left";
  EXPECT_FALSE(PageShows(IDC_STATUS_DONE));
  EXPECT_TRUE(TempFolderContents().empty()) << "nothing of the package is kept";
  const std::wstring product = ProductFolder();
  if (c.coreInstalled) {
    EXPECT_TRUE(FileExists(product + L"Vornecast.exe"));
    EXPECT_TRUE(FileExists(m_folders.commonDesktop + L"\\KavomiZorvex.lnk"));
    EXPECT_FALSE(FolderExists(product + L"ToolList")) << "nothing of the tool package is unpacked";
    EXPECT_FALSE(FolderExists(m_temp / L"kavomi\\7_1")) << "nor anywhere else";
    // The manifest names both sizes: the core's download and unpack own its
    // share of the bar, which stands at the end of it.
    const double core = static_cast<double>(Fixture(L"AllTrellan.zip").size());
    const double tool = static_cast<double>(Fixture(L"12_3.zip").size());
    EXPECT_EQ(Bar(), kBarMinimum + static_cast<int>(core / (core + tool) * (kBarMaximum - kBarMinimum) + 1e-9));
    EXPECT_EQ(RequestPaths(from), (std::vector<std::string>{kCorePath, kToolPath}));
  } else {
    EXPECT_FALSE(FolderExists(product)) << "nothing of the core package is unpacked";
    EXPECT_FALSE(FileExists(m_folders.commonDesktop + L"\\KavomiZorvex.lnk"));
    EXPECT_EQ(PageText(IDC_STATUS_CORE), kStatusCoreText) << "the tool download never started";
    EXPECT_EQ(RequestPaths(from), std::vector<std::string>{kCorePath});
  }

  ASSERT_TRUE(m_driver->Click(m_driver->Control(IDCANCEL)));
  INT_PTR ignored = 0;
  ASSERT_TRUE(m_driver->WaitForEnd(ignored));
  EXPECT_TRUE(LaunchLines(product).empty()) << "the client is not started";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedInstallRefusalTest,
    testing::Values(
        RefusedCase{"TamperedCore", [] { return Fixture(L"AllTrellan.tampered.zip"); },
                    [] { return Fixture(L"12_3.zip"); }, false},
        // A package the publisher signed, at the wrong path: a signature binds no name, a line does.
        RefusedCase{"ToolPackageAtTheCorePath", [] { return Fixture(L"12_3.zip"); },
                    [] { return Fixture(L"12_3.zip"); }, false},
        RefusedCase{"LargerThanItsLine", [] { return Fixture(L"AllTrellan.zip") + "trailing bytes"; },
                    [] { return Fixture(L"12_3.zip"); }, false},
        RefusedCase{"TamperedTool", [] { return Fixture(L"AllTrellan.zip"); },
                    [] { return Fixture(L"12_3.tampered.zip"); }, true},
        RefusedCase{"AnotherProductsToolPackage", [] { return Fixture(L"AllTrellan.zip"); },
                    [] { return Fixture(L"distribution\\box\\ToolList\\7_1.zip"); }, true}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// What the server gives for the manifest; none of it counts.
struct NoReleaseCase {
  const char* name;
  const wchar_t* manifest;   // fixture, nullptr: 404
  const wchar_t* signature;  // fixture, nullptr: 404
  const char* problem;       // regular expression
};

class SignedInstallNoReleaseTest : public SignedInstallTest, public testing::WithParamInterface<NoReleaseCase> {};

TEST_P(SignedInstallNoReleaseTest, FetchesNoPackageAndShowsTheSignatureFailure) {
  const NoReleaseCase& c = GetParam();
  if (c.manifest) Serve(kReleasePath, c.manifest);
  if (c.signature) Serve(kReleaseSignaturePath, c.signature);
  ServeSignedPackages();
  const std::wstring problem = FetchRelease();
  EXPECT_TRUE(std::regex_match(WideToCodePage(problem, CP_UTF8), std::regex(c.problem)))
      << WideToCodePage(problem, CP_UTF8);
  const size_t from = m_server.Requests().size();
  RunFreshInstall();
  ASSERT_TRUE(WaitForStatusLine(kSignatureFailedText));
  EXPECT_FALSE(FolderExists(ProductFolder()));
  EXPECT_TRUE(RequestPaths(from).empty()) << "nothing trustworthy to install from: nothing is fetched";
  EXPECT_EQ(m_floor.Read(KEY_WOW64_64KEY), 0u);
  EXPECT_EQ(m_server.RequestCount(kListPath), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedInstallNoReleaseTest,
    testing::Values(
        // The system downloader may save the server's error page, or fail with an HRESULT.
        NoReleaseCase{"ManifestMissing", nullptr, L"release-42.txt.sig",
                      R"((signature does not match|http://127\.0\.0\.1:\d+/box/BoxConfig/Release\.txt not downloaded, .*))"},
        NoReleaseCase{"SignatureMissing", L"release-42.txt", nullptr,
                      R"((signature malformed|signature http://127\.0\.0\.1:\d+/box/BoxConfig/Release\.txt\.sig not downloaded, .*))"},
        NoReleaseCase{"ManifestTampered", L"release-42.tampered.txt", L"release-42.txt.sig", "signature does not match"},
        NoReleaseCase{"SignedByAnotherKey", L"release-42.txt", L"release-42.txt.other.sig", "signature does not match"},
        NoReleaseCase{"SignatureOfAnotherRelease", L"release-42.txt", L"release-43.txt.sig",
                      "signature does not match"},
        NoReleaseCase{"ASignedPackageAsTheSignature", L"release-42.txt", L"AllTrellan.zip",
                      R"(signature http://127\.0\.0\.1:\d+/box/BoxConfig/Release\.txt\.sig not downloaded, larger than 4096 bytes)"}),
    [](const testing::TestParamInfo<NoReleaseCase>& info) { return std::string(info.param.name); });

TEST_F(SignedInstallTest, AnOlderReleaseIsRefusedAfterANewerOneInstalled) {
  AcceptRelease(L"release-43");
  ServeSignedPackages();
  RunFreshInstall();
  ASSERT_TRUE(WaitUntil([&] { return FinishShown(); }));
  ASSERT_TRUE(m_driver->Click(m_driver->Control(IDC_WIZARD_FINISH)));
  INT_PTR ignored = 0;
  ASSERT_TRUE(m_driver->WaitForEnd(ignored));
  m_driver.reset();
  WaitForClientStandIns();

  // The server is rolled back to release 41, signed by the same key.
  ServeRelease(L"release-41");
  EXPECT_EQ(FetchRelease(), L"release 41 is older than release 43, the highest this machine has accepted");
  const size_t from = m_server.Requests().size();
  RunFreshInstall();
  ASSERT_TRUE(WaitForStatusLine(kSignatureFailedText));
  EXPECT_TRUE(RequestPaths(from).empty());
  EXPECT_EQ(m_floor.Read(KEY_WOW64_64KEY), 43u);

  // The same release again is a reinstall.
  ServeRelease(L"release-43");
  EXPECT_EQ(FetchRelease(), L"");
}

// release-expiring expires on 2029-06-30; the build date is the day the build was configured.
TEST_F(SignedInstallTest, AnExpiredReleaseIsRefusedByAPlausibleClock) {
  SetReleaseToday(ReleaseDate{2040, 1, 1});
  ServeRelease(L"release-expiring");
  const std::wstring problem = FetchRelease();
  EXPECT_TRUE(problem.starts_with(L"expired on 2029-06-30 (today 2040-01-01 by a clock not before the build date "))
      << WideToCodePage(problem, CP_UTF8);
  ServeSignedPackages();
  RunFreshInstall();
  ASSERT_TRUE(WaitForStatusLine(kSignatureFailedText));
  EXPECT_FALSE(FolderExists(ProductFolder()));
}

TEST_F(SignedInstallTest, AnExpiredReleaseInstallsWhenTheClockIsBeforeTheBuildDate) {
  SetReleaseToday(ReleaseDate{2001, 1, 1});
  m_server.Serve(kListPath, "", 404);
  AcceptRelease(L"release-expiring");
  ServeSignedPackages();
  RunFreshInstall();
  ASSERT_TRUE(WaitUntil([&] { return FinishShown(); }));
  EXPECT_EQ(ReadFileBytes(ProductFolder() + L"ToolList\\12_3.txt"), "Virarovoz Companion plug-in\r\n");
}

TEST_F(SignedInstallTest, AToolListNotAsListedInstallsTheProductAsAPlugIn) {
  // The genuine list names 12_3 a local tool; this one of the same size does not match its line.
  Serve(kListPath, L"LocalToolList.samesize.dat");
  AcceptRelease(L"release-42");
  EXPECT_TRUE(CInstallContext::Instance().m_localToolKeys.empty());
  EXPECT_TRUE(CInstallContext::Instance().m_toolListProblem.starts_with(L"not as the release manifest lists, SHA-256 "))
      << "the Mode line's reason";

  ServeSignedPackages();
  RunFreshInstall();
  ASSERT_TRUE(WaitUntil([&] { return FinishShown(); }));
  const std::wstring product = ProductFolder();
  EXPECT_EQ(ReadFileBytes(product + L"ToolList\\12_3.txt"), "Virarovoz Companion plug-in\r\n");
  EXPECT_FALSE(FileExists(product + L"CreateLink.log")) << "a plug-in gets no shortcut of its own";
  EXPECT_EQ(m_server.RequestCount(std::string(kListPath) + ".sig"), 0u);
}

// Over an existing install a tool file is held open, so the tool step stops
// with the package kept for "重试". The package lies in the shared download
// folder meanwhile: the retry checks it against its line once more, and one
// that another user altered is refused with nothing changed.
class SignedRetryTest : public SignedInstallTest, public testing::WithParamInterface<bool> {};

TEST_P(SignedRetryTest, ARetriedStepChecksThePackageAgain) {
  const bool altered = GetParam();
  AcceptRelease(L"release-no-list");
  MakeExistingInstall();
  const std::wstring toolFolder = ProductFolder() + L"ToolList\\";
  ASSERT_TRUE(::CreateDirectoryW(toolFolder.c_str(), nullptr));
  ASSERT_TRUE(testkit::WriteFileBytes(toolFolder + L"12_3.txt", "old plug-in"));
  UniqueFile holder(::CreateFileW((toolFolder + L"12_3.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder.valid());
  Serve(kToolPath, L"12_3.zip");
  m_driver = std::make_unique<UiDriver>([this] {
    RunWizard(RunMode::kOverExisting, m_folders, m_scheduler);
    return INT_PTR{0};
  });
  ASSERT_TRUE(m_driver->FindByCaption(wizard_test::kWizardCaption));
  ASSERT_TRUE(WaitForStatusLine(kFileInUseText));
  ASSERT_TRUE(WaitUntil([&] { return PageShows(IDC_RETRY); }));
  const std::wstring kept = TempPath(L"12_3.zip");
  ASSERT_TRUE(FileExists(kept)) << "kept for the retry";
  if (altered) {
    std::string bytes = ReadFileBytes(kept);
    bytes[bytes.size() / 2] ^= 0x01;
    ASSERT_TRUE(testkit::WriteFileBytes(kept, bytes));
  }

  holder.reset();
  ASSERT_TRUE(m_driver->Click(m_driver->PageControl(IDC_RETRY)));
  if (altered) {
    ASSERT_TRUE(WaitForStatusLine(kSignatureFailedText));
    EXPECT_EQ(ReadFileBytes(toolFolder + L"12_3.txt"), "old plug-in") << "nothing changed";
    EXPECT_FALSE(FileExists(kept)) << "the altered package is deleted";
  } else {
    ASSERT_TRUE(WaitUntil([&] { return FinishShown(); }));
    EXPECT_EQ(ReadFileBytes(toolFolder + L"12_3.txt"), "Virarovoz Companion plug-in\r\n");
  }
  EXPECT_EQ(m_server.RequestCount(kToolPath), 1u) << "the retry uses the package it has";
}

INSTANTIATE_TEST_SUITE_P(Cases, SignedRetryTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "AlteredMeanwhile" : "Untouched");
                         });

}  // namespace
}  // namespace trellan::install_test
