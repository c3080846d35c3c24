// Whole unattended installs (/S) of stamped copies through the loopback test
// server: the exit code of each outcome, no window at any time, and what is
// left in the install folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>

#include "app/release_floor.h"
#include "app/setup_exit_code.h"
#include "app/setup_switches.h"
#include "app/unattended_run.h"
#include "installer_copy_fixture.h"
#include "testkit/signing_fixtures.h"

namespace trellan {
namespace {

using e2e::BoxTemp;
using e2e::EndsWithTheTest;
using e2e::InstallLogPath;
using e2e::kToolListPath;

constexpr wchar_t kStamp[] = L"12_3_Virarovoz_Virarovoz Companion_QmComp.exe";
constexpr char kCorePath[] = "/box/AllTrellan.zip";
constexpr char kToolPath[] = "/box/ToolList/12_3.zip";

// How a copy's unattended run ended.
struct SilentRun {
  bool ended = false;
  DWORD exitCode = 0;
  int mostWindowsShown = 0;  // visible top-level windows seen at any poll
};

// Runs `commandLine` and watches its windows until it ends (killed after 120 s).
SilentRun RunSilently(const std::wstring& commandLine) {
  SilentRun run;
  testkit::RunningProcess installer;
  if (!testkit::StartProcess(commandLine, installer)) return run;
  const EndsWithTheTest ends(installer);
  for (int waited = 0; waited < 120000; waited += 50) {
    run.mostWindowsShown =
        std::max(run.mostWindowsShown, testkit::FindProcessWindows(installer.id, L"").visible);
    if (testkit::WaitForExit(installer, 50, run.exitCode)) {
      run.ended = true;
      break;
    }
  }
  return run;
}

// What a case serves and how its copy is made.
enum class Serving {
  kSignedPackages,      // both packages under a signed release manifest
  kNothing,             // every request answers 404
  kWrongCorePackage,    // the tool package, signed too, at the core package's path
};

struct UnattendedCase {
  const char* name;
  const wchar_t* stamp;
  bool withKey;  // the copy checks packages with the publisher's key
  Serving serving;
  const wchar_t* switches;  // after /S; "/D=<base>" is appended
  SetupExitCode code;
  bool clientInstalled;  // the product folder holds the client program afterwards
};

const UnattendedCase kCases[] = {
    {"Installed", kStamp, true, Serving::kSignedPackages, L"/AUTORUN=0", SetupExitCode::kInstalled, true},
    // A four-field stamp: no box, nothing fetched, its code.
    {"StampRefused", L"12_3_Virarovoz_Virarovoz Companion", true, Serving::kSignedPackages, L"",
     SetupExitCode::kStampRefused, false},
    {"NetworkFailure", kStamp, false, Serving::kNothing, L"/AUTORUN=0", SetupExitCode::kNetwork, false},
    {"SignatureFailure", kStamp, true, Serving::kWrongCorePackage, L"/AUTORUN=0", SetupExitCode::kSignature,
     false},
    // A bad switch value: nothing is shown, fetched or written.
    {"BadSwitch", kStamp, true, Serving::kSignedPackages, L"/AUTORUN=2", SetupExitCode::kBadCommandLine, false},
};

class UnattendedInstall : public e2e::InstallerCopyTest, public testing::WithParamInterface<UnattendedCase> {
 protected:
  // The copy runs in a process of its own and records the release it accepts
  // under the installer's own key; each case starts and ends without one.
  // The manifest lists the tool list, which the server does not have.
  void SetUp() override {
    e2e::InstallerCopyTest::SetUp();
    ForgetAcceptedRelease();
  }
  void TearDown() override {
    ForgetAcceptedRelease();
    e2e::InstallerCopyTest::TearDown();
  }
  static void ForgetAcceptedRelease() {
    for (const REGSAM view : {REGSAM{KEY_WOW64_64KEY}, REGSAM{KEY_WOW64_32KEY}})
      (void)::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kInstallerKeyPath, view, 0);  // absent: nothing to forget
  }
  void ServeRelease() {
    using testkit::SigningFixtureBytes;
    m_server.Serve("/box/BoxConfig/Release.txt", SigningFixtureBytes(L"release-42.txt"));
    m_server.Serve("/box/BoxConfig/Release.txt.sig", SigningFixtureBytes(L"release-42.txt.sig"));
  }
  void Serve(Serving serving) {
    using testkit::SigningFixtureBytes;
    switch (serving) {
      case Serving::kSignedPackages:
        ServeRelease();
        m_server.Serve(kCorePath, SigningFixtureBytes(L"AllTrellan.zip"));
        m_server.Serve(kToolPath, SigningFixtureBytes(L"12_3.zip"));
        break;
      case Serving::kNothing:
        break;
      case Serving::kWrongCorePackage:
        ServeRelease();
        m_server.Serve(kCorePath, SigningFixtureBytes(L"12_3.zip"));
        break;
    }
  }
};

TEST_P(UnattendedInstall, EndsWithItsCodeWithoutAnyWindow) {
  const UnattendedCase& c = GetParam();
  Serve(c.serving);
  const std::wstring copy =
      StampedCopy(c.stamp, L"Setup.exe",
                  c.withKey ? std::optional<std::wstring>(testkit::SigningFixture(L"publisher.pem")) : std::nullopt);
  // A base folder with blanks, given as NSIS takes it: last, unquoted.
  const std::wstring base = m_folder / L"My Games\\";
  const std::wstring log = InstallLogPath(L"12_3");
  const size_t logBefore = testkit::ReadFileBytes(log).size();

  const SilentRun run = RunSilently(L"\"" + copy + L"\" /S " + c.switches + L" /D=" + base);
  ASSERT_TRUE(run.ended) << "the unattended run did not end";
  EXPECT_EQ(run.exitCode, static_cast<DWORD>(c.code));
  EXPECT_EQ(run.mostWindowsShown, 0) << "no window, not even an error box";
  EXPECT_EQ(testkit::FileExists(base + L"Zorvex\\Vornecast.exe"), c.clientInstalled);
  EXPECT_EQ(testkit::FileExists(base + L"Zorvex\\Uninstall.exe"), c.clientInstalled);

  const std::string logAfter = testkit::ReadFileBytes(log);
  const std::string added = logAfter.substr(std::min(logBefore, logAfter.size()));
  if (c.code == SetupExitCode::kStampRefused || c.code == SetupExitCode::kBadCommandLine) {
    EXPECT_EQ(m_server.ConnectionCount(), 0u) << "nothing may be downloaded";
    EXPECT_FALSE(testkit::FolderExists(BoxTemp())) << "nothing may be created";
    return;
  }
  // The same log as the wizard's, ended with the code.
  EXPECT_EQ(m_server.RequestCount(kToolListPath), 1u);
  EXPECT_NE(added.find("\tMode: fresh install"), std::string::npos) << added;
  EXPECT_NE(added.find("exit code " + std::to_string(static_cast<int>(c.code)) + "\r\n"), std::string::npos)
      << added;
  EXPECT_EQ(added.find("Install complete") != std::string::npos, c.code == SetupExitCode::kInstalled) << added;
}

INSTANTIATE_TEST_SUITE_P(Table, UnattendedInstall, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<UnattendedCase>& info) {
                           return std::string(info.param.name);
                         });

