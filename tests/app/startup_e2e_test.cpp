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

struct WindowSearch {
  DWORD processId;
  const wchar_t* caption;
  HWND found = nullptr;
  int visibleWindows = 0;
};

// Visible top-level windows of the process; `found` gets the one with the caption.
WindowSearch FindProcessWindows(DWORD processId, const wchar_t* caption) {
  WindowSearch search{processId, caption};
  ::EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto& s = *reinterpret_cast<WindowSearch*>(param);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner != s.processId || !::IsWindowVisible(window)) return TRUE;
        ++s.visibleWindows;
        wchar_t text[256] = {};
        ::GetWindowTextW(window, text, 256);
        if (std::wstring(text) == s.caption) s.found = window;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search;
}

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

  WindowSearch windows{};
  for (int i = 0; i < 200 && !windows.found; ++i) {
    ::Sleep(100);
    windows = FindProcessWindows(installer.id, kStampRefusedCaption);
  }
  ASSERT_NE(windows.found, nullptr) << "no error box";
  EXPECT_EQ(windows.visibleWindows, 1) << "the error box is the only window";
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
    WindowSearch wizard{};
    for (int i = 0; i < 300 && !wizard.found; ++i) {
      ::Sleep(100);
      wizard = FindProcessWindows(installer.id, caption);
    }
    EXPECT_NE(wizard.found, nullptr) << "no wizard";
    EXPECT_TRUE(testkit::FolderExists(BoxTemp())) << "made before the wizard shows";
    EXPECT_GT(server_.RequestCount(kToolListPath), asked) << "the tool list is asked for before the wizard shows";
    if (wizard.found) ::PostMessageW(wizard.found, WM_COMMAND, IDCANCEL, 0);  // Close: nothing is started
    DWORD exitCode = 1;
    const bool ended = testkit::WaitForExit(installer, 30000, exitCode);
    if (!ended) ::TerminateProcess(installer.process.get(), 1);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(testkit::FolderExists(BoxTemp()));
    EXPECT_TRUE(FindProcessWindows(installer.id, kStampRefusedCaption).found == nullptr);
  }
  EXPECT_GE(server_.RequestCount(kToolListPath), std::size(stamps)) << "each run asks for the tool list";
}

}  // namespace
}  // namespace trellan
