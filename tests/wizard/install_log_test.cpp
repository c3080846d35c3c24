// The install log of whole wizard runs against a loopback distribution
// server: a fresh install with a broken transfer in each package, failed
// installs, and a log folder that cannot be written.
#include "support/install_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app/local_tool_list.h"
#include "app/run_log.h"
#include "app/wizard_run.h"
#include "install/page3.h"
#include "install_fixture.h"
#include "support/text_codec.h"
#include "testkit/digest.h"
#include "testkit/signing_fixtures.h"
#include "wizard/user_cfg.h"

namespace trellan::install_test {
namespace {

// The tool list served by StartFreshInstall has one record, "7|1|...", which does not name 12_3,
// so 12_3 installs as a plug-in; the mode-line test serves "12|3|..." and gets a local tool.
constexpr char kListPath[] = "/box/BoxConfig/LocalToolList.dat";
// Date, time and offset from UTC before each message.
constexpr char kFrame[] = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d\d\d [+-]\d\d:\d\d\t)";

// Sends the process-wide InstallLog to a logs folder inside the scratch folder, runs whole
// wizards, and then reads TrellanSetup-12_3.log back line by line.
class InstallLogTest : public InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    // The folder must exist before SetFolder; the test with an unwritable log folder repoints the
    // log at a file instead.
    ASSERT_TRUE(::CreateDirectoryW(m_logs.c_str(), nullptr));
    InstallLog().SetFolder(m_logs);
  }
  void TearDown() override {
    InstallLog().Close();
    // An empty folder is set after Close, so a later test that sets no folder writes nothing into
    // this test's scratch folder.
    InstallLog().SetFolder(L"");
    InstallFixture::TearDown();
  }

  // Startup as the application object makes it: the run header, then the
  // tool list fetch; then the wizard run, with Next on the notice page.
  void StartFreshInstall() {
    // An installer without version information still logs a run header, with an empty version that
    // the "version [\d.]*" pattern accepts.
    CFileVersionInfo installer;
    (void)installer.Create(testkit::BinFolder() + L"TrellanSetup.exe");  // an empty version is logged as such
    // Writes the first two messages, "Run:" and "System:", which the whole-install test expects
    // before anything else.
    StartRunLog(installer, StampFields{L"12", L"3", L"Virarovoz Companion", L"QmComp.exe"});
    m_server.Serve(kListPath, "7|1|a|b|c|d\r\n");
    // The process keeps one settings store: an earlier test's Finish must not
    // make this one skip the autorun value.
    CUserCfg::Instance().Merge({{kUserCfgAutorunKey, L"false"}});
    // The fetch reads from the server base URL the fixture set and logs the "Tool list ..." line,
    // so its order in the log comes before the wizard starts.
    CInstallContext::Instance().m_localToolKeys = FetchLocalToolList();
    // RunWizard's result is not used, so the lambda always returns 0.
    m_driver = std::make_unique<UiDriver>([this] {
      RunWizard(RunMode::kFreshInstall, m_folders, m_scheduler);
      return INT_PTR{0};
    });
    ASSERT_TRUE(m_driver->FindByCaption(wizard_test::kWizardCaption));
    // Next on the notice page goes straight to the progress page, which starts the install.
    ASSERT_TRUE(m_driver->Click(m_driver->Control(IDC_WIZARD_NEXT)));
  }
  // Ends the wizard with the given button and then closes the log, so Messages reads a file that
  // is complete.
  void EndWith(int button) {
    ASSERT_TRUE(m_driver->Click(m_driver->Control(button)));
    INT_PTR ignored = 0;
    // The wait is bounded by the progress page's stop time, so a worker that does not stop fails
    // the test here.
    ASSERT_TRUE(m_driver->WaitForEnd(ignored, CPage3::kStopWaitMs));
    // Finish starts the client program, which logs nothing but writes files; waiting for it here
    // keeps TearDown from racing a live process.
    WaitForClientStandIns();
    InstallLog().Close();
  }

  // The log's messages (UTF-8), each checked for its date, time and offset.
  std::vector<std::string> Messages() const {
    const std::string bytes = ReadFileBytes(m_logs + L"TrellanSetup-12_3.log");
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    std::vector<std::string> messages;
    // The whole line must match; group 1 is the message after the date, time, offset and tab.
    const std::regex frame(std::string(kFrame) + "(.*)");
    // Reading starts at 3 to skip the byte order mark; a last line without CRLF is taken to the
    // end, and a final CRLF adds no empty message.
    for (size_t at = 3; at < bytes.size();) {
      const size_t end = bytes.find("\r\n", at);
      const std::string line = bytes.substr(at, end - at);
      std::smatch match;
      EXPECT_TRUE(std::regex_match(line, match, frame)) << line;
      // On a failed match match[1] is an empty string, so a malformed line still adds one entry
      // and later indexes stay aligned.
      messages.push_back(match[1].str());
      at = end == std::string::npos ? bytes.size() : end + 2;
    }
    return messages;
  }

  // `patterns` match messages of the log in this order (others may lie between).
  void ExpectInOrder(const std::vector<std::string>& patterns) const {
    const std::vector<std::string> messages = Messages();
    size_t next = 0;
    for (const std::string& pattern : patterns) {
      const std::regex wanted(pattern);
      while (next < messages.size() && !std::regex_match(messages[next], wanted)) ++next;
      // Fatal only to this helper: on failure the remaining patterns are skipped and the caller
      // goes on.
      ASSERT_LT(next, messages.size()) << "no line for /" << pattern << "/ in order; the log:\n"
                                       << testing::PrintToString(messages);
      ++next;
    }
  }

  // Ends in a backslash so file names can be appended directly; m_temp belongs to the base class,
  // so it is built before this member.
  const std::wstring m_logs = m_temp / L"logs\\";
};

