/*
 * Writes the install log's fixed lines: the run header and system line at startup, the run mode
 * once the install context exists, the handover line when another copy runs, and the end line of a
 * wizard or unattended run. The text helpers return plain strings, so each line is formatted in
 * one call.
 */
#include "app/run_log.h"

#include <cwchar>
#include <optional>

#include "app/install_context.h"
#include "app/package_key.h"
#include "app/server_address.h"
#include "support/install_log.h"
#include "support/package_signature.h"
#include "support/text_codec.h"
#include "wizard/wizard_messages.h"

namespace trellan {
namespace {

// The buffer starts at 32768 characters, the longest extended-length path, and is cut to the count
// GetModuleFileNameW returns, so a failure (0) gives an empty string.
std::wstring OwnPath() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

}  // namespace

std::wstring PackageKeyText(const std::string& pem) {
  if (pem.empty()) return L"no package key";
  const std::vector<std::string> fingerprints = PackageKeyFingerprintsHex(pem);
  // Every check with such a key fails: the log says why at once.
  if (fingerprints.empty()) return L"package key not usable";
  // Several keys are joined as "package keys SHA-256 a and SHA-256 b"; the hex digits are ASCII,
  // so widening byte by byte to wchar_t keeps them.
  std::wstring text = fingerprints.size() == 1 ? L"package key" : L"package keys";
  for (size_t i = 0; i < fingerprints.size(); ++i)
    text += (i ? L" and SHA-256 " : L" SHA-256 ") + std::wstring(fingerprints[i].begin(), fingerprints[i].end());
  return text;
}

std::wstring WindowsVersionText() {
  // ntdll is loaded in every process: no library is loaded here. RtlGetVersion
  // tells the truth whatever the manifest declares, unlike GetVersionEx.
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  using RtlGetVersionFn = LONG WINAPI(OSVERSIONINFOW*);
  using WineGetVersionFn = const char*();
  auto* getVersion =
      ntdll ? reinterpret_cast<RtlGetVersionFn*>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))
            : nullptr;
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  // RtlGetVersion returns an NTSTATUS, so anything but 0 means it failed and the text says the
  // version is unknown.
  if (!getVersion || getVersion(&version) != 0) return L"Windows (version unknown)";
  wchar_t text[128] = {};
  (void)std::swprintf(text, 128, L"Windows %lu.%lu build %lu", version.dwMajorVersion, version.dwMinorVersion,
                      version.dwBuildNumber);  // fits
  std::wstring result = text;
  // wine_get_version is exported only by Wine's ntdll, so finding it is how Wine is detected; its
  // narrow result is converted from UTF-8 before it is appended.
  auto* wineVersion = reinterpret_cast<WineGetVersionFn*>(
      reinterpret_cast<void*>(::GetProcAddress(ntdll, "wine_get_version")));
  if (wineVersion && wineVersion()) result += L" (Wine " + CodePageToWide(wineVersion(), kCodePageUtf8) + L")";
  return result;
}

std::wstring TimeZoneText() {
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  const DWORD kind = ::GetDynamicTimeZoneInformation(&zone);
  if (kind == TIME_ZONE_ID_INVALID) return L"unknown";
  // Bias is what UTC is ahead of local time, in minutes.
  long bias = zone.Bias + (kind == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : zone.StandardBias);
  // A bias of 0 or less means local time is at or ahead of UTC, so the printed sign is the
  // opposite of the bias: Bias -480 with a standard bias of 0 gives "UTC+08:00" (480 / 60 = 8, 480
  // % 60 = 0).
  const wchar_t sign = bias <= 0 ? L'+' : L'-';
  if (bias < 0) bias = -bias;
  wchar_t text[32] = {};
  (void)std::swprintf(text, 32, L"UTC%lc%02ld:%02ld", sign, bias / 60, bias % 60);  // fits
  // The time zone's key name is preferred, then its standard name; when both are empty only the
  // offset is returned.
  std::wstring name = zone.TimeZoneKeyName[0] ? zone.TimeZoneKeyName : zone.StandardName;
  return name.empty() ? std::wstring(text) : text + (L" " + name);
}

void StartRunLog(const CFileVersionInfo& installer, const StampFields& stamp) {
  // Not examined: without a log the install runs all the same.
  (void)InstallLog().Open(stamp.gameId, stamp.toolId);
  InstallLog().Line(L"Run: installer %s version %s, stamp \"%s\", server %s, %s", OwnPath().c_str(),
                    installer.GetFileVersion().c_str(), installer.GetComments().c_str(), ServerBaseUrl().c_str(),
                    PackageKeyText(PackagePublicKey()).c_str());
  InstallLog().Line(L"System: %s, ANSI code page %u, time zone %s", WindowsVersionText().c_str(), ::GetACP(),
                    TimeZoneText().c_str());
}

void LogRunMode(RunMode mode) {
  const CInstallContext& context = CInstallContext::Instance();
  const std::wstring key = context.ProductKey();
  // A product becomes a plug-in silently when the list failed: the line says so.
  const std::wstring installsAs = context.IsLocalTool(key)                ? std::wstring(L"a local tool")
                                  : context.m_toolListProblem.empty() ? std::wstring(L"a plug-in")
                                                                      : L"a plug-in because the tool list failed (" +
                                                                            context.m_toolListProblem + L")";
  InstallLog().Line(L"Mode: %s, base folder %s, product folder %s, %s installs as %s",
                    mode == RunMode::kFreshInstall ? L"fresh install" : L"install over an existing one",
                    context.GetBaseFolder().c_str(), context.GetProductFolder().c_str(), key.c_str(),
                    installsAs.c_str());
}

// kFamilyFreed is the only outcome in which this copy goes on to install; any other result ends
// the run and is named by FrontResultText.
void LogHandover(FrontResult front, double waitedSeconds) {
  if (front == FrontResult::kFamilyFreed) {
    InstallLog().Line(L"Handover: another copy of the installer ran (%s); this copy waited %.1f s until it ended "
                      L"and runs now",
                      kFamilyMutexName, waitedSeconds);
    return;
  }
  InstallLog().Line(L"Handover: another copy of the installer runs (%s); this copy ends without installing: %s",
                    kFamilyMutexName, FrontResultText(front));
}

void LogWizardEnd(INT_PTR result, SetupExitCode code) {
  // The time is measured from the log's opening in StartRunLog, so it covers the whole run.
  InstallLog().Line(L"%s after %.1f s, exit code %d", result == kWizardFinished ? L"Finish" : L"Close",
                    InstallLog().SecondsSinceOpen(), ExitCodeValue(code));
}

void LogUnattendedEnd(SetupExitCode code) {
  InstallLog().Line(L"Unattended install ended after %.1f s, exit code %d", InstallLog().SecondsSinceOpen(),
                    ExitCodeValue(code));
}

}  // namespace trellan
