#pragma once
// The wizard frame: a modal dialog (template 130) with the navigation buttons
// Back, Next, Finish, Minimize and Close and the autorun check box. It keeps an
// ordered list of pages (not owned; they must outlive the frame's run) and
// shows one at a time at the top-left corner of a placeholder control.
//
// The frame ends with kWizardFinished (12327) when Finish completes and with
// IDCANCEL (2) when Close, the caption's close box or Escape completes.
#include <windows.h>

#include <optional>
#include <functional>
#include <vector>

#include "app/setup_exit_code.h"
#include "res/resource.h"
#include "ui/dialog.h"
#include "wizard/new_wiz_page.h"

namespace trellan {

class CNewWizDialog : public ui::CDialog {
 public:
  enum : UINT { IDD = IDD_WIZARD_FRAME };

  CNewWizDialog();

  // Appends `page` to the list and makes `templateId` its identity. Pages are
  // added before the frame runs.
  void AddPage(CNewWizPage& page, UINT templateId);

  // Id of the control whose top-left corner is where every page is placed.
  // The derived dialog sets it before the frame's initialisation runs.
  UINT m_nPlaceholderID = 0;
  // Whether the autorun check box is revealed, ticked, when the last step is reached.
  bool m_bOfferAutorun = true;

  // The installer's exit code for a run that ended with `ended` (DoModal's
  // result): Finish kInstalled; Close after the install completed kInstalled,
  // after a failure that failure's code (the last one shown, even when a
  // retry was running), before either kCancelled.
  SetupExitCode RunExitCode(INT_PTR ended) const;
  // Asked when Next leads to a page that locks navigation (the install
  // starts there): true when the install may start. While it answers false
  // the frame waits, asking again every kInstallGatePollMs, with the current
  // page, Next and Back disabled and Close working; then it goes on as the
  // Next did. The gate must turn true by itself within a bounded time. None:
  // the install may always start.
  void SetInstallGate(std::function<bool()> gate) { m_installGate = std::move(gate); }
  static constexpr UINT kInstallGatePollMs = 100;

 protected:
  void DoDataExchange() override;
  // Derived dialogs set m_nPlaceholderID, then call this: it sets the
  // buttons for the number of pages and shows the first page.
  BOOL OnInitDialog() override;
  // The frame has no OK command; Enter in a page must not end the wizard.
  void OnOK() override {}
  // Close, the caption's close box and Escape: ends with IDCANCEL unless a created page vetoes.
  void OnCancel() override;
  bool OnCommand(int id, int notifyCode, HWND control) override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  // Called once the wizard is decided to end (Finish or Close completed),
  // before the modal run ends and long before the pages are destroyed.
  virtual void OnWizardEnding() {}
  // The frame starts (true) or stops (false) waiting for the install gate.
  virtual void OnWaitingForInstall(bool /*waiting*/) {}

 private:
  void End(INT_PTR result);
  CNewWizPage* ActivePage() const;
  CNewWizPage* PageById(UINT templateId) const;
  // The page a hook's answer leads to: 0 the neighbour `step` pages away in
  // the order added (none past either end), else the page with that template id.
  CNewWizPage* TargetPage(const CNewWizPage& active, int answer, int step) const;
  bool DeactivatePage();
  bool ActivatePage(CNewWizPage& page);
  void ShowButton(int id, bool show) const;
  void RevealAutorun() const;

  void OnBack();
  void OnNext();
  void EnterNext(CNewWizPage& target);
  void WaitForInstallGate(CNewWizPage& target);
  void OnInstallGatePoll();
  void StopWaiting();
  void OnFinish();
  void OnShowPage(UINT templateId);
  void OnInstallFinished();
  void OnInstallFailed(SetupExitCode code);
  void DestroyPages();

  std::vector<CNewWizPage*> m_pages;
  std::optional<SetupExitCode> m_outcome;  // what the install came to so far
  std::function<bool()> m_installGate;
  CNewWizPage* m_waitingFor = nullptr;  // the page Next leads to, while the gate is closed
  ui::CButton m_back;
  ui::CButton m_next;
  ui::CButton m_close;
  ui::CButton m_finish;
};

}  // namespace trellan
