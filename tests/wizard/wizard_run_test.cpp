// The whole wizard run as startup makes it: a fresh install from the notice
// page to Finish and the client start, and a run over an existing install
// closed on the progress page. The client is the stand-in program, which
// records how it was started.
#include "app/wizard_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/page3.h"
#include "install_fixture.h"
#include "testkit/link_reader.h"

namespace trellan::install_test {
namespace {

// Each test drives the real wizard window through a UiDriver; Run also waits until a window with
// the wizard caption is found, and an ASSERT failure there only leaves Run, so the test goes on
// without a driver window.
class WizardRunTest : public InstallFixture {
 protected:
  void Run(RunMode mode) {
    // RunWizard's result becomes the driver's end value, which WaitForEnd later hands back as
    // exitCode for comparison with ExitCodeValue.
    m_driver = std::make_unique<UiDriver>([this, mode] {
      return static_cast<INT_PTR>(RunWizard(mode, m_folders, m_scheduler));  // the exit code
    });
    ASSERT_TRUE(m_driver->FindByCaption(wizard_test::kWizardCaption));
  }
};

TEST_F(WizardRunTest, FreshInstallFromNoticeToFinishStartsTheClient) {
  m_server.Serve(kCorePath, CorePackage());
  m_server.Serve(kToolPath, ToolPackage());
  Run(RunMode::kFreshInstall);
  // Buttons marks each of the wizard's five buttons with + or -; on the first page only N carries
  // +.
  EXPECT_EQ(Buttons(*m_driver), "B-N+F-M-C-");
  ASSERT_TRUE(m_driver->Click(m_driver->Control(IDC_WIZARD_NEXT)));
  // Clicking Next starts the install; WaitUntil polls until the finish state appears, since the
  // install runs while the page stays responsive.
  ASSERT_TRUE(WaitUntil([&] { return FinishShown(); }));
  EXPECT_FALSE(m_driver->Screenshot(L"install-finished").empty());

  // The wizard offers Finish and the ticked autorun box.
  EXPECT_EQ(Buttons(*m_driver), "B-N-F+M-C-");
  const HWND autorun = m_driver->Control(IDC_WIZARD_AUTORUN);
  EXPECT_TRUE(UiDriver::Visible(autorun));
  EXPECT_TRUE(UiDriver::Checked(autorun));
  // Each status line ends at 100% once its step is done; the bar's full value here is 1000.
  EXPECT_EQ(PageText(IDC_STATUS_CORE), L"下载核心组件：KavomiZorvex...100%");
  EXPECT_EQ(PageText(IDC_STATUS_TOOL), L"下载程序：Virarovoz Companion...100%");
  EXPECT_EQ(PageText(IDC_STATUS_INSTALL), L"安装...100%");
  EXPECT_TRUE(PageEnables(IDC_STATUS_INSTALL));
  EXPECT_TRUE(PageShows(IDC_STATUS_DONE));
  EXPECT_FALSE(PageShows(IDC_STATUS_LINE));
  EXPECT_EQ(Bar(), 1000);

  // The client with its shortcuts, the plug-in in ToolList\, no downloads left behind.
  const std::wstring product = ProductFolder();
  EXPECT_EQ(product, m_temp / L"kavomi\\Zorvex\\");
  EXPECT_EQ(ReadFileBytes(product + L"Vornecast.exe"), m_client);
  EXPECT_EQ(ReadFileBytes(product + L"client.cfg"), "client=KavomiZorvex\r\n");
  const std::wstring links[] = {m_folders.commonDesktop + L"\\KavomiZorvex.lnk",
                                m_folders.commonPrograms + L"\\KavomiZorvex\\KavomiZorvex.lnk"};
  for (const std::wstring& link : links) EXPECT_EQ(testkit::ReadLink(link).target, product + L"Vornecast.exe");
  EXPECT_EQ(testkit::ReadLink(m_folders.commonPrograms + L"\\KavomiZorvex\\卸载 KavomiZorvex.lnk").target,
            product + L"Uninstall.exe");
  EXPECT_EQ(ReadFileBytes(product + L"ToolList\\12_3.txt"), "Virarovoz Companion plug-in\r\n");
  EXPECT_EQ(ReadFileBytes(product + L"ToolList\\ToolData\\data.bin"), "tool data");
  // The downloaded packages are fetched into the temporary folder and must be gone after the
  // install.
  EXPECT_FALSE(FileExists(TempPath(L"AllTrellan.zip")));
  EXPECT_FALSE(FileExists(TempPath(L"12_3.zip")));
  EXPECT_FALSE(FileExists(product + L"CreateLink.log")) << "a plug-in gets no shortcut of its own";
  EXPECT_TRUE(LaunchLines(product).empty()) << "nothing is started before Finish";

  std::vector<std::string> paths;
  for (const testkit::HttpRequestRecord& request : m_server.Requests()) paths.push_back(request.path);
  // Exactly one request per package, core first, then the tool.
  EXPECT_EQ(paths, (std::vector<std::string>{kCorePath, kToolPath}));

  ASSERT_TRUE(m_driver->Click(m_driver->Control(IDC_WIZARD_FINISH)));
  // Starts at -1 so that an end without a value does not pass as a real code.
  INT_PTR exitCode = -1;
  ASSERT_TRUE(m_driver->WaitForEnd(exitCode));
  EXPECT_EQ(exitCode, ExitCodeValue(SetupExitCode::kInstalled));
  EXPECT_EQ(LaunchLines(product), std::vector<std::string>{LaunchLine("-start 12 3", product)});
}

TEST_F(WizardRunTest, OverAnExistingInstallClosedOnTheProgressPageStartsNothingMore) {
  MakeExistingInstall();
  ShortenTimings(60000, 60000, 1000);
  testkit::HttpRoute tool;
  // The tool download gets no answer, which keeps the wizard on the progress page until it is
  // closed.
  tool.faults = {{testkit::HttpFault::Kind::kNoAnswer, 0}};
  m_server.Route(kToolPath, tool);
  Run(RunMode::kOverExisting);
  EXPECT_EQ(Buttons(*m_driver), "B-N-F-M+C+") << "one page: Minimize and Close";
  EXPECT_FALSE(PageShows(IDC_STATUS_CORE)) << "no core package was fetched: its line does not claim one";
  // Waits up to 10000 ms for the first request, so the close below happens during the download.
  ASSERT_TRUE(m_server.WaitForRequests(1, 10000));

  // Answers the cancel confirmation with Yes and returns the text it showed.
  EXPECT_EQ(CloseAndAnswer(IDYES), kCancelConfirmText);
  INT_PTR exitCode = -1;
  // The page's own stop wait bounds how long ending may take after the cancel.
  ASSERT_TRUE(m_driver->WaitForEnd(exitCode, CPage3::kStopWaitMs));
  EXPECT_EQ(exitCode, ExitCodeValue(SetupExitCode::kCancelled)) << "closed before the end";
  const std::wstring product = ProductFolder();
  // Only the wizard's update start is recorded; a cancelled run adds no -start launch.
  EXPECT_EQ(LaunchLines(product), std::vector<std::string>{LaunchLine("-updateConfig 12 3", product)});
  EXPECT_EQ(m_server.RequestCount(kCorePath), 0u);
}

}  // namespace
}  // namespace trellan::install_test