TEST_F(InstallLogTest, AWholeInstallLogsEachEventOnceInOrder) {
  // Receive time-out 300 ms, reconnect wait 50 ms and progress interval 0.
  ShortenTimings(300, 50, 0);  // a progress report after every block: none of them reaches the log
  testkit::HttpRoute core;
  core.body = CorePackage();
  // The server closes after 1000 bytes; the download reconnects, asks to resume at byte 1000 and
  // gets 206, which the log calls "continuing".
  core.faults = {{testkit::HttpFault::Kind::kCloseAfter, 1000}};
  m_server.Route(kCorePath, core);
  testkit::HttpRoute tool;
  tool.body = ToolPackage();
  // The tool transfer stalls after 10 bytes until the 300 ms time-out; because the server ignores
  // Range, the resume gets 200 with the whole body and the log says "starting over".
  tool.faults = {{testkit::HttpFault::Kind::kStallAfter, 10}};
  tool.rangeAnswer = testkit::RangeAnswer::kIgnore;
  m_server.Route(kToolPath, tool);
  // The sizes come from the built packages, so the expected lines carry exact byte counts and
  // SHA-256 digests.
  const std::string coreSize = std::to_string(core.body.size());
  const std::string toolSize = std::to_string(tool.body.size());

  StartFreshInstall();
  ASSERT_TRUE(WaitUntil([&] { return FinishShown(); }));
  EndWith(IDC_WIZARD_FINISH);

  // The loopback port differs between runs, so it is matched as \d+.
  const std::string url = R"(http://127\.0\.0\.1:\d+)";
  const std::string corePackage = url + "/box/AllTrellan\\.zip";
  const std::string toolPackage = url + "/box/ToolList/12_3\\.zip";
  const std::string done = R"(: HRESULT 0x00000000 \(.+\))";
  const std::string coreFile = "; file " + coreSize + " bytes, SHA-256 " + testkit::Sha256Hex(core.body);
  const std::string toolFile = "; file " + toolSize + " bytes, SHA-256 " + testkit::Sha256Hex(tool.body);
  // Each connection names the address it reached.
  const std::string connected = R"(Connected to 127\.0\.0\.1 at 127\.0\.0\.1:\d+)";
  // Every log message must appear here, in this order; the expected code page 936 in the System
  // line also ties this test to such a system.
  const std::vector<std::string> expected = {
      R"(Run: installer .*wizard_tests\.exe version [\d.]*, stamp ".*", server )" + url + ", no package key",
      R"(System: Windows \d+\.\d+ build \d+.*, ANSI code page 936, time zone UTC[+-]\d\d:\d\d.*)",
      "Tool list " + url + "/box/BoxConfig/LocalToolList\\.dat: downloaded, 1 records",
      "Tool list signature: not checked, no package key",
      R"(Mode: fresh install, base folder .*\\kavomi\\, product folder .*\\kavomi\\Zorvex\\, )"
      R"(12_3 installs as a plug-in)",
      connected,
      "Download " + corePackage + ": HTTP 200, announced size " + coreSize + " bytes",
      "Download " + corePackage + ": reconnect 1 at byte 1000: the connection was closed",
      connected,
      "Download " + corePackage + ": resume at byte 1000 answered HTTP 206 \\(bytes 1000-\\d+/" + coreSize +
          "\\): continuing",
      "Download " + corePackage + " complete: HTTP 200, " + coreSize + R"( bytes in [\d.]+ s, [\d.]+ KiB/s)" + coreFile,
      R"(Unpack .*\\AllTrellan\.zip into .*\\Zorvex\\: 3 files checked and in place \(\d+ bytes\), )"
      R"(0 old files replaced)",
      R"(Shortcut .*\\Public Desktop\\KavomiZorvex\.lnk to .*\\Vornecast\.exe )" + done,
      R"(Shortcut .*\\Programs\\KavomiZorvex\\KavomiZorvex\.lnk to .*\\Vornecast\.exe )" + done,
      R"(Shortcut .*\\Programs\\KavomiZorvex\\卸载 KavomiZorvex\.lnk to .*\\Uninstall\.exe )" + done,
      connected,
      "Download " + toolPackage + ": HTTP 200, announced size " + toolSize + " bytes",
      "Download " + toolPackage + ": reconnect 1 at byte 10: no data within the receive time-out",
      connected,
      "Download " + toolPackage + ": resume at byte 10 answered HTTP 200 with " + toolSize +
          " bytes: starting over",
      "Download " + toolPackage + " complete: HTTP 200, " + toolSize + R"( bytes in [\d.]+ s, [\d.]+ KiB/s)" + toolFile,
      R"(Unpack .*\\12_3\.zip into .*\\Zorvex\\ToolList\\: 2 files checked and in place \(\d+ bytes\), )"
      R"(0 old files replaced)",
      "Install complete",
      R"(Registry: open the key for "Trellan" under .*: result 0 \(.*[Ss]uccess.*\))",
      R"(Registry: set "Trellan" under .*: result 0 \(.*[Ss]uccess.*\))",
      R"(Finish after [\d.]+ s, exit code 0)",
      R"(Start .*\\kavomi\\Zorvex\\Vornecast\.exe -start 12 3: started)",
  };
  const std::vector<std::string> messages = Messages();
  // The count is checked first, so an extra or missing message fails before any line-by-line
  // comparison.
  ASSERT_EQ(messages.size(), expected.size()) << testing::PrintToString(messages);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(std::regex_match(messages[i], std::regex(expected[i])))
        << "line " << i << ": " << messages[i] << "\nexpected /" << expected[i] << "/";
  }
}

