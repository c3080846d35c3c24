#pragma once
// The registered install path at a scratch key: while an object lives,
// ReadInstallPath looks under HKEY_LOCAL_MACHINE
// "SOFTWARE\TrellanTests\Install-<process id>" (in both registry views)
// instead of the machine's own "SOFTWARE\Kavomi\Trellan", so no test writes
// that. The scratch key is removed in both views at the start and the end.
#include <windows.h>

#include <string>

#include "app/system_ops.h"

namespace trellan::testkit {

class ScratchInstallKey {
 public:
  ScratchInstallKey();
  ~ScratchInstallKey();
  ScratchInstallKey(const ScratchInstallKey&) = delete;
  ScratchInstallKey& operator=(const ScratchInstallKey&) = delete;

  // Writes installPath = `value` in registry view `view` (0: this program's own, the 64-bit one).
  [[nodiscard]] bool Write(const std::wstring& value, REGSAM view = 0) const;
  // Removes the key in both views: no install is registered.
  void Remove() const;

 private:
  RegistryKeyPath m_previous;
  std::wstring m_subkey;
};

}  // namespace trellan::testkit
