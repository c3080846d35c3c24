#pragma once
// The setting of the install tests: a loopback distribution server, the
// install context of product 12_3 ("Virarovoz Companion") with its base and
// temporary folders in a scratch folder, shell folders in the same scratch
// folder, and the stand-in client program (bin\demo-client.exe), which
// records each start in "launches.txt" beside itself. Everything is put back
// at the end: context, server address, scheduler settings, the registered
// install path and the autorun value.
#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/install_context.h"
#include "app/server_address.h"
#include "app/system_ops.h"
#include "install/shell_ops.h"
#include "net/down_schedule.h"
#include "res/resource.h"
#include "support/text_codec.h"
#include "support/unique_handle.h"
#include "testkit/http_test_server.h"
#include "testkit/process.h"
#include "testkit/scratch_install_key.h"
#include "testkit/temp_folder.h"
#include "testkit/ui_driver.h"
#include "testkit/wait.h"
#include "testkit/zip_builder.h"
#include "wizard_test_env.h"

namespace trellan::install_test {

using testkit::FileExists;
using testkit::FolderExists;
using testkit::ReadFileBytes;
using testkit::UiDriver;
using testkit::ZipItem;

inline constexpr char kCorePath[] = "/box/AllTrellan.zip";
inline constexpr char kToolPath[] = "/box/ToolList/12_3.zip";
inline constexpr wchar_t kLaunchRecord[] = L"launches.txt";

// B(ack) N(ext) F(inish) M(inimize) C(lose), each + shown or - hidden.
inline std::string Buttons(const UiDriver& driver) {
  std::string set;
  const std::pair<char, int> buttons[] = {{'B', IDC_WIZARD_BACK}, {'N', IDC_WIZARD_NEXT}, {'F', IDC_WIZARD_FINISH},
                                          {'M', IDC_WIZARD_MINIMIZE}, {'C', IDCANCEL}};
  for (const auto& [letter, id] : buttons) {
    set += letter;
    set += UiDriver::Visible(driver.Control(id)) ? '+' : '-';
  }
  return set;
}

inline int BarPosition(HWND bar) { return static_cast<int>(::SendMessageW(bar, PBM_GETPOS, 0, 0)); }

using testkit::WaitUntil;

// Waits until no stand-in client ("Vornecast.exe") runs any more, so that
// every start made so far has written its line.
inline void WaitForClientStandIns() {
  for (int round = 0; round < 100; ++round) {
    UniqueHandleKernel snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    bool anyLeft = false;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
      if (::lstrcmpiW(entry.szExeFile, L"Vornecast.exe") != 0) continue;
      UniqueHandleKernel process(::OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID));
      if (process && ::WaitForSingleObject(process.get(), 0) != WAIT_OBJECT_0) {
        anyLeft = true;
        (void)::WaitForSingleObject(process.get(), 10000);  // looked at again in the next round
      }
    }
    if (!anyLeft) return;
  }
  ADD_FAILURE() << "a stand-in client program does not end";
}

// The lines the stand-in client wrote: file name, arguments and working folder, tab-separated.
inline std::vector<std::string> LaunchLines(const std::wstring& productFolder) {
  WaitForClientStandIns();
  std::vector<std::string> lines;
  const std::string text = ReadFileBytes(productFolder + kLaunchRecord);
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 2;
  }
  return lines;
}

// One launch line as the stand-in writes it (UTF-8).
inline std::string LaunchLine(const std::string& arguments, const std::wstring& productFolder) {
  std::wstring folder = productFolder;
  if (!folder.empty() && folder.back() == L'\\') folder.pop_back();  // as GetCurrentDirectoryW gives it
  return "Vornecast.exe\t" + arguments + "\t" + WideToCodePage(folder, CP_UTF8);
}