// Close while a package downloads is the user's cancel, logged as one.
TEST_F(InstallLogTest, ACloseDuringADownloadIsLoggedAsACancel) {
  testkit::HttpRoute core;
  core.body = CorePackage();
  // The stall keeps the download open, so Close lands during the transfer.
  core.faults = {{testkit::HttpFault::Kind::kStallAfter, 1000}};  // the worker then waits in a receive
  m_server.Route(kCorePath, core);
  StartFreshInstall();
  // Waiting for the first request ensures the download has started; the sleep after it lets the
  // worker reach its receive.
  ASSERT_TRUE(WaitUntil([&] { return m_server.RequestCount(kCorePath) >= 1; }));
  ::Sleep(300);
  // The confirm box must show kCancelConfirmText; IDYES confirms the cancel.
  EXPECT_EQ(CloseAndAnswer(IDYES), kCancelConfirmText);
  INT_PTR ignored = 0;
  // 10 seconds beyond kStopWaitMs give a worker blocked in a receive time to notice the stop.
  ASSERT_TRUE(m_driver->WaitForEnd(ignored, CPage3::kStopWaitMs + 10000));
  InstallLog().Close();

  ExpectInOrder({
      R"(Download .*/box/AllTrellan\.zip: HTTP 200, announced size \d+ bytes)",
      R"(Download .*/box/AllTrellan\.zip cancelled: stopped before the end; \d+ bytes received in [\d.]+ s)",
      R"(Close after [\d.]+ s, exit code 2)",  // cancelled
  });
  // The cancel shows only as "cancelled" and the exit code; neither "failed" nor "Install stopped"
  // may appear anywhere in the log.
  for (const std::string& message : Messages()) {
    EXPECT_EQ(message.find("failed"), std::string::npos) << "a cancel is no failure: " << message;
    EXPECT_EQ(message.find("Install stopped"), std::string::npos) << message;
  }
}

