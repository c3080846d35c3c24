// Runs stamped copies of the installer as processes of their own.
#include <gtest/gtest.h>
#include <windows.h>

#include "app/fennowright_app.h"
#include "app/system_ops.h"
#include "stamp_copy.h"
#include "testkit/http_test_server.h"
#include "testkit/process.h"
#include "testkit/temp_folder.h"

namespace trellan {
namespace {

using testkit::TempFolder;

// The tool list's path on the distribution server.
constexpr char kToolListPath[] = "/box/BoxConfig/LocalToolList.dat";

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

std::wstring BoxTemp() { return GetSpecialFolder(kCsidlCommonAppData) + L"\\boxtemp"; }

class StartupTest : public testing::Test {
 protected:
  void SetUp() override { testkit::RemoveTree(BoxTemp()); }
  void TearDown() override { testkit::RemoveTree(BoxTemp()); }

  std::wstring StampedCopy(const std::wstring& stamp) {
    const std::wstring copy = folder_ / L"Setup.exe";
    const stamp::StampResult result =
        stamp::StampCopy({testkit::BinFolder() + L"TrellanSetup.exe", copy, stamp, server_.BaseUrl(), true});
    EXPECT_TRUE(result.ok) << testing::PrintToString(result.message);
    return copy;
  }

  TempFolder folder_;
  testkit::HttpTestServer server_;  // answers 404 to every request; it only counts them
};

TEST_F(StartupTest, ShortStampShowsTheErrorBoxAndNothingElse) {
  testkit::RunningProcess installer;
  ASSERT_TRUE(testkit::StartProcess(L"\"" + StampedCopy(L"12_3_Virarovoz_Virarovoz Companion") + L"\"", installer));

  ASSERT_NE(testkit::WaitForProcessWindow(installer, kStampRefusedCaption, 20000), nullptr) << "no error box";
  const testkit::ProcessWindows windows = testkit::FindProcessWindows(installer.id, kStampRefusedCaption);
  ASSERT_NE(windows.found, nullptr);
  EXPECT_EQ(windows.visible, 1) << "the error box is the only window";
  EXPECT_TRUE(HasChildWithText(windows.found, kStampRefusedText));
  EXPECT_EQ(::GetWindow(windows.found, GW_OWNER), nullptr);

  ::PostMessageW(windows.found, WM_COMMAND, IDOK, 0);
  DWORD exitCode = 1;
  ASSERT_TRUE(testkit::WaitForExit(installer, 10000, exitCode)) << "the installer did not end";
  EXPECT_EQ(exitCode, 0u);
  EXPECT_FALSE(testkit::FolderExists(BoxTemp())) << "nothing may be created";
  EXPECT_EQ(server_.ConnectionCount(), 0u) << "nothing may be downloaded";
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
    const size_t asked = server_.RequestCount(kToolListPath);
    testkit::RunningProcess installer;
    ASSERT_TRUE(testkit::StartProcess(L"\"" + StampedCopy(stamp) + L"\"", installer));
    const HWND wizard = testkit::WaitForProcessWindow(installer, caption, 30000);
    EXPECT_NE(wizard, nullptr) << "no wizard";
    EXPECT_TRUE(testkit::FolderExists(BoxTemp())) << "made before the wizard shows";
    EXPECT_GT(server_.RequestCount(kToolListPath), asked) << "the tool list is asked for before the wizard shows";
    if (wizard) ::PostMessageW(wizard, WM_COMMAND, IDCANCEL, 0);  // Close: nothing is started
    DWORD exitCode = 1;
    const bool ended = testkit::WaitForExit(installer, 30000, exitCode);
    if (!ended) ::TerminateProcess(installer.process.get(), 1);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(testkit::FolderExists(BoxTemp()));
    EXPECT_TRUE(testkit::FindProcessWindows(installer.id, kStampRefusedCaption).found == nullptr);
  }
  EXPECT_GE(server_.RequestCount(kToolListPath), std::size(stamps)) << "each run asks for the tool list";
}

// A server that takes the tool list request and never answers delays the
// wizard only by the fetch's bound: the list counts as missing, the wizard
// shows, and the process still ends cleanly while the abandoned fetch waits.
TEST_F(StartupTest, ASilentServerDelaysTheWizardOnlyByTheFetchBound) {
  testkit::HttpRoute silent;
  silent.faults.assign(4, {testkit::HttpFault::Kind::kNoAnswer});
  server_.Route(kToolListPath, silent);
  testkit::RunningProcess installer;
  ASSERT_TRUE(testkit::StartProcess(L"\"" + StampedCopy(L"12_3_Virarovoz_Virarovoz Companion_QmComp.exe") + L"\"",
                                    installer));
  const HWND wizard = testkit::WaitForProcessWindow(installer, L"安装 Virarovoz Companion", 40000);
  ASSERT_NE(wizard, nullptr) << "no wizard: the fetch is not bounded";
  EXPECT_EQ(server_.RequestCount(kToolListPath), 1u);
  EXPECT_FALSE(testkit::FileExists(GetSpecialFolder(kCsidlCommonAppData) + L"\\LocalToolList.dat"));

  ::PostMessageW(wizard, WM_COMMAND, IDCANCEL, 0);
  DWORD exitCode = 1;
  const bool ended = testkit::WaitForExit(installer, 30000, exitCode);
  if (!ended) ::TerminateProcess(installer.process.get(), 1);
  ASSERT_TRUE(ended) << "the abandoned fetch keeps the process";
  EXPECT_EQ(exitCode, 0u);
}

}  // namespace
}  // namespace trellan