class InstallFixture : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_server.listening());
    CInstallContext& context = CInstallContext::Instance();
    m_saved = context;

    wizard_test::ResetInstallContext();
    context.m_gameId = L"12";
    context.m_toolId = L"3";
    context.m_corePackageUrl = m_server.Url(kCorePath);
    context.m_localToolKeys.clear();
    context.SetBaseFolder(m_temp / L"kavomi\\");
    context.SetTempFolder(m_temp / L"boxtemp\\");
    SetServerBaseUrl(m_server.BaseUrl());
    for (const std::wstring& folder : {m_temp / L"boxtemp", m_folders.commonDesktop, m_folders.commonPrograms,
                                       m_folders.userDesktop})
      ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));

    m_client = ReadFileBytes(testkit::BinFolder() + L"demo-client.exe");
    ASSERT_GT(m_client.size(), 1000u) << "the stand-in client program is built with the tests";
  }

  void TearDown() override {
    m_driver.reset();  // ends a wizard that still runs
    WaitForClientStandIns();
    CInstallContext::Instance() = m_saved;
    wizard_test::ResetInstallContext();
    SetServerBaseUrl(L"http://127.0.0.1:9");
    wizard_test::DeleteScratchRunValue(L"Trellan");
  }

  std::wstring ProductFolder() const { return CInstallContext::Instance().GetProductFolder(); }
  std::wstring TempPath(const std::wstring& name) const { return m_temp / (L"boxtemp\\" + name); }

  // Zip bytes of `items`.
  std::string Zip(const std::vector<ZipItem>& items) {
    const std::wstring path = m_temp / L"package.zip";
    EXPECT_TRUE(testkit::WriteZip(path, items));
    std::string bytes = ReadFileBytes(path);
    ::DeleteFileW(path.c_str());
    return bytes;
  }
  std::string CorePackage() {
    return Zip({ZipItem("Vornecast.exe", m_client), ZipItem("Uninstall.exe", "MZ uninstaller"),
                ZipItem("client.cfg", "client=KavomiZorvex\r\n")});
  }
  std::string ToolPackage() {
    return Zip({ZipItem("12_3.txt", "Virarovoz Companion plug-in\r\n"), ZipItem("ToolData/data.bin", "tool data")});
  }

  // An earlier install: the product folder with the stand-in client, registered as installPath.
  void MakeExistingInstall() {
    ASSERT_TRUE(CreateFolderTree(ProductFolder()));
    ASSERT_TRUE(testkit::WriteFileBytes(ProductFolder() + L"Vornecast.exe", m_client));
    ASSERT_TRUE(m_installKey.Write(ProductFolder()));
  }

  // An existing install whose plug-in file ToolList\12_3.txt ("old plug-in")
  // another program holds open without delete sharing, as a running tool
  // would; the tool package is served. The file is held until the handle goes.
  UniqueFile HoldAToolFileOfAnExistingInstall() {
    MakeExistingInstall();
    const std::wstring toolFolder = ProductFolder() + L"ToolList\\";
    EXPECT_TRUE(CreateDirectoryW(toolFolder.c_str(), nullptr));
    EXPECT_TRUE(testkit::WriteFileBytes(toolFolder + L"12_3.txt", "old plug-in"));
    m_server.Serve(kToolPath, ToolPackage());
    UniqueFile holder(CreateFileW((toolFolder + L"12_3.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(holder.valid());
    return holder;
  }

  // Shortened scheduler timings for stalled transfers.
  void ShortenTimings(unsigned long receiveTimeoutMs, unsigned long reconnectWaitMs, unsigned long progressMs) {
    DownScheduleSettings settings = m_scheduler.GetSettings();
    settings.receiveTimeoutMs = receiveTimeoutMs;
    settings.reconnectWaitMs = reconnectWaitMs;
    settings.progressIntervalMs = progressMs;
    m_scheduler.SetSettings(settings);
  }

  std::wstring PageText(int id) const { return UiDriver::Text(m_driver->PageControl(id)); }
  bool PageShows(int id) const { return UiDriver::Visible(m_driver->PageControl(id)); }
  bool PageEnables(int id) const { return ::IsWindowEnabled(m_driver->PageControl(id)) != FALSE; }
  int Bar() const { return BarPosition(m_driver->PageControl(IDC_INSTALL_PROGRESS)); }
  // Finish is the first thing the frame shows when the install has finished;
  // once it shows, a message sent to the frame returns only after the rest of
  // that handling (the autorun box) has run, so checks after this see all of it.
  bool FinishShown() const {
    if (!UiDriver::Visible(m_driver->Control(IDC_WIZARD_FINISH))) return false;
    (void)::SendMessageW(m_driver->Window(), WM_NULL, 0, 0);  // only waits for the frame's thread
    return true;
  }
  // Clicks Close while the install runs and answers "确定要取消安装吗？" with
  // `answer` (IDYES or IDNO); returns the box's text (empty when none came).
  std::wstring CloseAndAnswer(int answer) const {
    EXPECT_TRUE(m_driver->ClickAsync(m_driver->Control(IDCANCEL)));
    HWND box = nullptr;
    (void)WaitUntil([&] { return m_driver->Ended() || (box = m_driver->OtherDialog()) != nullptr; });  // checked below
    if (!box) return {};
    const std::wstring text = UiDriver::Text(::GetDlgItem(box, 0xFFFF));  // the message box's static
    EXPECT_TRUE(m_driver->ClickAsync(::GetDlgItem(box, answer)));
    (void)WaitUntil([&] { return !::IsWindow(box); });  // checked by what follows
    return text;
  }
  bool WaitForStatusLine(const std::wstring& text) const {
    return WaitUntil([&] { return PageText(IDC_STATUS_LINE) == text && PageShows(IDC_STATUS_LINE); });
  }

  testkit::TempFolder m_temp;
  testkit::HttpTestServer m_server;
  // The install's own scheduler: its settings and stop flag go with the test.
  CDownSchedule m_scheduler;
  // Where an existing install is registered.
  testkit::ScratchInstallKey m_installKey;
  ShellFolders m_folders{m_temp / L"Public Desktop", m_temp / L"Programs", m_temp / L"Desktop"};
  std::string m_client;
  std::unique_ptr<UiDriver> m_driver;

 private:
  CInstallContext m_saved;
};

}  // namespace trellan::install_test