// A folder the wizard's folder page would refuse fails with its code before
// anything is downloaded; so does another copy that runs.
using UnattendedRefusal = e2e::InstallerCopyTest;

TEST_F(UnattendedRefusal, AFolderTheFolderPageRefusesOrAnotherCopyEndsBeforeAnyDownload) {
  const std::wstring copy = StampedCopy(kStamp);
  const SilentRun relative = RunSilently(L"\"" + copy + L"\" /S /AUTORUN=0 /D=relative\\folder");
  ASSERT_TRUE(relative.ended);
  EXPECT_EQ(relative.exitCode, static_cast<DWORD>(SetupExitCode::kFolderRefused));
  EXPECT_EQ(relative.mostWindowsShown, 0);
  EXPECT_EQ(m_server.RequestCount("/box/AllTrellan.zip"), 0u);

  testkit::RunningProcess wizard;
  ASSERT_TRUE(testkit::StartProcess(L"\"" + copy + L"\"", wizard));
  const EndsWithTheTest ends(wizard);
  const HWND window = testkit::WaitForProcessWindow(wizard, L"安装 Virarovoz Companion", 30000);
  ASSERT_NE(window, nullptr) << "no wizard";
  const SilentRun second = RunSilently(L"\"" + copy + L"\" /S /D=" + (m_folder / L"x"));
  ASSERT_TRUE(second.ended);
  EXPECT_EQ(second.exitCode, static_cast<DWORD>(SetupExitCode::kAnotherCopy));
  EXPECT_EQ(second.mostWindowsShown, 0);
  EXPECT_TRUE(::IsWindowVisible(window)) << "the running wizard goes on";

  ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
  DWORD exitCode = 0;
  ASSERT_TRUE(testkit::WaitForExit(wizard, 30000, exitCode));
  EXPECT_EQ(exitCode, static_cast<DWORD>(SetupExitCode::kCancelled)) << "closed before the end";
}

