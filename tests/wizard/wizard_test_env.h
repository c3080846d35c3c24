#pragma once
// The wizard tests' shared setting: the process-wide install context points
// at a temporary base folder and a product named kToolName, the autorun value
// goes to a scratch key under HKEY_CURRENT_USER, and the tool list is fetched
// from a port where nothing listens. Everything is removed at the end.
#include <windows.h>

#include <string>

namespace trellan::wizard_test {

inline constexpr wchar_t kToolName[] = L"Virarovoz Companion";
inline constexpr wchar_t kWizardCaption[] = L"安装 Virarovoz Companion";

// The scratch key that stands in for the Run key (HKEY_CURRENT_USER).
std::wstring ScratchRunKey();
// The base folder the environment starts every test with (ends with "\").
std::wstring DefaultBaseFolder();
// Puts the install context back to the environment's settings.
void ResetInstallContext();

// The value under the scratch Run key, or false when it is absent.
bool ReadScratchRunValue(const std::wstring& name, std::wstring& value);
void WriteScratchRunValue(const std::wstring& name, const std::wstring& value);
void DeleteScratchRunValue(const std::wstring& name);

}  // namespace trellan::wizard_test
