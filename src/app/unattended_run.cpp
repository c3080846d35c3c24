#include "app/unattended_run.h"

#include <windows.h>

#include <cwctype>
#include <optional>

#include "app/install_context.h"
#include "app/run_log.h"
#include "app/system_ops.h"
#include "install/client_command_lines.h"
#include "install/page3.h"
#include "support/install_log.h"
#include "support/unique_handle.h"
#include "wizard/finish_actions.h"
#include "wizard/install_folder_check.h"
#include "wizard/wizard_messages.h"

namespace trellan {
namespace {

// The host window, destroyed with the run (only this unit makes a window it owns).
using UniqueWindow = UniqueHandle<NullInvalidTraits<HWND, &::DestroyWindow>>;

// The host answers an end request (WM_CLOSE: the task manager's polite end,
// a deployment tool's time-out) as the wizard answers Close.
LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  if (message == WM_CLOSE) {
    (void)::PostMessageW(window, WM_INSTALL_FAILED, static_cast<WPARAM>(ExitCodeValue(SetupExitCode::kCancelled)),
                         0);  // lost: the install goes on to its own end
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

// A top-level window that is never shown, parent of the hidden progress page
// and receiver of its reports.
UniqueWindow CreateHostWindow() {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = HostProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kUnattendedWindowClass;
  // A second run in the same process finds the class registered: that is no failure.
  (void)::RegisterClassExW(&windowClass);
  return UniqueWindow(::CreateWindowExW(0, kUnattendedWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance,
                                        nullptr));
}

// Runs the progress page hidden until it reports its end.
SetupExitCode RunHiddenProgressPage(RunMode mode, const ShellFolders& folders, CDownSchedule& scheduler) {
  const UniqueWindow host = CreateHostWindow();
  if (!host) {
    InstallLog().Line(L"Unattended: no host window: Win32 error %lu", ::GetLastError());
    return SetupExitCode::kOther;
  }
  CPage3 page(CInstallContext::Instance(), scheduler);
  page.SetShellFolders(folders);
  page.SetRunMode(mode);
  if (!page.Create(CPage3::IDD, host.get())) {  // creating it starts the install
    InstallLog().Line(L"Unattended: the progress page could not be created: Win32 error %lu", ::GetLastError());
    return SetupExitCode::kOther;
  }

  std::optional<SetupExitCode> outcome;
  MSG message{};
  while (!outcome) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) {
      outcome = SetupExitCode::kCancelled;  // the process is asked to end
      break;
    }
    if (message.hwnd == host.get() && message.message == WM_INSTALL_FINISHED) {
      outcome = SetupExitCode::kInstalled;
    } else if (message.hwnd == host.get() && message.message == WM_INSTALL_FAILED) {
      // Where the wizard would wait for a retry, the unattended run ends.
      outcome = message.wParam == 0 ? SetupExitCode::kOther : static_cast<SetupExitCode>(message.wParam);
    } else {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  // As the frame does on its way out: a running package step is rolled back,
  // a running download stopped, before the page's window goes.
  page.OnPageDestroying();
  page.DestroyWindow();
  return *outcome;
}

}  // namespace

std::wstring FullBaseFolder(const std::wstring& folder) {
  const bool fromDriveRoot = folder.size() >= 3 && folder[0] < 0x80 && std::iswalpha(folder[0]) && folder[1] == L':' &&
                             (folder[2] == L'\\' || folder[2] == L'/');
  if (!fromDriveRoot) return folder;
  std::wstring full(32768, L'\0');
  const DWORD length = ::GetFullPathNameW(folder.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length == 0 || length >= full.size()) return folder;  // kept: the check judges it as written
  full.resize(length);
  return full;
}

SetupExitCode RunUnattended(RunMode mode, const SetupSwitches& switches) {
  return RunUnattended(mode, switches, SystemShellFolders(), *CDownSchedule::Instance());
}

SetupExitCode RunUnattended(RunMode mode, const SetupSwitches& switches, const ShellFolders& folders,
                            CDownSchedule& scheduler) {
  CInstallContext& context = CInstallContext::Instance();
  const bool fresh = mode == RunMode::kFreshInstall;
  if (switches.baseFolder) {
    if (fresh) context.SetBaseFolder(FullBaseFolder(*switches.baseFolder));
    else InstallLog().Line(L"Unattended: /D= ignored: an existing install is updated in its own folder");
  }
  InstallLog().Line(L"Unattended install: autorun %s, client %s", !switches.autorun ? L"as the wizard's default"
                                                                    : *switches.autorun ? L"on" : L"off",
                    switches.startClient ? L"started at the end" : L"not started");
  if (fresh) {
    const FolderCheck check = CheckInstallFolder(context.GetBaseFolder());
    if (check.refusal != FolderRefusal::kNone) {
      InstallLog().Line(L"Unattended: the folder %s is refused: %s", context.GetBaseFolder().c_str(),
                        FolderRefusalText(check).c_str());
      LogUnattendedEnd(SetupExitCode::kFolderRefused);
      return SetupExitCode::kFolderRefused;
    }
  }
  // The tool list decides where the tool package goes: it is awaited (its
  // fetch's own bound ends the wait) before the install starts.
  (void)CInstallContext::Instance().ToolListSettled(INFINITE);
  LogRunMode(mode);

  const SetupExitCode code = RunHiddenProgressPage(mode, folders, scheduler);
  if (code == SetupExitCode::kInstalled) {
    // Finish with the autorun box as the switch leaves it: shown and ticked
    // on a fresh install, not offered over an existing one, unless /AUTORUN says.
    const bool shown = switches.autorun.has_value() || fresh;
    const bool checked = switches.autorun.value_or(fresh);
    RunFinishActions(checked, shown);
  }
  LogUnattendedEnd(code);
  if (code == SetupExitCode::kInstalled && switches.startClient) {
    // Not reported: the install is complete whether the client starts or not.
    (void)ShellOpen(ClientProgramPath(context.GetProductFolder()),
                    ClientCommandLine(ClientCommand::kStart, context.GetGameId(), context.GetToolId()), SW_SHOW);
  }
  return code;
}

}  // namespace trellan
