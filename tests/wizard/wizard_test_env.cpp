/*
 * A gtest global environment prepares the shared wizard setting once per test program and removes
 * it at the end, while the helpers below read and change the same state between tests. SetUp
 * points the server base URL at port 9 on the local machine, makes a temporary folder, recreates a
 * scratch Run key whose name carries the process id, routes the autorun value there, and resets
 * the install context. TearDown deletes the scratch key, tries to delete the shared parent, then
 * drops the folder. DefaultBaseFolder and ResetInstallContext depend on the folder, so they work
 * only between SetUp and TearDown.
 */
#include "wizard_test_env.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/install_context.h"
#include "app/server_address.h"
#include "support/unique_handle.h"
#include "testkit/temp_folder.h"
#include "wizard/finish_actions.h"
#include "wizard/master_dlg.h"

namespace trellan::wizard_test {
namespace {

constexpr wchar_t kScratchParent[] = L"Software\\TrellanTests";

// A function-local static holds the folder, so SetUp, TearDown and DefaultBaseFolder all share one
// pointer.
std::unique_ptr<testkit::TempFolder>& Folder() {
  static std::unique_ptr<testkit::TempFolder> folder;
  return folder;
}

class WizardEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    SetServerBaseUrl(L"http://127.0.0.1:9");  // the tool list fetch fails at once
    Folder() = std::make_unique<testkit::TempFolder>();
    ::RegDeleteTreeW(HKEY_CURRENT_USER, ScratchRunKey().c_str());
    UniqueRegKey key;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, ScratchRunKey().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                key.put(), nullptr),
              ERROR_SUCCESS);
    SetAutorunRunKey({HKEY_CURRENT_USER, ScratchRunKey()});
    ResetInstallContext();
  }

  void TearDown() override {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, ScratchRunKey().c_str());
    ::RegDeleteKeyW(HKEY_CURRENT_USER, kScratchParent);  // fails while another test program still uses it
    Folder().reset();
  }
};

// Registered during static initialization; gtest takes ownership of the environment.
[[maybe_unused]] testing::Environment* const environment = testing::AddGlobalTestEnvironment(new WizardEnvironment);

}  // namespace

std::wstring ScratchRunKey() {
  return std::wstring(kScratchParent) + L"\\Run-" + std::to_wstring(::GetCurrentProcessId());
}

std::wstring DefaultBaseFolder() { return Folder()->path() + L"kavomi\\"; }

void ResetInstallContext() {
  CInstallContext& context = CInstallContext::Instance();
  context.m_toolName = kToolName;
  context.m_toolListProblem.clear();
  context.SetBaseFolder(DefaultBaseFolder());
  context.SetBannerText(kBannerChooseFolder);
}

bool ReadScratchRunValue(const std::wstring& name, std::wstring& value) {
  value.clear();
  wchar_t data[1024] = {};
  // The size is in bytes (2048), so a value longer than the buffer makes RegGetValueW fail and the
  // function return false.
  DWORD size = sizeof(data);
  if (::RegGetValueW(HKEY_CURRENT_USER, ScratchRunKey().c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, data,
                     &size) != ERROR_SUCCESS)
    return false;
  value = data;
  return true;
}

void WriteScratchRunValue(const std::wstring& name, const std::wstring& value) {
  ::RegSetKeyValueW(HKEY_CURRENT_USER, ScratchRunKey().c_str(), name.c_str(), REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void DeleteScratchRunValue(const std::wstring& name) {
  ::RegDeleteKeyValueW(HKEY_CURRENT_USER, ScratchRunKey().c_str(), name.c_str());
}

}  // namespace trellan::wizard_test
