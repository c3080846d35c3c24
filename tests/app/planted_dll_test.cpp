// DLLs planted beside the installer and the publishers' tools under the
// names of system DLLs are never loaded into them. Under Wine the planted
// names are preferred to Wine's own (WINEDLLOVERRIDES "name=n,b"), which
// emulates Windows' search order for DLLs that are not KnownDLLs: the
// program's folder first.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <string>

#include "app/setup_exit_code.h"
#include "stamp_copy.h"
#include "testkit/http_test_server.h"
#include "testkit/process.h"
#include "testkit/signing_fixtures.h"
#include "support/unique_handle.h"
#include "testkit/temp_folder.h"

namespace trellan {
namespace {

using Names = std::set<std::wstring>;

// Every DLL the programs use that is not a KnownDLL, and those system
// libraries load on their behalf.
constexpr const wchar_t* kPlantedNames[] = {
    L"version", L"wininet",   L"urlmon",   L"bcrypt",  L"crypt32",       L"comctl32", L"uxtheme",
    L"dwmapi",  L"winhttp",   L"iphlpapi", L"secur32", L"userenv",       L"propsys",  L"windowscodecs",
    L"dbghelp", L"mpr",       L"msimg32",
};

constexpr wchar_t kMarkerSuffix[] = L".dll.loaded";

std::wstring Join(const Names& names) {
  std::wstring text;
  for (const std::wstring& name : names) text += (text.empty() ? L"" : L" ") + name;
  return text.empty() ? L"(none)" : text;
}

class PlantedDllTest : public testing::Test {
 protected:
  void SetUp() override {
    // Under Wine the overrides must be in place when Wine starts: the CTest
    // entry planted_dll_test sets them; the plain run of app_tests skips.
    if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) {
      wchar_t overrides[4096] = {};
      const DWORD length = ::GetEnvironmentVariableW(L"WINEDLLOVERRIDES", overrides, 4096);
      const std::wstring set = length < 4096 ? std::wstring(overrides, length) + L";" : L"";
      if (set.find(L"uxtheme=n,b;") == std::wstring::npos)
        GTEST_SKIP() << "run as the CTest entry planted_dll_test, which prefers the planted names";
      for (const wchar_t* name : kPlantedNames)
        ASSERT_NE(set.find(std::wstring(name) + L"=n,b;"), std::wstring::npos) << "no override for " << name;
    }
    for (const wchar_t* name : kPlantedNames) {
      const std::wstring source =
          testkit::BinFolder() + (std::wstring(name) == L"version" ? L"planted-version.dll" : L"planted-marker.dll");
      ASSERT_TRUE(::CopyFileW(source.c_str(), (m_folder / (std::wstring(name) + L".dll")).c_str(), FALSE)) << name;
    }
    for (const wchar_t* program :
         {L"bare-window.exe", L"trellan-stamp.exe", L"trellan-config.exe", L"trellan-publish.exe"})
      ASSERT_TRUE(::CopyFileW((testkit::BinFolder() + program).c_str(), (m_folder / program).c_str(), FALSE));
    // The installer's copy, stamped by this process (which was not started
    // with the planted names preferred).
    ASSERT_TRUE(m_server.listening());
    const stamp::StampResult stamped = stamp::StampCopy(
        {testkit::BinFolder() + L"TrellanSetup.exe", m_folder / L"Setup.exe", kStamp, m_server.BaseUrl(), false});
    ASSERT_TRUE(stamped.ok) << testing::PrintToString(stamped.message);
  }

  // The planted names that were loaded since the last call (their markers
  // are removed).
  Names TakeMarkers() {
    Names loaded;
    WIN32_FIND_DATAW found{};
    UniqueFind find(::FindFirstFileW((m_folder / (L"*" + std::wstring(kMarkerSuffix))).c_str(), &found));
    if (!find) return loaded;
    do {
      const std::wstring file = found.cFileName;
      loaded.insert(file.substr(0, file.size() - std::size(kMarkerSuffix) + 1));
      (void)::DeleteFileW((m_folder / file).c_str());  // a marker that stays shows again in the next run
    } while (::FindNextFileW(find.get(), &found));
    return loaded;
  }

