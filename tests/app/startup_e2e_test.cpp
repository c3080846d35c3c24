// Runs stamped copies of the installer as processes of their own.
#include <gtest/gtest.h>
#include <windows.h>

#include "app/fennowright_app.h"
#include "app/setup_exit_code.h"
#include "app/single_instance.h"
#include "app/system_ops.h"
#include "install/failure_text.h"
#include "install/page3.h"
#include "installer_copy_fixture.h"
#include "res/resource.h"
#include "testkit/wait.h"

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

// The visible message box the wizard's thread shows over it (the close
// confirmation), or null.
HWND ConfirmationBoxOf(HWND wizard) {
  struct Search {
    HWND wizard;
    HWND found;
  } search{wizard, nullptr};
  ::EnumThreadWindows(
      ::GetWindowThreadProcessId(wizard, nullptr),
      [](HWND window, LPARAM context) -> BOOL {
        auto* state = reinterpret_cast<Search*>(context);
        wchar_t className[16] = {};
        (void)::GetClassNameW(window, className, 16);
        if (window == state->wizard || !::IsWindowVisible(window) || std::wstring(className) != L"#32770") return TRUE;
        state->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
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
  const std::wstring firstLog = InstallLogPath(L"12_3");
  const size_t firstLogAtStart = testkit::ReadFileBytes(firstLog).size();
  testkit::RunningProcess running;
  ASSERT_TRUE(testkit::StartProcess(L"\"" + first + L"\"", running));
  const EndsWithTheTest ends(running);
  const HWND wizard = WaitForWizard(running, L"安装 Virarovoz Companion");
  ASSERT_NE(wizard, nullptr) << "no wizard";
  // The running copy asks for the list in the background, beside its wizard,
  // and logs it (in the log the same product's later copy appends to).
  EXPECT_TRUE(testkit::WaitUntil([&] { return m_server.RequestCount(kToolListPath) == 1; }, 15000));
  EXPECT_TRUE(testkit::WaitUntil([&] {
    return testkit::ReadFileBytes(firstLog).find("\tTool list signature", firstLogAtStart) != std::string::npos;
  }));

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

// Can hold a copy's user-interface thread (the thread of `window`) still, so
// that the copy stays where it is: its wizard closing, the family's lock
// still held. Released at the latest on destruction.
class HeldThread {
 public:
  explicit HeldThread(HWND window)
      : m_thread(::OpenThread(THREAD_SUSPEND_RESUME, FALSE, ::GetWindowThreadProcessId(window, nullptr))) {}
  ~HeldThread() { Release(); }
  HeldThread(const HeldThread&) = delete;
  HeldThread& operator=(const HeldThread&) = delete;
  [[nodiscard]] bool Hold() {
    m_held = m_thread && ::SuspendThread(m_thread.get()) != static_cast<DWORD>(-1);
    return m_held;
  }
  void Release() {
    if (m_held) (void)::ResumeThread(m_thread.get());  // the count it answers says nothing here
    m_held = false;
  }

 private:
  UniqueHandleKernel m_thread;
  bool m_held = false;
};

// A user closes a failed install and starts the installer again at once,
// before the first process has ended: the new copy does not hand over to the
// wizard that is going away (and end with nothing shown); it waits for the
// first copy to end and shows its own wizard.
TEST_F(StartupTest, ACopyStartedWhileTheWizardClosesShowsItsOwnWizard) {
  const wchar_t caption[] = L"安装 Virarovoz Companion";
  const std::wstring copy = StampedCopy(L"12_3_Virarovoz_Virarovoz Companion_QmComp.exe");
  testkit::RunningProcess first;
  ASSERT_TRUE(testkit::StartProcess(L"\"" + copy + L"\"", first));
  const EndsWithTheTest endsFirst(first);
  const HWND wizard = WaitForWizard(first, caption);
  ASSERT_NE(wizard, nullptr) << "no wizard";
  // Next on the notice page: the core package is not on the server (404), so the install fails.
  const HWND next = ::GetDlgItem(wizard, IDC_WIZARD_NEXT);
  ASSERT_NE(next, nullptr);
  ::PostMessageW(wizard, WM_COMMAND, MAKEWPARAM(IDC_WIZARD_NEXT, BN_CLICKED), reinterpret_cast<LPARAM>(next));
  ASSERT_TRUE(testkit::WaitUntil([&] { return HasChildWithText(wizard, kDownloadFailedText); }))
      << "the install did not fail";

  const std::wstring log = InstallLogPath(L"12_3");
  // Close, handled before the return; the first copy is then held where it
  // is, its wizard closing and the family's lock held.
  HeldThread held(wizard);
  ::SendMessageW(wizard, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(held.Hold()) << "the first copy ended too soon to be held";
  const size_t logBefore = testkit::ReadFileBytes(log).size();

  testkit::RunningProcess second;
  ASSERT_TRUE(testkit::StartProcess(L"\"" + copy + L"\"", second));
  const EndsWithTheTest endsSecond(second);
  ::Sleep(2000);
  EXPECT_EQ(::WaitForSingleObject(second.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the new copy handed over to the closing wizard and ended";
  EXPECT_EQ(testkit::FindProcessWindows(second.id, caption).found, nullptr) << "it waits for the first copy first";

  held.Release();
  DWORD exitCode = 1;
  EXPECT_TRUE(testkit::WaitForExit(first, 30000, exitCode)) << "the first copy did not end";
  const HWND own = WaitForWizard(second, caption);
  ASSERT_NE(own, nullptr) << "the new copy showed nothing";
  const std::string added = testkit::ReadFileBytes(log).substr(logBefore);
  EXPECT_NE(added.find("\tHandover: another copy of the installer ran (Global\\Kavomi.Trellan.Setup); this copy "
                       "waited "),
            std::string::npos)
      << "the new copy's log says it waited:\n"
      << added;
  EXPECT_TRUE(CloseAndWait(second, own));
}

// A copy that finds another copy holding the family's lock with no wizard to
// bring forward, where that copy does not end within the wait, says so in a
// box and ends without installing.
TEST_F(StartupTest, ACopyThatWaitsInVainSaysAnotherInstallerRuns) {
  const wchar_t caption[] = L"安装 Virarovoz Companion";
  const std::wstring copy = StampedCopy(L"12_3_Virarovoz_Virarovoz Companion_QmComp.exe");
  const std::wstring log = InstallLogPath(L"12_3");
  const size_t logAtStart = testkit::ReadFileBytes(log).size();
  testkit::RunningProcess first;
  ASSERT_TRUE(testkit::StartProcess(L"\"" + copy + L"\"", first));
  const EndsWithTheTest endsFirst(first);
  const HWND wizard = WaitForWizard(first, caption);
  ASSERT_NE(wizard, nullptr) << "no wizard";
  // The first copy's background fetch writes to the same log: its lines come first.
  ASSERT_TRUE(testkit::WaitUntil([&] {
    return testkit::ReadFileBytes(log).find("\tTool list signature", logAtStart) != std::string::npos;
  }));
  HeldThread held(wizard);
  ::SendMessageW(wizard, WM_COMMAND, IDCANCEL, 0);  // closing, then held with the lock
  ASSERT_TRUE(held.Hold()) << "the first copy ended too soon to be held";
  const size_t logBefore = testkit::ReadFileBytes(log).size();

  testkit::RunningProcess second;
  ASSERT_TRUE(testkit::StartProcess(L"\"" + copy + L"\"", second));
  const EndsWithTheTest endsSecond(second);
  const HWND box = testkit::WaitForProcessWindow(second, kAnotherInstallerRunsCaption, kFamilyWaitMilliseconds + 30000);
  ASSERT_NE(box, nullptr) << "no box";
  EXPECT_TRUE(HasChildWithText(box, kAnotherInstallerRunsText));
  EXPECT_EQ(testkit::FindProcessWindows(second.id, caption).found, nullptr) << "and no wizard";
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  DWORD exitCode = 1;
  ASSERT_TRUE(testkit::WaitForExit(second, 10000, exitCode)) << "the copy did not end after the box";
  EXPECT_EQ(exitCode, static_cast<DWORD>(SetupExitCode::kAnotherCopy));
  const std::string added = testkit::ReadFileBytes(log).substr(logBefore);
  EXPECT_NE(added.find("\tHandover: another copy of the installer runs (Global\\Kavomi.Trellan.Setup); this copy "
                       "ends without installing: no wizard of it appeared and it did not end within the wait\r\n"),
            std::string::npos)
      << added;
  EXPECT_EQ(added.find("\tTool list"), std::string::npos) << "and nothing of an install";

  held.Release();
  EXPECT_TRUE(testkit::WaitForExit(first, 30000, exitCode)) << "the first copy did not end";
}

// Accepted stamps create the install context: its temporary folder exists
// before anything is shown, and the tool list is asked for (in the
// background). The wizard shows (captioned with the tool name) and is closed.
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
    EXPECT_TRUE(testkit::WaitUntil([&] { return m_server.RequestCount(kToolListPath) > asked; }, 15000))
        << "the tool list is asked for";
    ASSERT_TRUE(CloseAndWait(installer, wizard));
    EXPECT_TRUE(testkit::FolderExists(BoxTemp()));
    EXPECT_TRUE(testkit::FindProcessWindows(installer.id, kStampRefusedCaption).found == nullptr);
  }
  EXPECT_GE(m_server.RequestCount(kToolListPath), std::size(stamps)) << "each run asks for the tool list";
}

// Whether a copy's window answers a message within `milliseconds`.
bool Answers(HWND window, UINT milliseconds = 2000) {
  DWORD_PTR ignored = 0;
  return ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, milliseconds, &ignored) != 0;
}

// A server that takes every request and never answers (a captive portal, a
// broken middlebox) does not hold the wizard: it shows at once. Next waits
// for the list, answering all the while, then the install goes on as with no
// list (a plug-in): the progress page starts the core package's download.
// Close during that download ends the process at once, the abandoned fetch,
// the download worker and the system downloader's threads notwithstanding.
TEST_F(StartupTest, ASilentServerHoldsNeitherTheWizardNorTheEnd) {
  testkit::HttpRoute silent;
  silent.faults.assign(8, {testkit::HttpFault::Kind::kNoAnswer});
  m_server.Route(kToolListPath, silent);
  m_server.Route("/box/AllTrellan.zip", silent);
  const std::wstring copy = StampedCopy(L"12_3_Virarovoz_Virarovoz Companion_QmComp.exe");
  const std::wstring log = InstallLogPath(L"12_3");
  const size_t logBefore = testkit::ReadFileBytes(log).size();

  const ULONGLONG started = ::GetTickCount64();
  testkit::RunningProcess installer;
  ASSERT_TRUE(testkit::StartProcess(L"\"" + copy + L"\"", installer));
  const EndsWithTheTest ends(installer);
  const HWND wizard = testkit::WaitForProcessWindow(installer, L"安装 Virarovoz Companion", 40000);
  const ULONGLONG shown = ::GetTickCount64();
  ASSERT_NE(wizard, nullptr) << "no wizard";
  // The fetch's bound is 10 s; the wizard shows long before it (the
  // benchmark measures how long: bench/startup).
  EXPECT_LT(shown - started, 5000u) << "the wizard waited for the silent server";
  ASSERT_TRUE(testkit::WaitUntil([&] { return m_server.RequestCount(kToolListPath) == 1; }, 10000));

  const HWND next = ::GetDlgItem(wizard, IDC_WIZARD_NEXT);
  ASSERT_NE(next, nullptr);
  ::PostMessageW(wizard, WM_COMMAND, MAKEWPARAM(IDC_WIZARD_NEXT, BN_CLICKED), reinterpret_cast<LPARAM>(next));
  ASSERT_TRUE(testkit::WaitUntil([&] { return !::IsWindowEnabled(next); }, 5000)) << "Next does not show it waits";
  // While the list is on its way the progress page stays away and the
  // wizard answers.
  for (int probe = 0; probe < 5 && ::GetTickCount64() - started < 8000; ++probe) {
    EXPECT_TRUE(Answers(wizard, 500)) << "the waiting wizard does not answer";
    EXPECT_FALSE(HasChildWithText(wizard, kStatusCoreText)) << "the install started before the list";
    ::Sleep(300);
  }
  ASSERT_TRUE(testkit::WaitUntil([&] { return HasChildWithText(wizard, kStatusCoreText); }, 30000))
      << "the install did not go on after the list's bound";
  ASSERT_TRUE(testkit::WaitUntil([&] { return m_server.RequestCount("/box/AllTrellan.zip") >= 1; }, 10000))
      << "the core package is not asked for";
  EXPECT_TRUE(Answers(wizard, 500)) << "the downloading wizard does not answer";
  EXPECT_EQ(m_server.RequestCount(kToolListPath), 1u);
  EXPECT_FALSE(testkit::FileExists(GetSpecialFolder(kCsidlCommonAppData) + L"\\LocalToolList.dat"));

  ::PostMessageW(wizard, WM_COMMAND, IDCANCEL, 0);
  // Close during the download asks first; the user answers Yes.
  HWND confirm = nullptr;
  ASSERT_TRUE(testkit::WaitUntil([&] { return (confirm = ConfirmationBoxOf(wizard)) != nullptr; }, 10000))
      << "Close during the install does not ask";
  ::PostMessageW(confirm, WM_COMMAND, IDYES, 0);
  ASSERT_TRUE(testkit::WaitUntil([&] { return !::IsWindow(wizard) || !::IsWindowVisible(wizard); }, 10000));
  DWORD exitCode = 1;
  EXPECT_TRUE(testkit::WaitForExit(installer, 3000, exitCode)) << "something keeps the process after Close";
  EXPECT_EQ(exitCode, static_cast<DWORD>(SetupExitCode::kCancelled)) << "closed before the end";

  const std::string added = testkit::ReadFileBytes(log).substr(logBefore);
  EXPECT_NE(added.find("LocalToolList.dat: not downloaded, "), std::string::npos) << added;
  EXPECT_NE(added.find("12_3 installs as a plug-in because the tool list failed (not downloaded, "), std::string::npos)
      << "the install went on as with no list:\n"
      << added;
  EXPECT_NE(added.find("\tClose after "), std::string::npos) << "the log's last line is whole:\n" << added;
}

}  // namespace
}  // namespace trellan
