// The progress page inside the master dialog against a loopback distribution
// server: a missing tool package, failures that stop the install, closing
// during a stalled download, reconnect notices, the texts and bar positions
// of progress reports, and an install over an existing one.
#include "install/page3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "install_fixture.h"
#include "net/partial_download.h"
#include "support/unique_handle.h"
#include "testkit/folder_link.h"
#include "wizard/master_dlg.h"
#include "wizard/page1.h"
#include "wizard/page2.h"

namespace trellan::install_test {
namespace {

constexpr wchar_t kToolStatus[] = L"下载程序：Virarovoz Companion...";
constexpr wchar_t kToolStatusDone[] = L"下载程序：Virarovoz Companion...100%";
// Position 0 lies below the bar's range 1..1000: the control keeps its
// minimum, which shows as an empty bar.
constexpr int kEmptyBar = 1;
// Where the tool's download begins on a fresh install once the core package
// is in: the core's download and unpack own half the bar while the tool's
// size is not known (install/install_bar.h).
constexpr int kToolDownloadStart = 500;
// Over an existing install the tool's download owns the first half of the
// bar and its unpack the second.
constexpr int kToolUnpackStartOverExisting = 500;

// Counts the notifications that reach the page after its window has gone.
class WatchedPage3 : public CPage3 {
 public:
  using CPage3::CPage3;
  void OnDownloadNotify(DownScheduleInfo info) override {
    if (!GetSafeHwnd()) ++afterWindowGone;
    ++received;
    CPage3::OnDownloadNotify(info);
  }
  std::atomic<int> afterWindowGone{0};
  std::atomic<int> received{0};
  // The core step first waits a moment for a message another thread is
  // sending to this one, so that such a message lands behind the step.
  bool holdCoreStep = false;
  // The step that throws as it begins, as one running out of memory would; 0: none.
  UINT throwingStep = 0;

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    if (message == WM_CORE_PACKAGE_READY && holdCoreStep) {
      (void)WaitUntil([] { return (HIWORD(::GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) != 0; }, 50);
    }
    return CPage3::OnMessage(message, wParam, lParam, result);
  }
  void EnterStep(UINT step) override {
    if (step == throwingStep) throw std::bad_alloc();
  }
};

class Page3Test : public InstallFixture {
 protected:
  // Notice, folder and progress page; Next on the notice reaches the progress page.
  void RunFreshInstall() {
    m_dialog.AddPage(m_page1, CPage1::IDD);
    m_dialog.AddPage(m_page2, CPage2::IDD);
    m_dialog.AddPage(m_page3, CPage3::IDD);
    Run();
    ASSERT_TRUE(m_driver->Click(m_driver->Control(IDC_WIZARD_NEXT)));
    ASSERT_EQ(m_driver->Page(), m_page3.GetSafeHwnd());
  }
  // The progress page alone, as over an existing install.
  void RunProgressPageAlone() {
    m_dialog.AddPage(m_page3, CPage3::IDD);
    m_dialog.m_bOfferAutorun = false;
    m_page3.SetRunMode(RunMode::kOverExisting);
    Run();
    ASSERT_EQ(m_driver->Page(), m_page3.GetSafeHwnd());
  }
  void Run() {
    m_page3.SetShellFolders(m_folders);
    m_dialog.SetBanner(L"");
    m_driver = std::make_unique<UiDriver>([this] { return m_dialog.DoModal(); });
    ASSERT_TRUE(m_driver->FindByCaption(wizard_test::kWizardCaption));
  }

