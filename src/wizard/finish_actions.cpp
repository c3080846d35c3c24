#include "wizard/finish_actions.h"

#include "app/install_context.h"
#include "install/client_command_lines.h"
#include "support/install_log.h"
#include "support/unique_handle.h"

namespace trellan {
namespace {

CRegistryKeySetting& RunKeySetting() {
  static CRegistryKeySetting setting({HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run"});
  return setting;
}

// One install log line per registry step under the Run key, with its result
// code (0 is success) and the system's text for it; the code is passed on.
LSTATUS LogRunKeyStep(const wchar_t* step, const RegistryKeyPath& key, LSTATUS result) {
  const std::wstring meaning = SystemMessageText(static_cast<DWORD>(result), nullptr);
  const std::wstring said = meaning.empty() ? std::wstring() : L" (" + meaning + L")";
  InstallLog().Line(L"Registry: %s \"%s\" under %s: result %ld%s", step, kAutorunValueName, key.subkey.c_str(),
                    static_cast<long>(result), said.c_str());
  return result;
}

}  // namespace

RegistryKeyPath AutorunRunKey() { return RunKeySetting().Get(); }

void SetAutorunRunKey(const RegistryKeyPath& key) { RunKeySetting().Set(key); }

std::wstring AutorunCommand(const std::wstring& productFolder) {
  return L"\"" + ClientProgramPath(productFolder) + L"\" autoStart";
}

void SetAutorun(bool enable) { SetAutorun(enable, CInstallContext::Instance().GetProductFolder()); }

void SetAutorun(bool enable, const std::wstring& productFolder) {
  const RegistryKeyPath location = AutorunRunKey();
  // The Run key has a 32-bit view of its own, which Windows also starts
  // programs from: a value left there would outlive an unticked box. It goes
  // first, so that where both views are one key the value written last stays.
  UniqueRegKey key32;
  if (::RegOpenKeyExW(location.root, location.subkey.c_str(), 0, KEY_WRITE | KEY_WOW64_32KEY, key32.put()) ==
      ERROR_SUCCESS)
    (void)::RegDeleteValueW(key32.get(), kAutorunValueName);  // a missing value is what we want

  UniqueRegKey key;
  const LSTATUS opened =
      ::RegOpenKeyExW(location.root, location.subkey.c_str(), 0, KEY_WRITE | KEY_WOW64_64KEY, key.put());
  if (LogRunKeyStep(L"open the key for", location, opened) != ERROR_SUCCESS) return;
  if (enable) {
    // Stored as UTF-16 so that every character of the folder survives.
    const std::wstring data = AutorunCommand(productFolder);
    (void)LogRunKeyStep(L"set", location,  // no one else to tell
                        ::RegSetValueExW(key.get(), kAutorunValueName, 0, REG_SZ,
                                         reinterpret_cast<const BYTE*>(data.c_str()),
                                         static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))));
  } else {
    // A missing value (result 2) is what we want.
    (void)LogRunKeyStep(L"delete", location, ::RegDeleteValueW(key.get(), kAutorunValueName));
  }
}

void RunFinishActions(bool checked, bool shown) {
  RunFinishActions(checked, shown, CUserCfg::Instance(), CInstallContext::Instance().GetProductFolder());
}

void RunFinishActions(bool checked, bool shown, CUserCfg& store, const std::wstring& productFolder) {
  if (checked && shown) {
    if (store.Get(kUserCfgAutorunKey) == L"true") return;
    SetAutorun(true, productFolder);
    store.Merge({{kUserCfgAutorunKey, L"true"}});
  } else if (!checked) {
    SetAutorun(false, productFolder);
    store.Merge({{kUserCfgAutorunKey, L"false"}});
  }
}

}  // namespace trellan