  // Starts `commandLine` (a program in the planted folder, started from that
  // folder). With a caption, waits for that
  // window and closes it with `close`; otherwise waits for the program's end,
  // which must come with `expectedExit`. Returns the planted names it loaded.
  Names Run(const std::wstring& commandLine, const wchar_t* caption = nullptr, WPARAM close = 0,
            DWORD expectedExit = 0) {
    (void)TakeMarkers();
    wchar_t here[MAX_PATH] = {};
    (void)::GetCurrentDirectoryW(MAX_PATH, here);
    (void)::SetCurrentDirectoryW(m_folder.path().c_str());  // a browser's download folder is the current one too

    testkit::RunningProcess program;
    const bool started = testkit::StartProcess(commandLine, program);
    (void)::SetCurrentDirectoryW(here);
    EXPECT_TRUE(started) << testing::PrintToString(commandLine);
    if (!started) return TakeMarkers();
    if (caption) {
      const HWND window = testkit::WaitForProcessWindow(program, caption, 40000);
      EXPECT_NE(window, nullptr) << "no window " << testing::PrintToString(std::wstring(caption));
      if (window) ::PostMessageW(window, close ? WM_COMMAND : WM_CLOSE, close, 0);
    }
    DWORD exitCode = 1;
    const bool ended = testkit::WaitForExit(program, 30000, exitCode);
    if (!ended) ::TerminateProcess(program.process.get(), 1);
    EXPECT_TRUE(ended) << testing::PrintToString(commandLine);
    EXPECT_EQ(exitCode, expectedExit) << testing::PrintToString(commandLine);
    return TakeMarkers();
  }

  std::wstring Quoted(const std::wstring& program) const { return L"\"" + (m_folder / program) + L"\""; }

  static constexpr wchar_t kStamp[] = L"12_3_Virarovoz_Virarovoz Companion_QmComp.exe";
  testkit::TempFolder m_folder;
  testkit::HttpTestServer m_server;  // the tool list answers 404: the wizard shows at once
};

TEST_F(PlantedDllTest, NoDllBesideTheProgramsIsLoaded) {
  // The controls: a bare window program without the restriction loads some
  // of the planted names (under Wine its user32 loads uxtheme), so the plant
  // is reachable; the same program narrowing the DLL search as its first
  // line loads only what the system loads before any code of a program runs.
  const Names unrestricted = Run(Quoted(L"bare-window.exe"), L"bare window");
  ASSERT_FALSE(unrestricted.empty()) << "no planted DLL reachable: the test would prove nothing";
  const Names beforeAnyCode = Run(Quoted(L"bare-window.exe") + L" --restrict-dll-search", L"bare window");

  // Closed before the end: the installer ends as cancelled.
  const Names installer = Run(Quoted(L"Setup.exe"), L"安装 Virarovoz Companion", IDCANCEL,
                              static_cast<DWORD>(SetupExitCode::kCancelled));
  ASSERT_TRUE(testkit::WriteFileBytes(m_folder / L"plain.txt", "12|3|a|b|c|d\r\n"));
  const Names config = Run(Quoted(L"trellan-config.exe") + L" encode \"" + (m_folder / L"plain.txt") + L"\" \"" +
                           (m_folder / L"encoded.dat") + L"\"");
  const Names stamp = Run(Quoted(L"trellan-stamp.exe") + L" \"" + (m_folder / L"Setup.exe") + L"\" \"" +
                          (m_folder / L"Other.exe") + L"\" 1_2_a_b_c.exe");
  // Checking the signed fixture distribution with its key reaches for the
  // system's cryptography (bcrypt is one of the planted names).
  const Names publish = Run(Quoted(L"trellan-publish.exe") + L" check \"" + testkit::SigningFixture(L"distribution") +
                            L"\" --key \"" + testkit::SigningFixture(L"publisher.pem") + L"\"");
  EXPECT_TRUE(testkit::FileExists(m_folder / L"encoded.dat"));
  EXPECT_TRUE(testkit::FileExists(m_folder / L"Other.exe"));

  std::wcout << L"[planted] unrestricted bare window: " << Join(unrestricted) << L"\n[planted] restricted bare window: "
             << Join(beforeAnyCode) << L"\n[planted] installer: " << Join(installer) << L"\n[planted] trellan-config: "
             << Join(config) << L"\n[planted] trellan-stamp: " << Join(stamp) << L"\n[planted] trellan-publish: "
             << Join(publish) << std::endl;
  // Under Wine, Wine's own user32 imports version.dll, and the loader
  // resolves it through the program's folder before the entry point runs;
  // Windows' user32 is a KnownDLL with KnownDLL dependencies only. Such a
  // name shows in the restricted control too: nothing a program does can
  // prevent it, and it is the system's, not the program's.
  for (const auto& [program, loaded] :
       {std::pair{L"installer", installer}, {L"trellan-stamp", stamp}, {L"trellan-publish", publish}}) {
    for (const std::wstring& name : loaded)
      EXPECT_TRUE(beforeAnyCode.count(name)) << program << L" loaded the planted " << name << L".dll";
  }
  EXPECT_TRUE(config.empty()) << "trellan-config loaded " << testing::PrintToString(Join(config));
}

}  // namespace
}  // namespace trellan