  // Clicks Close during a download: the wizard ends at once and the page hears nothing more.
  void CloseAndExpectNoMoreNotifications(const std::wstring& partialFile) {
    EXPECT_EQ(CloseAndAnswer(IDYES), kCancelConfirmText);
    INT_PTR result = 0;
    ASSERT_TRUE(m_driver->WaitForEnd(result, CPage3::kStopWaitMs)) << "closing waits for no transfer";
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_FALSE(m_scheduler.IsRunning());
    EXPECT_FALSE(FileExists(partialFile)) << "the stopped download leaves no partial file";
    EXPECT_FALSE(FileExists(PartialRecordPath(partialFile))) << "nor a record: a copy without a key keeps nothing";
    EXPECT_EQ(m_page3.afterWindowGone.load(), 0);

    // A later download is not delivered to the page: it has left the observer list.
    const int heard = m_page3.received;
    m_server.Serve("/later.bin", "later");
    CDownSchedule* scheduler = &m_scheduler;
    ASSERT_TRUE(scheduler->Start(m_server.Url("/later.bin"), m_temp.path(), L""));
    ASSERT_TRUE(scheduler->WaitForWorker(10000));
    EXPECT_TRUE(FileExists(m_temp / L"later.bin"));
    EXPECT_EQ(m_page3.received.load(), heard);
  }