// WM_CLOSE to the hidden window while the core package downloads: the run
// ends as cancelled, with nothing installed.
TEST_F(UnattendedRefusal, AnEndRequestCancelsTheRun) {
  testkit::HttpRoute stalled;
  stalled.body = std::string(1 << 20, 'x');
  stalled.faults = {{testkit::HttpFault::Kind::kStallAfter, 4096}};
  m_server.Route(kCorePath, stalled);
  const std::wstring base = m_folder / L"Games\\";
  testkit::RunningProcess installer;
  ASSERT_TRUE(testkit::StartProcess(L"\"" + StampedCopy(kStamp) + L"\" /S /D=" + base, installer));
  const EndsWithTheTest ends(installer);
  ASSERT_TRUE(m_server.WaitForRequests(2, 30000)) << "the tool list, then the core package";
  HWND host = nullptr;
  for (int waited = 0; !host && waited < 10000; waited += 50) {
    host = ::FindWindowW(kUnattendedWindowClass, nullptr);
    if (!host) ::Sleep(50);
  }
  ASSERT_NE(host, nullptr) << "no hidden window";
  EXPECT_FALSE(::IsWindowVisible(host));
  ::PostMessageW(host, WM_CLOSE, 0, 0);
  DWORD exitCode = 99;
  ASSERT_TRUE(testkit::WaitForExit(installer, 30000, exitCode)) << "the run did not end";
  EXPECT_EQ(exitCode, static_cast<DWORD>(SetupExitCode::kCancelled));
  EXPECT_FALSE(testkit::FileExists(base + L"Zorvex\\Vornecast.exe"));
}

// True when a child of `window` (the message box's text) contains `part`.
bool ChildTextContains(HWND window, const std::wstring& part) {
  std::pair<const std::wstring*, bool> search{&part, false};
  ::EnumChildWindows(
      window,
      [](HWND child, LPARAM param) -> BOOL {
        auto& s = *reinterpret_cast<std::pair<const std::wstring*, bool>*>(param);
        std::wstring text(4096, L'\0');
        text.resize(static_cast<size_t>(::GetWindowTextW(child, text.data(), static_cast<int>(text.size()))));
        s.second = text.find(*s.first) != std::wstring::npos;
        return !s.second;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.second;
}

// "/?" lists the switches in a message box and ends with 0; in the wizard's
// run a bad switch shows the same box, naming it, and ends with its code.
// Neither asks the server for anything.
TEST_F(UnattendedRefusal, TheSwitchesBoxListsTheSwitchesAndNamesABadOne) {
  const std::wstring copy = StampedCopy(kStamp);
  const struct {
    const wchar_t* arguments;
    const wchar_t* shown;
    SetupExitCode code;
  } table[] = {
      {L"/?", L"/AUTORUN=0|1", SetupExitCode::kInstalled},
      {L"/S /?", L"/START", SetupExitCode::kInstalled},
      {L"/AUTORUN=2", L": /AUTORUN=2", SetupExitCode::kBadCommandLine},
  };
  for (const auto& [arguments, shown, code] : table) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(arguments)));
    testkit::RunningProcess installer;
    ASSERT_TRUE(testkit::StartProcess(L"\"" + copy + L"\" " + arguments, installer));
    const EndsWithTheTest ends(installer);
    const HWND box = testkit::WaitForProcessWindow(installer, kSwitchesHelpCaption, 20000);
    ASSERT_NE(box, nullptr) << "no box";
    EXPECT_TRUE(ChildTextContains(box, shown));
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    DWORD exitCode = 99;
    ASSERT_TRUE(testkit::WaitForExit(installer, 10000, exitCode));
    EXPECT_EQ(exitCode, static_cast<DWORD>(code));
  }
  EXPECT_EQ(m_server.ConnectionCount(), 0u);
}

}  // namespace
}  // namespace trellan
