#include "app/fennowright_app.h"

#include <windows.h>
#include <commctrl.h>
#include <shlwapi.h>

#include "app/file_version_info.h"
#include "app/install_context.h"
#include "app/run_log.h"
#include "app/server_address.h"
#include "app/setup_switches.h"
#include "app/single_instance.h"
#include "app/stamp.h"
#include "app/system_ops.h"
#include "app/unattended_run.h"
#include "app/wizard_run.h"
#include "commit/package_transaction.h"
#include "install/client_command_lines.h"
#include "support/install_log.h"
#include "support/system_library.h"
#include "wizard/master_dlg.h"

namespace trellan {

std::wstring BaseFolderFromInstallPath(const std::wstring& installPath) {
  const size_t last = installPath.find_last_of(L'\\');
  if (last == std::wstring::npos) return {};
  const std::wstring parent = installPath.substr(0, last);
  const size_t previous = parent.find_last_of(L'\\');
  if (previous == std::wstring::npos) return {};
  return parent.substr(0, previous + 1);
}

RunMode ChooseRunMode() {
  CInstallContext& context = CInstallContext::Instance();
  // The default folder first: a registered path too short to hold a base
  // folder (such as 'C:\') then keeps it instead of leaving no folder at all.
  context.SetBaseFolder(GetSpecialFolder(kCsidlProgramFiles) + L"\\kavomi\\");
  std::wstring installPath;
  if (ReadInstallPath(installPath)) {
    context.SetBaseFolder(BaseFolderFromInstallPath(installPath));
    // An install cut off in its commit (a journal left) is finished first:
    // rolled back, or its clean-up done. What it left may be the old product
    // or none, so the core package is fetched again.
    const std::wstring work = context.GetInstallWorkFolder();
    const bool cutOff = HasUnfinishedInstall(work);
    if (cutOff && !HealInstallWork(work, SystemInstallFileSystem()))
      InstallLog().Line(L"Startup: the cut-off install in %s is healed by the package step", work.c_str());
    // Without its client program the registered install is no install to
    // update (an uninstall that left the value, a registered drive root):
    // the core package is needed, so this is a fresh install into that folder.
    if (!cutOff && ::PathFileExistsW(ClientProgramPath(context.GetProductFolder()).c_str())) {
      context.SetBannerText(kBannerInstalling);
      return RunMode::kOverExisting;
    }
  }
  context.SetBannerText(kBannerChooseFolder);
  return RunMode::kFreshInstall;
}

BOOL CFennowrightApp::InitInstance() {
  SetExitCode(ExitCodeValue(RunInstaller()));
  return FALSE;
}

SetupExitCode CFennowrightApp::RunInstaller() {
  // comctl32 is no KnownDLL: it comes from the system folder, as the version 6
  // that the manifest's dependency selects from the side-by-side store.
  using InitCommonControlsExFn = BOOL WINAPI(const INITCOMMONCONTROLSEX*);
  INITCOMMONCONTROLSEX controls{sizeof(controls), 0xFF};
  if (auto* init = SystemFunction<InitCommonControlsExFn>(L"comctl32.dll", "InitCommonControlsEx"))
    (void)init(&controls);  // the dialogs show what they can without it
  ui::CWinApp::InitInstance();
  SetRegistryKey(L"应用程序向导生成的本地应用程序");

  // Before the stamp: the switches are the publisher's to read on any copy.
  const wchar_t* arguments = ::PathGetArgsW(::GetCommandLineW());
  const SetupSwitches switches = ParseSetupSwitches(arguments ? arguments : L"");
  if (switches.help || (!switches.ok() && !switches.silent)) {
    const std::wstring text = switches.ok() ? SwitchesHelpText()
                                            : L"无效参数 (bad argument): " + switches.badArgument + L"\n\n" +
                                                  SwitchesHelpText();
    (void)::MessageBoxW(nullptr, text.c_str(), kSwitchesHelpCaption,
                        MB_OK | (switches.ok() ? MB_ICONINFORMATION : MB_ICONERROR));  // OK is its only answer
    return switches.ok() ? SetupExitCode::kInstalled : SetupExitCode::kBadCommandLine;
  }
  if (!switches.ok()) return SetupExitCode::kBadCommandLine;  // unattended: nothing is shown

  std::wstring ownPath(65536, L'\0');
  ownPath.resize(::GetModuleFileNameW(nullptr, ownPath.data(), static_cast<DWORD>(ownPath.size())));

  CFileVersionInfo versionInfo;
  const bool versionRead = versionInfo.Create(ownPath) == S_OK;
  StampFields stamp;
  if (versionRead && !ParseStamp(versionInfo.GetComments(), stamp)) {
    // Nothing has been created or downloaded yet: the context does not exist.
    // A refused copy shows this box whether or not another copy runs; the
    // build that was never stamped says so to its publisher.
    // Unattended, the code alone says it.
    const wchar_t* text = IsUnstampedComments(versionInfo.GetComments()) ? kUnstampedBuildText : kStampRefusedText;
    if (!switches.silent) (void)::MessageBoxW(nullptr, text, kStampRefusedCaption, MB_OK | MB_ICONERROR);  // OK only
    return SetupExitCode::kStampRefused;
  }

  CSingleInstance family;  // held until the run ends, before anything is written
  if (switches.silent && !family.First()) {
    // Unattended: the running copy's window is left where it is.
    if (versionRead) {
      StartRunLog(versionInfo, stamp);
      InstallLog().Line(L"Handover: another copy of the installer runs (%s); this unattended copy ends without "
                        L"installing", kFamilyMutexName);
    }
    return SetupExitCode::kAnotherCopy;
  }
  const bool anotherRan = !family.First();
  const ULONGLONG claimStarted = ::GetTickCount64();
  FrontResult handover = FrontResult::kNoWizard;
  const bool claimed = ClaimSingleInstance(family, &handover);
  const double waitedSeconds = static_cast<double>(::GetTickCount64() - claimStarted) / 1000.0;
  if (!claimed) {
    // Only this copy's own log in the user's temporary folder: nothing the
    // running copy shares.
    if (versionRead) {
      StartRunLog(versionInfo, stamp);
      LogHandover(handover, waitedSeconds);
    }
    // Neither a wizard to bring forward nor an end within the wait: the user
    // learns why nothing else shows.
    if (handover == FrontResult::kNoWizard)
      ::MessageBoxW(nullptr, kAnotherInstallerRunsText, kAnotherInstallerRunsCaption, MB_OK | MB_ICONINFORMATION);
    return SetupExitCode::kAnotherCopy;
  }

  if (versionRead) {
    StartRunLog(versionInfo, stamp);  // before the tool list fetch, which logs
    if (anotherRan) LogHandover(handover, waitedSeconds);  // the running copy ended while this one waited
    CInstallContext& context = CInstallContext::Instance();
    context.m_gameId = stamp.gameId;
    context.m_toolId = stamp.toolId;
    context.m_toolName = stamp.toolName;
    context.SetToolExeName(stamp.toolExeName);
    context.m_corePackageUrl = ServerBaseUrl() + kCorePackagePath;
  }
  // Without a readable version resource the wizard still runs, with empty
  // product identifiers and no core package address.
  // In the background: the wizard shows at once whatever the server does,
  // and Next waits for the list.
  CInstallContext::Instance().StartToolListFetch();

  const RunMode mode = ChooseRunMode();
  return switches.silent ? RunUnattended(mode, switches) : RunWizard(mode);
}

}  // namespace trellan