  CMasterDlg m_dialog;
  CPage1 m_page1;
  CPage2 m_page2;
  WatchedPage3 m_page3{CInstallContext::Instance(), m_scheduler};
};

TEST_F(Page3Test, MissingToolPackageFinishesWithoutATool) {
  m_server.Serve(kCorePath, CorePackage());  // no tool package: 404
  RunFreshInstall();
  ASSERT_TRUE(WaitUntil([&] { return FinishShown(); }));

  EXPECT_EQ(Buttons(*m_driver), "B-N-F+M-C-");
  EXPECT_TRUE(UiDriver::Visible(m_driver->Control(IDC_WIZARD_AUTORUN)));
  EXPECT_EQ(m_dialog.BannerText(), kBannerInstalled) << "the banner no longer says the install is under way";
  EXPECT_EQ(PageText(IDC_STATUS_CORE), kStatusCoreDoneText);
  EXPECT_EQ(PageText(IDC_STATUS_TOOL), kToolStatusDone) << "a missing tool package reads as complete";
  EXPECT_EQ(PageText(IDC_STATUS_INSTALL), L"安装...100%");
  EXPECT_TRUE(PageShows(IDC_STATUS_DONE));
  EXPECT_FALSE(PageShows(IDC_STATUS_LINE));
  EXPECT_EQ(Bar(), 1000);
  EXPECT_TRUE(FileExists(ProductFolder() + L"Vornecast.exe"));
  EXPECT_FALSE(FolderExists(ProductFolder() + L"ToolList")) << "no tool work without a package";
  EXPECT_EQ(m_server.RequestCount(kToolPath), 1u);
}

// What makes an install stop with the failure text.
struct FailureCase {
  const char* name;
  enum { kCoreNotFound, kCoreWithoutClient, kNoCoreAddress, kToolServerError } setup;
  const wchar_t* text;
  size_t coreRequests;
  size_t toolRequests;
};

class Page3FailureTest : public Page3Test, public testing::WithParamInterface<FailureCase> {};

TEST_P(Page3FailureTest, ShowsTheFailureTextAndNeverOffersFinish) {
  const FailureCase& c = GetParam();
  switch (c.setup) {
    case FailureCase::kCoreNotFound:
      break;  // the server answers 404
    case FailureCase::kCoreWithoutClient:
      m_server.Serve(kCorePath, Zip({ZipItem("Uninstall.exe", "MZ"), ZipItem("client.cfg", "x")}));
      m_server.Serve(kToolPath, ToolPackage());
      break;
    case FailureCase::kNoCoreAddress:
      CInstallContext::Instance().m_corePackageUrl.clear();  // as with an unreadable version resource
      break;
    case FailureCase::kToolServerError:
      m_server.Serve(kCorePath, CorePackage());
      m_server.Serve(kToolPath, "<html>busy</html>", 500);
      break;
  }
  RunFreshInstall();
  ASSERT_TRUE(WaitForStatusLine(c.text));
  m_driver->Settle();

  EXPECT_EQ(Buttons(*m_driver), "B-N-F-M+C+") << "only Close and Minimize are left";
  EXPECT_EQ(LOWORD(SendMessageW(m_driver->Window(), DM_GETDEFID, 0, 0)), IDCANCEL) << "Enter closes, never minimises";
  EXPECT_TRUE(PageShows(IDC_RETRY));
  EXPECT_TRUE(PageShows(IDC_FAILURE_DETAILS));
  EXPECT_FALSE(UiDriver::Visible(m_driver->Control(IDC_WIZARD_AUTORUN)));
  EXPECT_FALSE(PageShows(IDC_STATUS_DONE));
  EXPECT_EQ(m_server.RequestCount(kCorePath), c.coreRequests);
  EXPECT_EQ(m_server.RequestCount(kToolPath), c.toolRequests);
  EXPECT_FALSE(FileExists(TempPath(L"AllTrellan.zip")));
  EXPECT_FALSE(FileExists(TempPath(L"12_3.zip")));
  if (c.setup == FailureCase::kCoreWithoutClient) {
    EXPECT_FALSE(FileExists(m_folders.commonDesktop + L"\\KavomiZorvex.lnk"));
    EXPECT_EQ(PageText(IDC_STATUS_CORE), kStatusCoreText) << "the tool download never started";
  }
  if (c.setup == FailureCase::kToolServerError) {
    EXPECT_EQ(Bar(), kToolDownloadStart);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Page3FailureTest,
    testing::Values(FailureCase{"CoreNotFound", FailureCase::kCoreNotFound, kDownloadFailedText, 1, 0},
                    FailureCase{"CoreWithoutClient", FailureCase::kCoreWithoutClient, kDamagedText, 1, 0},
                    FailureCase{"NoCoreAddress", FailureCase::kNoCoreAddress, kDownloadFailedText, 0, 0},
                    FailureCase{"ToolServerError", FailureCase::kToolServerError, kDownloadFailedText, 1, 1}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A step that fails by an exception ends as a failed step: the failure
// text, the downloaded package deleted, only Close and Minimize left.
class Page3StepExceptionTest : public Page3Test, public testing::WithParamInterface<UINT> {};

TEST_P(Page3StepExceptionTest, EndsLikeAFailedStep) {
  m_page3.throwingStep = GetParam();
  m_server.Serve(kCorePath, CorePackage());
  m_server.Serve(kToolPath, ToolPackage());
  RunFreshInstall();
  ASSERT_TRUE(WaitForStatusLine(kOtherFailureText));
  m_driver->Settle();

  EXPECT_EQ(Buttons(*m_driver), "B-N-F-M+C+");
  EXPECT_FALSE(PageShows(IDC_STATUS_DONE));
  EXPECT_FALSE(FileExists(TempPath(L"AllTrellan.zip")));
  EXPECT_FALSE(FileExists(TempPath(L"12_3.zip")));
  EXPECT_EQ(m_server.RequestCount(kToolPath), GetParam() == WM_CORE_PACKAGE_READY ? 0u : 1u);
  EXPECT_FALSE(m_scheduler.IsRunning());
}

INSTANTIATE_TEST_SUITE_P(Steps, Page3StepExceptionTest, testing::Values(WM_CORE_PACKAGE_READY, WM_TOOL_PACKAGE_READY),
                         [](const testing::TestParamInfo<UINT>& info) {
                           return std::string(info.param == WM_CORE_PACKAGE_READY ? "Core" : "Tool");
                         });

// Links planted in the machine-wide download folder: a junction named
// boxtemp pointing at a folder with a marker file, and a file link at the
// core package's name. Neither is followed, and the install completes.
TEST_F(Page3Test, PlantedLinksInTheDownloadFolderAreNeverFollowed) {
  const std::wstring elsewhere = m_temp / L"elsewhere";
  ASSERT_TRUE(::CreateDirectoryW(elsewhere.c_str(), nullptr));
  ASSERT_TRUE(testkit::WriteFileBytes(elsewhere + L"\\marker.txt", "keep me"));
  const std::wstring shared = m_temp / L"shared";
  ASSERT_TRUE(::CreateDirectoryW(shared.c_str(), nullptr));
  const std::wstring planted = shared + L"\\boxtemp";
  if (!testkit::MakeFolderLink(planted, elsewhere)) GTEST_SKIP() << "no way to make a folder link on this platform";
  const std::wstring downloads = PrepareDownloadFolder(planted + L"\\");
  ASSERT_FALSE(downloads.empty());
  CInstallContext::Instance().SetTempFolder(downloads);

  const std::wstring outside = m_temp / L"outside.txt";
  ASSERT_TRUE(testkit::WriteFileBytes(outside, "outside"));
  if (!testkit::MakeFileLink(downloads + L"AllTrellan.zip", outside))
    std::printf("note: no file link could be made on this platform\n");

  m_server.Serve(kCorePath, CorePackage());
  m_server.Serve(kToolPath, ToolPackage());
  RunFreshInstall();
  ASSERT_TRUE(WaitUntil([&] { return FinishShown(); }));

  EXPECT_TRUE(FileExists(ProductFolder() + L"Vornecast.exe"));
  EXPECT_EQ(ReadFileBytes(ProductFolder() + L"ToolList\\12_3.txt"), "Virarovoz Companion plug-in\r\n");
  EXPECT_EQ(ReadFileBytes(elsewhere + L"\\marker.txt"), "keep me");
  EXPECT_FALSE(FileExists(elsewhere + L"\\AllTrellan.zip"));
  EXPECT_FALSE(FileExists(elsewhere + L"\\12_3.zip"));
  EXPECT_EQ(ReadFileBytes(outside), "outside");
  EXPECT_FALSE(FileExists(downloads + L"AllTrellan.zip"));
  testkit::RemoveFolderLink(planted);
}

// The core step runs on the user-interface thread as soon as the worker's
// post arrives; nothing the worker does afterwards may hide the failure text
// that step shows. Whether the worker's last change would land before or
// after the step is up to thread timing, so the completion is handed over
// again and again, as the worker would hand it.
TEST_F(Page3Test, TheWorkerNeverHidesTheCoreStepsFailureText) {
  m_server.Serve(kCorePath, Zip({ZipItem("Uninstall.exe", "MZ")}));
  m_page3.holdCoreStep = true;
  RunFreshInstall();
  ASSERT_TRUE(WaitForStatusLine(kDamagedText));
  DownScheduleInfo complete;
  complete.percent = 100;
  complete.status = 200;
  for (int round = 0; round < 40; ++round) {
    m_page3.OnDownloadNotify(complete);
    m_driver->Settle();
    ASSERT_TRUE(WaitForStatusLine(kDamagedText)) << "round " << round;
    ASSERT_TRUE(WaitUntil([&] { return PageShows(IDC_STATUS_LINE); })) << "round " << round;
  }
}

TEST_F(Page3Test, CloseDuringABlockedReceiveStopsTheDownload) {
  ShortenTimings(60000, 60000, 0);
  testkit::HttpRoute core;
  core.body = std::string(200000, 'z');
  core.faults = {{testkit::HttpFault::Kind::kStallAfter, 4096}};
  core.etag = "\"30d40-1\"";  // what a copy that keeps partials would need
  m_server.Route(kCorePath, core);
  RunFreshInstall();
  ASSERT_TRUE(WaitForStatusLine(L"(1/2) 大小：195K 已下载：4K"));
  EXPECT_EQ(Bar(), 6);  // 4096 of 200000 bytes of the first quarter
  ASSERT_TRUE(FileExists(TempPath(L"AllTrellan.zip")));

  CloseAndExpectNoMoreNotifications(TempPath(L"AllTrellan.zip"));
}

TEST_F(Page3Test, ReconnectNoticeForAStalledTransferThenClose) {
  ShortenTimings(300, 60000, 0);
  testkit::HttpRoute core;
  core.body = std::string(200000, 'z');
  core.faults = {{testkit::HttpFault::Kind::kStallAfter, 1000}};
  m_server.Route(kCorePath, core);
  RunFreshInstall();
  ASSERT_TRUE(WaitForStatusLine(L"网络连接错误，稍后自动重连（第 1 次重连）"));
  // 1000 of 200000 bytes of the core's quarter arrived; the notice moves nothing.
  EXPECT_EQ(Bar(), 2) << "a reconnect notice does not move the bar";
  EXPECT_FALSE(m_driver->Screenshot(L"page3-reconnect").empty());

  CloseAndExpectNoMoreNotifications(TempPath(L"AllTrellan.zip"));
}

// One notification handed to the page and what it shows afterwards.
struct ReportCase {
  int percent;
  uint32_t downloaded;
  uint32_t total;
  int status;
  const wchar_t* statusLine;
  int bar;
};

class Page3ReportTest : public Page3Test {
 protected:
  // A download whose request is never answered keeps the page in its stage
  // while the test hands it notifications, as the worker would.
  static testkit::HttpRoute Unanswered() {
    testkit::HttpRoute route;
    route.faults = {{testkit::HttpFault::Kind::kNoAnswer, 0}};
    return route;
  }
  void Deliver(const ReportCase& c) {
    DownScheduleInfo info;
    info.percent = c.percent;
    info.downloaded = c.downloaded;
    info.total = c.total;
    info.status = c.status;
    m_page3.OnDownloadNotify(info);
    m_driver->Settle();
  }
  void Expect(const std::vector<ReportCase>& rows) {
    for (const ReportCase& c : rows) {
      SCOPED_TRACE(testing::Message() << "percent " << c.percent << ", " << c.downloaded << " of " << c.total
                                      << ", status " << c.status);
      Deliver(c);
      EXPECT_EQ(PageText(IDC_STATUS_LINE), c.statusLine);
      EXPECT_TRUE(PageShows(IDC_STATUS_LINE));
      EXPECT_EQ(Bar(), c.bar);
    }
  }
};

TEST_F(Page3ReportTest, CorePackageReports) {
  ShortenTimings(60000, 60000, 0);
  m_server.Route(kCorePath, Unanswered());
  RunFreshInstall();
  ASSERT_TRUE(m_server.WaitForRequests(1, 10000));

  // As the page starts.
  EXPECT_EQ(PageText(IDC_STATUS_CORE), kStatusCoreText);
  EXPECT_EQ(PageText(IDC_STATUS_TOOL), kToolStatus);
  EXPECT_FALSE(PageEnables(IDC_STATUS_TOOL));
  EXPECT_EQ(PageText(IDC_STATUS_INSTALL), kStatusInstallText);
  EXPECT_FALSE(PageEnables(IDC_STATUS_INSTALL));
  EXPECT_FALSE(PageShows(IDC_STATUS_DONE));
  EXPECT_EQ(PageText(IDC_STATUS_DONE), kStatusDoneText);
  EXPECT_EQ(PageText(IDC_STATUS_LINE), L"");
  PBRANGE range{};
  ::SendMessageW(m_driver->PageControl(IDC_INSTALL_PROGRESS), PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(range.iLow, 1);
  EXPECT_EQ(range.iHigh, 1000);
  EXPECT_EQ(Bar(), kEmptyBar);

  Expect({
      {0, 1023, 1048575, 200, L"(1/2) 大小：1023K 已下载：0K", kEmptyBar},
      // The core's download owns a quarter while the tool's size is unknown.
      {99, 4252017623u, 4294967295u, 200, L"(1/2) 大小：4194303K 已下载：4152360K", 248},
      {99, 0, 0, 8808, L"网络连接错误，稍后自动重连（第 1 次重连）", 248},
      {99, 0, 0, 8812, L"网络连接错误，稍后自动重连（第 5 次重连）", 248},
      // A download that starts over does not move the bar back.
      {25, 262144, 1048576, 200, L"(1/2) 大小：1024K 已下载：256K", 248},
  });
}

TEST_F(Page3ReportTest, ToolPackageReportsAndTheStopFlag) {
  ShortenTimings(60000, 60000, 0);
  m_server.Serve(kCorePath, CorePackage());
  m_server.Route(kToolPath, Unanswered());
  RunFreshInstall();
  ASSERT_TRUE(WaitUntil([&] { return m_server.RequestCount(kToolPath) == 1; }));
  m_driver->Settle();

  // As the tool package download starts.
  EXPECT_EQ(PageText(IDC_STATUS_CORE), kStatusCoreDoneText);
  EXPECT_EQ(PageText(IDC_STATUS_TOOL), kToolStatus);
  EXPECT_TRUE(PageEnables(IDC_STATUS_TOOL));
  EXPECT_FALSE(PageEnables(IDC_STATUS_INSTALL));
  EXPECT_FALSE(PageShows(IDC_STATUS_LINE));
  EXPECT_EQ(Bar(), kToolDownloadStart);

  // The tool's size arrives: its download and unpack share the rest, 500..1000.
  Expect({
      {50, 1024, 2048, 200, L"(2/2) 大小：2K 已下载：1K", 625},
      {0, 0, 0, 8810, L"网络连接错误，稍后自动重连（第 3 次重连）", 625},
      {99, 1013, 1024, 200, L"(2/2) 大小：1K 已下载：0K", 747},
  });

  // A failure while the stop flag is set is a download being stopped: nothing changes.
  m_scheduler.m_bStop = true;
  Deliver({-1, 0, 0, 404, L"", 0});
  m_scheduler.m_bStop = false;
  EXPECT_EQ(PageText(IDC_STATUS_LINE), L"(2/2) 大小：1K 已下载：0K");
  EXPECT_TRUE(PageShows(IDC_STATUS_LINE));
  EXPECT_EQ(Bar(), 747);
  EXPECT_FALSE(FinishShown()) << "no WM_TOOL_PACKAGE_MISSING was posted";

  Deliver({-1, 0, 0, 503, L"", 0});
  EXPECT_EQ(PageText(IDC_STATUS_LINE), kDownloadFailedText);
  EXPECT_TRUE(PageShows(IDC_STATUS_LINE));
  EXPECT_EQ(Bar(), 747);
  EXPECT_FALSE(FinishShown());
}

TEST_F(Page3Test, OverAnExistingInstallUpdatesTheClientAndInstallsOnlyTheTool) {
  MakeExistingInstall();
  ShortenTimings(500, 3000, 1000);
  testkit::HttpRoute tool;
  tool.body = ToolPackage();
  tool.faults = {{testkit::HttpFault::Kind::kStallAfter, 0}};  // a reconnect keeps the start in view
  m_server.Route(kToolPath, tool);
  RunProgressPageAlone();
  EXPECT_EQ(Buttons(*m_driver), "B-N-F-M+C+");

  ASSERT_TRUE(WaitForStatusLine(L"网络连接错误，稍后自动重连（第 1 次重连）"));
  EXPECT_FALSE(PageShows(IDC_STATUS_CORE)) << "no core package was fetched: its line does not claim one";
  EXPECT_TRUE(PageEnables(IDC_STATUS_TOOL));
  EXPECT_FALSE(PageEnables(IDC_STATUS_INSTALL));
  EXPECT_EQ(Bar(), kEmptyBar) << "the tool owns the whole bar and none of it has arrived";
  EXPECT_EQ(LaunchLines(ProductFolder()), std::vector<std::string>{LaunchLine("-updateConfig 12 3", ProductFolder())});
  // Close asks first; No goes on with the install.
  EXPECT_EQ(CloseAndAnswer(IDNO), kCancelConfirmText);
  EXPECT_FALSE(m_driver->Ended());

  ASSERT_TRUE(WaitUntil([&] { return FinishShown(); }));
  EXPECT_EQ(Buttons(*m_driver), "B-N-F+M-C-");
  EXPECT_FALSE(UiDriver::Visible(m_driver->Control(IDC_WIZARD_AUTORUN))) << "no autorun offer over an existing install";
  EXPECT_EQ(PageText(IDC_STATUS_TOOL), kToolStatusDone);
  EXPECT_EQ(PageText(IDC_STATUS_INSTALL), L"安装...100%");
  EXPECT_TRUE(PageShows(IDC_STATUS_DONE));
  EXPECT_FALSE(PageShows(IDC_STATUS_LINE));
  EXPECT_EQ(Bar(), 1000);
  EXPECT_EQ(ReadFileBytes(ProductFolder() + L"ToolList\\12_3.txt"), "Virarovoz Companion plug-in\r\n");
  EXPECT_EQ(m_server.RequestCount(kCorePath), 0u) << "the core package is skipped";
  EXPECT_FALSE(FileExists(m_folders.commonDesktop + L"\\KavomiZorvex.lnk"));
  EXPECT_FALSE(FileExists(TempPath(L"12_3.zip")));
}

// A tool file held open by another program: the install stops before it
// changes anything, names the file, and "重试" after the holder has gone
// installs every file new.
TEST_F(Page3Test, AFileInUseIsNamedAndRetryInstallsEveryFile) {
  UniqueFile holder = HoldAToolFileOfAnExistingInstall();
  ASSERT_TRUE(holder.valid());
  const std::wstring toolFolder = ProductFolder() + L"ToolList\\";
  RunProgressPageAlone();

  ASSERT_TRUE(WaitForStatusLine(kFileInUseText));
  ASSERT_TRUE(WaitUntil([&] { return PageShows(IDC_RETRY); }));
  EXPECT_NE(PageText(IDC_FAILURE_DETAILS).find(toolFolder + L"12_3.txt"), std::wstring::npos)
      << testing::PrintToString(PageText(IDC_FAILURE_DETAILS));
  EXPECT_FALSE(FinishShown());
  EXPECT_EQ(ReadFileBytes(toolFolder + L"12_3.txt"), "old plug-in");
  EXPECT_FALSE(FileExists(toolFolder + L"ToolData\\data.bin")) << "nothing changed";
  EXPECT_TRUE(FileExists(TempPath(L"12_3.zip"))) << "kept for the retry";

  holder.reset();
  ASSERT_TRUE(m_driver->Click(m_driver->PageControl(IDC_RETRY)));
  ASSERT_TRUE(WaitUntil([&] { return FinishShown(); }));
  EXPECT_EQ(ReadFileBytes(toolFolder + L"12_3.txt"), "Virarovoz Companion plug-in\r\n");
  EXPECT_EQ(ReadFileBytes(toolFolder + L"ToolData\\data.bin"), "tool data");
  EXPECT_FALSE(PageShows(IDC_RETRY));
  EXPECT_FALSE(FileExists(TempPath(L"12_3.zip")));
  EXPECT_EQ(m_server.RequestCount(kToolPath), 1u) << "the retry unpacks the package it has";
}

// A volume without room for the package: the page says which drive, how
// much is needed and how much is free, and nothing is written.
class NoRoomFileSystem : public CInstallFileSystem {
 public:
  bool FreeBytes(const std::wstring&, uint64_t& bytes) override {
    bytes = 3 << 20;
    return true;
  }
};

TEST_F(Page3Test, TooLittleRoomNamesTheDriveAndTheNumbersAndWritesNothing) {
  NoRoomFileSystem noRoom;
  m_page3.SetInstallFileSystem(noRoom);
  m_server.Serve(kCorePath, Zip({ZipItem("Vornecast.exe", std::string(10 << 20, 'x')).Stored()}));
  RunFreshInstall();

  ASSERT_TRUE(WaitForStatusLine(kDiskFullText));
  const std::wstring details = PageText(IDC_FAILURE_DETAILS);
  EXPECT_EQ(details.substr(0, details.find(L"\r\n")), ProductFolder().substr(0, 2) + L" 盘需要 11 MB，可用 3 MB")
      << testing::PrintToString(details);
  EXPECT_FALSE(FolderExists(ProductFolder()));
  EXPECT_FALSE(FinishShown());
  EXPECT_TRUE(PageShows(IDC_RETRY));
}

// Close while a package step runs: the step stops and rolls back, and the
// product stays as it was before this run.
TEST_F(Page3Test, CloseDuringTheUnpackRollsBack) {
  MakeExistingInstall();
  const std::wstring toolFolder = ProductFolder() + L"ToolList\\";
  ASSERT_TRUE(CreateDirectoryW(toolFolder.c_str(), nullptr));
  ASSERT_TRUE(testkit::WriteFileBytes(toolFolder + L"12_3.txt", "old plug-in"));
  std::vector<ZipItem> items{ZipItem("12_3.txt", "new plug-in")};
  for (int n = 0; n < 8000; ++n) items.emplace_back("data/" + std::to_string(n % 50) + "/" + std::to_string(n), "x");
  m_server.Serve(kToolPath, Zip(items));
  RunProgressPageAlone();

  ASSERT_TRUE(WaitUntil([&] { return Bar() > kToolUnpackStartOverExisting; }, 60000)) << "the step never started";
  EXPECT_EQ(CloseAndAnswer(IDYES), kCancelConfirmText);
  INT_PTR result = 0;
  ASSERT_TRUE(m_driver->WaitForEnd(result, 30000));
  EXPECT_EQ(ReadFileBytes(toolFolder + L"12_3.txt"), "old plug-in");
  EXPECT_FALSE(FolderExists(toolFolder + L"data"));
  EXPECT_FALSE(FolderExists(CInstallContext::Instance().GetInstallWorkFolder())) << "no staging or journal left";
}

// The package step runs off the window's thread: while a package of 20,000
// files is staged and committed the wizard answers every probe at once.
TEST_F(Page3Test, TheWizardAnswersThroughoutTheUnpackOfTwentyThousandFiles) {
  MakeExistingInstall();
  std::vector<ZipItem> items;
  for (int n = 0; n < 20000; ++n)
    items.emplace_back("data/" + std::to_string(n % 100) + "/" + std::to_string(n) + ".dat", std::to_string(n));
  m_server.Serve(kToolPath, Zip(items));
  RunProgressPageAlone();
  const HWND frame = m_driver->Window();

  ASSERT_TRUE(WaitUntil([&] { return PageText(IDC_STATUS_INSTALL) == kStatusInstallText; }, 60000));
  int probes = 0;
  int slowest = 0;
  while (!FinishShown()) {
    ASSERT_FALSE(PageShows(IDC_RETRY)) << testing::PrintToString(PageText(IDC_STATUS_LINE) + L" " +
                                                                   PageText(IDC_FAILURE_DETAILS));
    const ULONGLONG start = GetTickCount64();
    DWORD_PTR ignored = 0;
    ASSERT_TRUE(SendMessageTimeoutW(frame, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 100, &ignored)) << "probe " << probes;
    slowest = std::max(slowest, static_cast<int>(GetTickCount64() - start));
    ++probes;
    Sleep(20);
    ASSERT_LT(probes, 60000 / 20) << "the install did not end within a minute";
  }
  EXPECT_GT(probes, 5) << "the unpack ended before it could be probed";
  EXPECT_LE(slowest, 100);
  EXPECT_EQ(ReadFileBytes(ProductFolder() + L"ToolList\\data\\99\\19999.dat"), "19999");
}

}  // namespace
}  // namespace trellan::install_test
