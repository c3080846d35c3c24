// Runs stamped copies of the installer as processes of their own.
#include <gtest/gtest.h>
#include <windows.h>

#include "app/fennowright_app.h"
#include "app/setup_exit_code.h"
#include "installer_copy_fixture.h"

namespace trellan {
namespace {

using e2e::BoxTemp;
using e2e::EndsWithTheTest;
using e2e::InstallLogPath;
using e2e::kToolListPath;

bool HasChildWithText(HWND window, const std::wstring& text) {
  std::pair<const std::wstring*, bool> search{&text, false};
  ::EnumChildWindows(
      window,
      [](HWND child, LPARAM param) -> BOOL {
        auto& s = *reinterpret_cast<std::pair<const std::wstring*, bool>*>(param);
        wchar_t buffer[512] = {};
        ::GetWindowTextW(child, buffer, 512);
        if (*s.first == buffer) s.second = true;
        return !s.second;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.second;
}

using StartupTest = e2e::InstallerCopyTest;

// Starts a copy with a short stamp and checks that its error box, with
// `text`, is its only window; closes the box and expects the copy to end with
// the refused stamp's code.
void ExpectTheErrorBoxAlone(const std::wstring& copy, const wchar_t* text = kStampRefusedText) {
  testkit::RunningProcess installer;
  ASSERT_TRUE(testkit::StartProcess(L"\"" + copy + L"\"", installer));

  ASSERT_NE(testkit::WaitForProcessWindow(installer, kStampRefusedCaption, 20000), nullptr) << "no error box";
  const testkit::ProcessWindows windows = testkit::FindProcessWindows(installer.id, kStampRefusedCaption);
  ASSERT_NE(windows.found, nullptr);
  EXPECT_EQ(windows.visible, 1) << "the error box is the only window";
  EXPECT_TRUE(HasChildWithText(windows.found, text));
  EXPECT_EQ(::GetWindow(windows.found, GW_OWNER), nullptr);

  ::PostMessageW(windows.found, WM_COMMAND, IDOK, 0);
  DWORD exitCode = 1;
  ASSERT_TRUE(testkit::WaitForExit(installer, 10000, exitCode)) << "the installer did not end";
  EXPECT_EQ(exitCode, static_cast<DWORD>(SetupExitCode::kStampRefused));
}

// Waits for the visible window captioned `caption` of a started copy.
HWND WaitForWizard(const testkit::RunningProcess& installer, const wchar_t* caption) {
  return testkit::WaitForProcessWindow(installer, caption, 30000);
}

// Closes a copy's wizard (nothing is started) and waits for the copy to end;
// a copy that does not end is killed and the answer is false. Closed before
// the install's end, the copy ends as cancelled.
[[nodiscard]] bool CloseAndWait(const testkit::RunningProcess& installer, HWND wizard) {
  if (wizard) ::PostMessageW(wizard, WM_COMMAND, IDCANCEL, 0);
  DWORD exitCode = 1;
  const bool ended = testkit::WaitForExit(installer, 30000, exitCode);
  if (!ended) ::TerminateProcess(installer.process.get(), 1);
  EXPECT_TRUE(!ended || exitCode == static_cast<DWORD>(SetupExitCode::kCancelled)) << exitCode;
  return ended;
}

TEST_F(StartupTest, ShortStampShowsTheErrorBoxAndNothingElse) {
  ExpectTheErrorBoxAlone(StampedCopy(L"12_3_Virarovoz_Virarovoz Companion"));
  EXPECT_FALSE(testkit::FolderExists(BoxTemp())) << "nothing may be created";
  EXPECT_EQ(m_server.ConnectionCount(), 0u) << "nothing may be downloaded";
}

// The build itself, never stamped, tells its publisher to stamp it, not that
// the download was damaged; a copy whose stamp is only blanks is unstamped too.
TEST_F(StartupTest, TheUnstampedBuildSaysItNeedsAStamp) {
  const std::wstring build = m_folder / L"TrellanSetup.exe";
  ASSERT_TRUE(::CopyFileW((testkit::BinFolder() + L"TrellanSetup.exe").c_str(), build.c_str(), FALSE));
  ExpectTheErrorBoxAlone(build, kUnstampedBuildText);
  ExpectTheErrorBoxAlone(StampedCopy(L"  ", L"Blank.exe"), kUnstampedBuildText);
  EXPECT_FALSE(testkit::FolderExists(BoxTemp())) << "nothing may be created";
}

// The stamp is judged before the family's lock: a refused copy shows its box
// even while another copy runs, and leaves that copy's wizard alone.
TEST_F(StartupTest, ShortStampShowsTheErrorBoxWhileAnotherCopyRuns) {
  testkit::RunningProcess running;
  ASSERT_TRUE(testkit::StartProcess(L"\"" + StampedCopy(L"12_3_Virarovoz_Virarovoz Companion_QmComp.exe") + L"\"",
                                    running));
  const EndsWithTheTest ends(running);
  const HWND wizard = WaitForWizard(running, L"安装 Virarovoz Companion");
  ASSERT_NE(wizard, nullptr) << "no wizard";

  ExpectTheErrorBoxAlone(StampedCopy(L"12_3_Virarovoz_Virarovoz Companion", L"Refused.exe"));
  EXPECT_EQ(m_server.RequestCount(kToolListPath), 1u) << "only the running copy asked";
  EXPECT_EQ(::WaitForSingleObject(running.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(::IsWindowVisible(wizard));
  EXPECT_TRUE(CloseAndWait(running, wizard));
}

// A window of the test program that takes the foreground, so that the
// wizard's activation by a second copy shows.
class ForegroundWindow {
 public:
  ForegroundWindow()
      : m_window(::CreateWindowExW(0, L"STATIC", L"Elsewhere", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                                  nullptr, nullptr, nullptr, nullptr)) {}
  ~ForegroundWindow() {
    if (m_window) ::DestroyWindow(m_window);
  }
  ForegroundWindow(const ForegroundWindow&) = delete;
  ForegroundWindow& operator=(const ForegroundWindow&) = delete;
  [[nodiscard]] bool Take() const { return m_window && ::SetForegroundWindow(m_window) && ::GetForegroundWindow() == m_window; }

 private:
  HWND m_window;
};

// A second copy, of the same product or of another product of the family,
// finds the running copy's wizard, restores and activates it, and ends with
// the another-copy code without asking the server for anything. The running copy goes on.
TEST_F(StartupTest, SecondCopyBringsTheRunningWizardToTheFrontAndEnds) {
  const std::wstring first = StampedCopy(L"12_3_Virarovoz_Virarovoz Companion_QmComp.exe");
  const struct {
    const wchar_t* what;
    std::wstring copy;
    const wchar_t* logKey;
  } seconds[] = {
      // The running copy holds this log open: the later copy appends to it all the same.
      {L"the same product", first, L"12_3"},
      {L"another product", StampedCopy(L"12_4_Virarovoz_Virarovoz Maps_QmMaps.exe", L"Other.exe"), L"12_4"},
  };
  testkit::RunningProcess running;
  ASSERT_TRUE(testkit::StartProcess(L"\"" + first + L"\"", running));
  const EndsWithTheTest ends(running);
  const HWND wizard = WaitForWizard(running, L"安装 Virarovoz Companion");
  ASSERT_NE(wizard, nullptr) << "no wizard";
  EXPECT_EQ(m_server.RequestCount(kToolListPath), 1u);

  ForegroundWindow elsewhere;
  for (const auto& [what, second, logKey] : seconds) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(what)));
    const std::wstring log = InstallLogPath(logKey);
    const size_t logBefore = testkit::ReadFileBytes(log).size();
    ::ShowWindow(wizard, SW_MINIMIZE);
    ASSERT_TRUE(::IsIconic(wizard));
    ASSERT_TRUE(elsewhere.Take()) << "the test window must hold the foreground first";

    testkit::RunningProcess later;
    ASSERT_TRUE(testkit::StartProcess(L"\"" + second + L"\"", later));
    DWORD exitCode = 1;
    const bool ended = testkit::WaitForExit(later, 30000, exitCode);
    if (!ended) ::TerminateProcess(later.process.get(), 1);
    ASSERT_TRUE(ended) << "the second copy did not end";
    EXPECT_EQ(exitCode, static_cast<DWORD>(SetupExitCode::kAnotherCopy));
    EXPECT_FALSE(::IsIconic(wizard)) << "restored";
    EXPECT_TRUE(::IsWindowVisible(wizard));
    EXPECT_EQ(::GetForegroundWindow(), wizard) << "activated";
    EXPECT_EQ(m_server.RequestCount(kToolListPath), 1u) << "the second copy asks the server nothing";
    EXPECT_EQ(::WaitForSingleObject(running.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the running copy goes on";
    const std::string added = testkit::ReadFileBytes(log).substr(logBefore);
    EXPECT_NE(added.find("\tHandover: another copy of the installer runs (Global\\Kavomi.Trellan.Setup); this copy "
                         "ends without installing: its wizard was brought to the front\r\n"),
              std::string::npos)
        << "the later copy's log says it handed over:\n"
        << added;
    EXPECT_EQ(added.find("\tTool list"), std::string::npos) << "and nothing of an install";
  }
  EXPECT_TRUE(CloseAndWait(running, wizard));
}

// Accepted stamps create the install context: its temporary folder exists
// and the tool list is asked for before anything is shown. The wizard then
// shows (captioned with the tool name) and is closed.
TEST_F(StartupTest, AcceptedStampsCreateTheContext) {
  const std::pair<const wchar_t*, const wchar_t*> stamps[] = {
      {L"12_3_Virarovoz_Virarovoz Companion_QmComp.exe", L"安装 Virarovoz Companion"},
      {L" 12_3_Virarovoz_Virarovoz Companion_QmComp.exe ", L"安装 Virarovoz Companion"},
      {L"12_3__Virarovoz Companion_QmComp.exe", L"安装 Virarovoz Companion"},
      {L"12_3_a_b_c_d_e_f_g", L"安装 b"},
  };
  for (const auto& [stamp, caption] : stamps) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(stamp)));
    testkit::RemoveTree(BoxTemp());
    const size_t asked = m_server.RequestCount(kToolListPath);
    testkit::RunningProcess installer;
    ASSERT_TRUE(testkit::StartProcess(L"\"" + StampedCopy(stamp) + L"\"", installer));
    const HWND wizard = WaitForWizard(installer, caption);
    EXPECT_NE(wizard, nullptr) << "no wizard";
    EXPECT_TRUE(testkit::FolderExists(BoxTemp())) << "made before the wizard shows";
    EXPECT_GT(m_server.RequestCount(kToolListPath), asked) << "the tool list is asked for before the wizard shows";
    ASSERT_TRUE(CloseAndWait(installer, wizard));
    EXPECT_TRUE(testkit::FolderExists(BoxTemp()));
    EXPECT_TRUE(testkit::FindProcessWindows(installer.id, kStampRefusedCaption).found == nullptr);
  }
  EXPECT_GE(m_server.RequestCount(kToolListPath), std::size(stamps)) << "each run asks for the tool list";
}

// A server that takes the tool list request and never answers delays the
// wizard only by the fetch's bound: the list counts as missing, the wizard
// shows, and the process still ends cleanly while the abandoned fetch waits.
TEST_F(StartupTest, ASilentServerDelaysTheWizardOnlyByTheFetchBound) {
  testkit::HttpRoute silent;
  silent.faults.assign(4, {testkit::HttpFault::Kind::kNoAnswer});
  m_server.Route(kToolListPath, silent);
  testkit::RunningProcess installer;
  ASSERT_TRUE(testkit::StartProcess(L"\"" + StampedCopy(L"12_3_Virarovoz_Virarovoz Companion_QmComp.exe") + L"\"",
                                    installer));
  const HWND wizard = testkit::WaitForProcessWindow(installer, L"安装 Virarovoz Companion", 40000);
  ASSERT_NE(wizard, nullptr) << "no wizard: the fetch is not bounded";
  EXPECT_EQ(m_server.RequestCount(kToolListPath), 1u);
  EXPECT_FALSE(testkit::FileExists(GetSpecialFolder(kCsidlCommonAppData) + L"\\LocalToolList.dat"));

  ::PostMessageW(wizard, WM_COMMAND, IDCANCEL, 0);
  DWORD exitCode = 1;
  const bool ended = testkit::WaitForExit(installer, 30000, exitCode);
  if (!ended) ::TerminateProcess(installer.process.get(), 1);
  ASSERT_TRUE(ended) << "the abandoned fetch keeps the process";
  EXPECT_EQ(exitCode, static_cast<DWORD>(SetupExitCode::kCancelled)) << "closed before the end";
}

}  // namespace
}  // namespace trellan