// A product that becomes a plug-in only because the list failed says so; a
// product on a list that was read installs as a local tool.
TEST_F(InstallLogTest, TheModeLineSaysWhenAFailedListMakesAPlugIn) {
  // No wizard runs here: the list fetch and LogRunMode are called directly, and each writes its
  // own line.
  CFileVersionInfo installer;
  (void)installer.Create(testkit::BinFolder() + L"TrellanSetup.exe");  // an empty version is logged as such
  StartRunLog(installer, StampFields{L"12", L"3", L"Virarovoz Companion", L"QmComp.exe"});
  CInstallContext& context = CInstallContext::Instance();
  SetServerBaseUrl(L"http://127.0.0.1:1");  // nothing listens there
  // With nothing listening, the fetch fails, returns no keys and stores its problem in
  // m_toolListProblem, which LogRunMode then names as the reason for the plug-in.
  context.m_localToolKeys = FetchLocalToolList(&context.m_toolListProblem);
  LogRunMode(RunMode::kFreshInstall);
  SetServerBaseUrl(m_server.BaseUrl());
  // This list names 12|3, so the second mode line reports a local tool.
  m_server.Serve(kListPath, "12|3|a|b|c|d\r\n");
  context.m_localToolKeys = FetchLocalToolList(&context.m_toolListProblem);
  LogRunMode(RunMode::kOverExisting);
  InstallLog().Close();
  // The keys are cleared so the next test does not start with this list's record.
  context.m_localToolKeys.clear();

  // The HRESULT text in brackets is optional, so the pattern holds whether or not the system
  // supplies a message for the code.
  const std::string hresult = R"(HRESULT 0x[0-9A-F]{8}( \(.+\))?)";
  ExpectInOrder({
      R"(Tool list .*/box/BoxConfig/LocalToolList\.dat: not downloaded, )" + hresult + ", 0 records",
      "Tool list signature: not checked, no package key",
      R"(Mode: fresh install, .* 12_3 installs as a plug-in because the tool list failed \(not downloaded, )" +
          hresult + R"(\))",
      R"(Tool list .*: downloaded, 1 records)",
      R"(Mode: install over an existing one, .* 12_3 installs as a local tool)",
  });
}

TEST(RunLogTextTest, ThePackageKeyIsNamedByItsFingerprint) {
  // An empty key gives the no-key text, a file that cannot be used as a package key gives "not
  // usable", and a usable key is named by the SHA-256 fingerprint stored beside it in the
  // fixtures.
  EXPECT_EQ(PackageKeyText(""), L"no package key");
  EXPECT_EQ(PackageKeyText(testkit::SigningFixtureBytes(L"rsa.pem")), L"package key not usable");
  EXPECT_EQ(PackageKeyText(testkit::SigningFixtureBytes(L"publisher.pem")),
            L"package key SHA-256 " + CodePageToWide(testkit::SigningFixtureBytes(L"publisher.pem.sha256"), kCodePageUtf8));
}

// What makes an install fail, and the lines that must say so.
struct FailedInstallCase {
  const char* name;
  // Picks the server setup the switch in the test builds.
  enum { kCoreNotFound, kCoreRefused, kCoreWithoutClient, kToolServerError } setup;
  const wchar_t* text;  // the page's status line
  // Regexes that ExpectInOrder checks in order; the test adds the Close line at the end.
  std::vector<std::string> lines;
  SetupExitCode exitCode;  // what Close then ends the installer with
};

class InstallLogFailureTest : public InstallLogTest, public testing::WithParamInterface<FailedInstallCase> {};

// Each case sets up one broken step, waits until the page shows its status line, then closes and
// checks the log names the step, its status and the exit code.
TEST_P(InstallLogFailureTest, NamesTheFailingStepAndItsStatus) {
  const FailedInstallCase& c = GetParam();
  switch (c.setup) {
    case FailedInstallCase::kCoreNotFound:
      break;  // the server answers 404
    case FailedInstallCase::kCoreRefused:
      CInstallContext::Instance().m_corePackageUrl = L"http://127.0.0.1:1/box/AllTrellan.zip";  // nothing listens
      break;
    case FailedInstallCase::kCoreWithoutClient:
      // The package lacks Vornecast.exe: unpacking still checks 2 files, and the install then
      // stops as damaged, naming the missing client.
      m_server.Serve(kCorePath, Zip({ZipItem("Uninstall.exe", "MZ"), ZipItem("client.cfg", "x")}));
      break;
    case FailedInstallCase::kToolServerError:
      m_server.Serve(kCorePath, CorePackage());
      // The core package is served normally, so the failure comes only at the tool step, after a
      // complete core download.
      m_server.Serve(kToolPath, "<html>busy</html>", 500);
      break;
  }
  StartFreshInstall();
  // The status line is the page's last word on the failure, so Close only comes after the install
  // has stopped.
  ASSERT_TRUE(WaitForStatusLine(c.text));
  EndWith(IDCANCEL);

  std::vector<std::string> lines = c.lines;
  // The exit code comes from the case's SetupExitCode, so a network failure and a damaged package
  // end with different codes.
  lines.push_back(R"(Close after [\d.]+ s, exit code )" + std::to_string(ExitCodeValue(c.exitCode)));
  ExpectInOrder(lines);
}

