#pragma once
// What Finish does with the autorun check box: records the choice in the user
// settings file ("Autorun" = "true" or "false") and in the machine's Run key,
// where a value makes Windows start the client program at logon.
#include <windows.h>

#include <string>

#include "app/system_ops.h"
#include "wizard/user_cfg.h"

namespace trellan {

inline constexpr wchar_t kAutorunValueName[] = L"Trellan";

// Where SetAutorun writes: HKEY_LOCAL_MACHINE
// "Software\Microsoft\Windows\CurrentVersion\Run" unless replaced.
RegistryKeyPath AutorunRunKey();
// Replaces the Run key for this process (tests point it at a scratch key).
void SetAutorunRunKey(const RegistryKeyPath& key);

// The autorun command line: the client program's path in quotes, then the
// argument: "<productFolder>Vornecast.exe" autoStart. The quotes keep Windows
// from running a program planted at a prefix of a path with spaces (such as
// C:\Program.exe for C:\Program Files\...).
std::wstring AutorunCommand(const std::wstring& productFolder);

// True writes the value "Trellan" (REG_SZ, AutorunCommand) under the Run key
// in the 64-bit registry view and deletes a stale one from the 32-bit view;
// false deletes it from both views (a missing value is fine). The key is opened for writing,
// never created; when it cannot be opened nothing changes and nothing is
// reported. The one-argument form uses the install context's product folder.
void SetAutorun(bool enable);
void SetAutorun(bool enable, const std::wstring& productFolder);

// The finish actions, given the check box's state:
// - checked and shown: unless the store already holds exactly "true" under
//   "Autorun", SetAutorun(true) and store "Autorun" = "true";
// - unchecked (shown or not): SetAutorun(false) and store "Autorun" = "false".
// Failures are not reported and never stop Finish. The two-argument form uses
// CUserCfg::Instance() and the install context's product folder.
void RunFinishActions(bool checked, bool shown);
void RunFinishActions(bool checked, bool shown, CUserCfg& store, const std::wstring& productFolder);

}  // namespace trellan
