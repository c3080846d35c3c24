#include "app/wizard_run.h"

#include <windows.h>

#include "app/install_context.h"
#include "app/run_log.h"
#include "app/system_ops.h"
#include "install/client_command_lines.h"
#include "install/page3.h"
#include "wizard/master_dlg.h"
#include "wizard/page1.h"
#include "wizard/page2.h"
#include "wizard/wizard_messages.h"

namespace trellan {

SetupExitCode RunWizard(RunMode mode) { return RunWizard(mode, SystemShellFolders(), *CDownSchedule::Instance()); }

SetupExitCode RunWizard(RunMode mode, const ShellFolders& folders, CDownSchedule& scheduler) {
  CInstallContext& context = CInstallContext::Instance();
  // Over an existing install the progress page starts the install as it
  // shows, so the list is awaited first (the fetch's own bound ends the wait).
  if (mode == RunMode::kOverExisting) (void)context.ToolListSettled(INFINITE);
  // The mode line says how the product installs, which the list decides: it
  // is written once the list is settled.
  bool modeLogged = false;
  const auto logMode = [&] {
    if (modeLogged) return;
    LogRunMode(mode);
    modeLogged = true;
  };
  if (context.ToolListSettled()) logMode();

  // The frame keeps its pages by reference: declared first, it goes last,
  // after the progress page, the folder page and the notice page.
  CMasterDlg wizard;
  CPage1 page1;
  CPage2 page2;
  CPage3 page3(CInstallContext::Instance(), scheduler);
  page3.SetShellFolders(folders);
  page3.SetRunMode(mode);

  if (mode == RunMode::kFreshInstall) {
    wizard.AddPage(page1, CPage1::IDD);
    wizard.AddPage(page2, CPage2::IDD);
    wizard.AddPage(page3, CPage3::IDD);
    wizard.m_bOfferAutorun = true;
  } else {
    wizard.AddPage(page3, CPage3::IDD);
    wizard.m_bOfferAutorun = false;
  }
  wizard.SetBanner(L"");  // the install context's banner text
  // Next waits for the tool list when it is still on its way.
  wizard.SetInstallGate([&] {
    if (!context.ToolListSettled()) return false;
    logMode();
    return true;
  });

  const INT_PTR ended = wizard.DoModal();
  if (context.ToolListSettled()) logMode();  // closed before Next: the list may have come meanwhile
  const SetupExitCode code = wizard.RunExitCode(ended);
  LogWizardEnd(ended, code);
  if (ended != kWizardFinished) return code;  // closed: nothing is started

  // Not reported: the install is complete whether the client starts or not.
  (void)ShellOpen(ClientProgramPath(context.GetProductFolder()),
                  ClientCommandLine(ClientCommand::kStart, context.GetGameId(), context.GetToolId()), SW_SHOW);
  return code;
}

}  // namespace trellan