// Names are taken from each case so a failure names its setup.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallLogFailureTest,
    testing::Values(
        FailedInstallCase{"CoreNotFound",
                          FailedInstallCase::kCoreNotFound,
                          kDownloadFailedText,
                          {R"(Download .*/box/AllTrellan\.zip: HTTP 404, announced size .*)",
                           R"(Download .*/box/AllTrellan\.zip failed: status 404, the server answered HTTP 404; )"
                           R"(0 bytes received in [\d.]+ s)",
                           "Install stopped in the core package step: download failed"},
                          SetupExitCode::kNetwork},
        FailedInstallCase{"CoreRefused",
                          FailedInstallCase::kCoreRefused,
                          kDownloadFailedText,
                          {R"(Download http://127\.0\.0\.1:1/box/AllTrellan\.zip failed: status -1, no connection: )"
                           R"(127\.0\.0\.1 at 127\.0\.0\.1:1: refused, Win32 error 10061 \(.*refused.*\); )"
                           R"(0 bytes received in [\d.]+ s)",
                           "Install stopped in the core package step: download failed"},
                          SetupExitCode::kNetwork},
        FailedInstallCase{"CoreWithoutClient",
                          FailedInstallCase::kCoreWithoutClient,
                          kDamagedText,
                          {R"(Download .*/box/AllTrellan\.zip complete: .*)",
                           R"(Unpack .*\\AllTrellan\.zip into .*: 2 files checked and in place .*)",
                           R"(Install stopped in the core package step: damaged: .*\\Zorvex\\Vornecast\.exe)"},
                          SetupExitCode::kOther},
        FailedInstallCase{"ToolServerError",
                          FailedInstallCase::kToolServerError,
                          kDownloadFailedText,
                          {R"(Download .*/box/AllTrellan\.zip complete: .*)",
                           R"(Download .*/box/ToolList/12_3\.zip failed: status 500, the server answered HTTP 500; .*)",
                           "Install stopped in the tool package step: download failed"},
                          SetupExitCode::kNetwork}),
    [](const testing::TestParamInfo<FailedInstallCase>& info) { return std::string(info.param.name); });

TEST_F(InstallLogTest, AnUnwritableLogFolderChangesNothingElse) {
  const std::wstring notAFolder = m_temp / L"not-a-folder";
  ASSERT_TRUE(testkit::WriteFileBytes(notAFolder, "x"));
  // The log folder is a path that names a file, so the log cannot open there.
  InstallLog().SetFolder(notAFolder);
  m_server.Serve(kCorePath, CorePackage());
  m_server.Serve(kToolPath, ToolPackage());

  StartFreshInstall();
  // The log is already closed after the startup lines and Next, and the rest of the test checks
  // that the install still runs to the end.
  EXPECT_FALSE(InstallLog().IsOpen());
  ASSERT_TRUE(WaitUntil([&] { return FinishShown(); }));
  // The page still reaches 100%.
  EXPECT_EQ(PageText(IDC_STATUS_INSTALL), L"安装...100%");
  EndWith(IDC_WIZARD_FINISH);

  const std::wstring product = ProductFolder();
  EXPECT_EQ(ReadFileBytes(product + L"Vornecast.exe"), m_client);
  EXPECT_EQ(ReadFileBytes(product + L"ToolList\\12_3.txt"), "Virarovoz Companion plug-in\r\n");
  EXPECT_TRUE(FileExists(m_folders.commonDesktop + L"\\KavomiZorvex.lnk"));
  std::wstring autorun;
  EXPECT_TRUE(wizard_test::ReadScratchRunValue(L"Trellan", autorun));
  // Finish started the client exactly once, with "-start 12 3" and the product folder as its
  // working folder.
  EXPECT_EQ(LaunchLines(product), std::vector<std::string>{LaunchLine("-start 12 3", product)});
  // The file named as the log folder keeps its one byte, and no log appears in the scratch folder
  // or the usual logs folder.
  EXPECT_EQ(ReadFileBytes(notAFolder), "x");
  EXPECT_FALSE(FileExists(m_temp / L"TrellanSetup-12_3.log"));
  EXPECT_FALSE(FileExists(m_logs + L"TrellanSetup-12_3.log"));
}

}  // namespace
}  // namespace trellan::install_test
