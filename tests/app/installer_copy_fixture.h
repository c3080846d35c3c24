#pragma once
// What the end-to-end tests need to run stamped copies of the installer as
// processes of their own: copies stamped to ask a loopback test server, the
// family's download folder wiped around each test, the product's log.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "app/system_ops.h"
#include "stamp_copy.h"
#include "testkit/http_test_server.h"
#include "testkit/process.h"
#include "testkit/temp_folder.h"

namespace trellan::e2e {

// The tool list's path on the distribution server.
inline constexpr char kToolListPath[] = "/box/BoxConfig/LocalToolList.dat";

inline std::wstring BoxTemp() { return GetSpecialFolder(kCsidlCommonAppData) + L"\\boxtemp"; }

// A product's install log in the user's temporary folder.
inline std::wstring InstallLogPath(const wchar_t* key) {
  wchar_t folder[MAX_PATH + 1] = {};
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
  return std::wstring(folder, length) + L"TrellanSetup-" + key + L".log";
}

class InstallerCopyTest : public testing::Test {
 protected:
  void SetUp() override { testkit::RemoveTree(BoxTemp()); }
  void TearDown() override { testkit::RemoveTree(BoxTemp()); }

  // A copy stamped with `stamp` that asks this test's server; with
  // `packageKeyFile`, a copy that checks every package with that key.
  std::wstring StampedCopy(const std::wstring& stamp, const std::wstring& name = L"Setup.exe",
                           std::optional<std::wstring> packageKeyFile = std::nullopt) {
    const std::wstring copy = m_folder / name;
    const stamp::StampResult result = stamp::StampCopy(
        {testkit::BinFolder() + L"TrellanSetup.exe", copy, stamp, m_server.BaseUrl(), true, packageKeyFile});
    EXPECT_TRUE(result.ok) << testing::PrintToString(result.message);
    return copy;
  }

  testkit::TempFolder m_folder;
  testkit::HttpTestServer m_server;  // answers 404 to every request not routed; it counts them
};

// Ends a copy that still runs when a test stops early, so that it does not
// hold the family's lock against the tests after it.
class EndsWithTheTest {
 public:
  explicit EndsWithTheTest(const testkit::RunningProcess& installer) : m_installer(installer) {}
  ~EndsWithTheTest() {
    if (m_installer.process && ::WaitForSingleObject(m_installer.process.get(), 0) == WAIT_TIMEOUT)
      ::TerminateProcess(m_installer.process.get(), 1);
  }
  EndsWithTheTest(const EndsWithTheTest&) = delete;
  EndsWithTheTest& operator=(const EndsWithTheTest&) = delete;

 private:
  const testkit::RunningProcess& m_installer;
};

}  // namespace trellan::e2e
