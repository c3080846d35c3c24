/*
 * Runs the wizard frame. Pages registered with AddPage are created on their first activation,
 * moved to the placeholder control's top-left corner, and at most one is marked active at a time.
 * Back and Next ask the active page for a target: a template id, 0 for the neighbour in AddPage
 * order, or -1 to stay. Next into a page that locks navigation may first poll an install gate on a
 * timer, with the page and buttons disabled until the gate passes. Posted messages show a page or
 * report the install finished or failed, which sets the buttons and the exit outcome. Finish and
 * Cancel ask every created page before ending.
 */
#include "wizard/new_wiz_dialog.h"

#include <algorithm>

#include "res/resource.h"
#include "wizard/finish_actions.h"
#include "wizard/wizard_messages.h"

namespace trellan {
namespace {
// WM_TIMER with any other id goes to the base dialog.
constexpr UINT_PTR kInstallGateTimer = 1;
}  // namespace

CNewWizDialog::CNewWizDialog() : ui::CDialog(IDD) {}

// Only a pointer is kept, so the page must stay alive while the dialog uses it; AddPage order is
// the order Back and Next step through.
void CNewWizDialog::AddPage(CNewWizPage& page, UINT templateId) {
  page.m_nTemplateID = templateId;
  m_pages.push_back(&page);
}

void CNewWizDialog::DoDataExchange() {
  ui::DDX_Control(*this, IDC_WIZARD_BACK, m_back);
  ui::DDX_Control(*this, IDC_WIZARD_NEXT, m_next);
  ui::DDX_Control(*this, IDCANCEL, m_close);
  ui::DDX_Control(*this, IDC_WIZARD_FINISH, m_finish);
}

BOOL CNewWizDialog::OnInitDialog() {
  ui::CDialog::OnInitDialog();
  ::SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, ::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
  // No page is active yet, so this passes unless an active page vetoes leaving.
  if (!DeactivatePage()) return TRUE;

  ShowButton(IDC_WIZARD_BACK, false);
  ShowButton(IDC_WIZARD_FINISH, false);
  // With three pages Next is shown; with one, the wizard can only be minimised or closed.
  if (m_pages.size() >= 2) {
    ShowButton(IDC_WIZARD_NEXT, true);
  } else {
    // One page, or none at all: only Minimize and Close, so that the wizard can still be left.
    ShowButton(IDC_WIZARD_NEXT, false);
    ShowButton(IDC_WIZARD_MINIMIZE, true);
    ShowButton(IDCANCEL, true);
  }
  if (!m_pages.empty()) (void)ActivatePage(*m_pages.front());  // a failed activation just shows no page
  return TRUE;
}

CNewWizPage* CNewWizDialog::ActivePage() const {
  const auto found = std::find_if(m_pages.begin(), m_pages.end(), [](const CNewWizPage* p) { return p->m_active; });
  return found == m_pages.end() ? nullptr : *found;
}

CNewWizPage* CNewWizDialog::PageById(UINT templateId) const {
  const auto found = std::find_if(m_pages.begin(), m_pages.end(),
                                  [templateId](const CNewWizPage* p) { return p->m_nTemplateID == templateId; });
  return found == m_pages.end() ? nullptr : *found;
}

// Returns false when the active page's OnKillActive refuses; that page then stays shown and
// active. Returns true when no page is active.
bool CNewWizDialog::DeactivatePage() {
  CNewWizPage* active = ActivePage();
  if (!active) return true;
  if (!active->OnKillActive()) return false;
  active->ShowWindow(SW_HIDE);
  active->m_active = false;
  return true;
}

// Steps run in this order: create if needed, ask the current page to leave, place, enable, show,
// repaint, call OnSetActive, mark active. A page whose OnPageCreated failed keeps m_created, so a
// later activation skips both Create and OnPageCreated.
bool CNewWizDialog::ActivatePage(CNewWizPage& page) {
  if (!page.m_created) {
    if (!page.Create(page.m_nTemplateID, m_hWnd)) return false;
    page.m_created = true;
    if (!page.OnPageCreated()) return false;
  }
  // The new page exists before the current one is asked, so a veto leaves it created but hidden.
  if (!DeactivatePage()) return false;

  // Without a placeholder the page goes to the client origin.
  POINT origin{0, 0};
  if (const HWND placeholder = GetDlgItem(static_cast<int>(m_nPlaceholderID))) {
    RECT area{};
    ::GetWindowRect(placeholder, &area);
    origin = {area.left, area.top};
    ::ScreenToClient(m_hWnd, &origin);
  }
  ::SetWindowPos(page.m_hWnd, nullptr, origin.x, origin.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

  page.EnableWindow(true);  // page templates are created disabled
  page.ShowWindow(SW_SHOW);
  ::InvalidateRect(page.m_hWnd, nullptr, TRUE);
  ::UpdateWindow(page.m_hWnd);

  // OnSetActive runs before m_active is set, so ActivePage() answers null during it.
  page.OnSetActive();
  page.m_active = true;
  return true;
}

void CNewWizDialog::ShowButton(int id, bool show) const {
  if (const HWND control = GetDlgItem(id)) ::ShowWindow(control, show ? SW_SHOW : SW_HIDE);
}

// Runs only when m_bOfferAutorun is set; the box is ticked before it is shown, so Finish sees it
// checked and visible unless the user unticks it.
void CNewWizDialog::RevealAutorun() const {
  if (!m_bOfferAutorun) return;
  if (const HWND box = GetDlgItem(IDC_WIZARD_AUTORUN)) {
    ::SendMessageW(box, BM_SETCHECK, BST_CHECKED, 0);
    ::ShowWindow(box, SW_SHOW);
  }
}

// A nonzero answer is looked up as a template id. Zero steps from the active page's index. For
// example, index 2 of three pages with step +1 gives index 3, which is out of range, so the result
// is null and nothing moves.
CNewWizPage* CNewWizDialog::TargetPage(const CNewWizPage& active, int answer, int step) const {
  if (answer != 0) return PageById(static_cast<UINT>(answer));
  const auto at = std::find(m_pages.begin(), m_pages.end(), &active);
  if (at == m_pages.end()) return nullptr;
  const ptrdiff_t index = (at - m_pages.begin()) + step;
  if (index < 0 || index >= static_cast<ptrdiff_t>(m_pages.size())) return nullptr;
  return m_pages[static_cast<size_t>(index)];
}

void CNewWizDialog::OnBack() {
  CNewWizPage* active = ActivePage();
  if (!active || m_waitingFor) return;
  const int answer = active->OnWizardBack();
  if (answer == -1) return;

  CNewWizPage* target = TargetPage(*active, answer, -1);
  if (!target || !ActivatePage(*target)) return;

  // Back onto the first page hides Back and Finish again.
  if (target == m_pages.front()) {
    ShowButton(IDC_WIZARD_BACK, false);
    ShowButton(IDC_WIZARD_FINISH, false);
  }
  ShowButton(IDC_WIZARD_NEXT, true);
}

void CNewWizDialog::OnNext() {
  CNewWizPage* active = ActivePage();
  if (!active || m_waitingFor) return;  // a Next while waiting is the one already under way
  const int answer = active->OnWizardNext();
  if (answer == -1) return;

  CNewWizPage* target = TargetPage(*active, answer, +1);
  if (!target) return;
  // The gate is asked only for a target that locks navigation and only when a gate is set; a gate
  // that answers true lets Next go on at once.
  if (target->LocksNavigation() && m_installGate && !m_installGate()) {
    WaitForInstallGate(*target);
    return;
  }
  EnterNext(*target);
}

// A second call while already waiting is ignored. Otherwise the gate is polled every
// kInstallGatePollMs, and OnWaitingForInstall(true) lets a derived frame show the wait.
void CNewWizDialog::WaitForInstallGate(CNewWizPage& target) {
  if (m_waitingFor) return;
  if (!::SetTimer(m_hWnd, kInstallGateTimer, kInstallGatePollMs, nullptr)) {
    EnterNext(target);  // no way to wait without blocking: the install goes on without what it waits for
    return;
  }
  m_waitingFor = &target;
  if (CNewWizPage* active = ActivePage()) active->EnableWindow(false);
  m_next.EnableWindow(false);
  m_back.EnableWindow(false);
  OnWaitingForInstall(true);
}

// The target is taken before StopWaiting clears m_waitingFor. The page and buttons are enabled
// again before EnterNext hides or shows the buttons for the new page.
void CNewWizDialog::OnInstallGatePoll() {
  if (!m_waitingFor || !m_installGate()) return;
  CNewWizPage& target = *m_waitingFor;
  StopWaiting();
  OnWaitingForInstall(false);
  EnterNext(target);
}

void CNewWizDialog::StopWaiting() {
  if (!m_waitingFor) return;
  (void)::KillTimer(m_hWnd, kInstallGateTimer);  // fails only for a timer already gone
  m_waitingFor = nullptr;
  if (CNewWizPage* active = ActivePage()) active->EnableWindow(true);
  m_next.EnableWindow(true);
  m_back.EnableWindow(true);
}

// A locking page leaves only Close and Minimize. Entering the last page swaps Next for Finish and
// may reveal the autorun box; any other page shows Back.
void CNewWizDialog::EnterNext(CNewWizPage& target) {
  if (!ActivatePage(target)) return;

  if (target.LocksNavigation()) {
    ShowButton(IDCANCEL, true);
    ShowButton(IDC_WIZARD_MINIMIZE, true);
    ShowButton(IDC_WIZARD_BACK, false);
    ShowButton(IDC_WIZARD_NEXT, false);
    ShowButton(IDC_WIZARD_FINISH, false);
    return;
  }
  if (&target == m_pages.back()) {
    ShowButton(IDC_WIZARD_NEXT, false);
    ShowButton(IDC_WIZARD_FINISH, true);
    RevealAutorun();
  }
  ShowButton(IDC_WIZARD_BACK, true);
}

// The active page may veto leaving, then each created page may veto Finish.
void CNewWizDialog::OnFinish() {
  if (CNewWizPage* active = ActivePage(); active && !active->OnKillActive()) return;
  for (CNewWizPage* page : m_pages) {
    if (page->m_created && !page->OnWizardFinish()) return;
  }
  const HWND box = GetDlgItem(IDC_WIZARD_AUTORUN);
  // With no box both values are false, which RunFinishActions treats as unticked and so turns
  // autorun off. A box that is checked but hidden changes nothing.
  const bool checked = box && ::SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
  const bool shown = box && (::GetWindowLongPtrW(box, GWL_STYLE) & WS_VISIBLE) != 0;
  RunFinishActions(checked, shown);
  End(kWizardFinished);
}

// Any created page may refuse the cancel, and the dialog then stays open.
void CNewWizDialog::OnCancel() {
  for (CNewWizPage* page : m_pages) {
    if (page->m_created && !page->OnQueryCancel()) return;
  }
  End(IDCANCEL);
}

// The timer stops first, so a pending poll cannot enter a page after the dialog ends.
void CNewWizDialog::End(INT_PTR result) {
  StopWaiting();  // no page is entered after Close
  OnWizardEnding();
  EndDialog(result);
}

// When the id names no page, or the current page vetoes leaving, the buttons are already switched
// but the old page stays.
void CNewWizDialog::OnShowPage(UINT templateId) {
  // The buttons change even when no page switch follows.
  ShowButton(IDCANCEL, false);
  ShowButton(IDC_WIZARD_NEXT, true);
  ShowButton(IDC_WIZARD_BACK, true);
  ShowButton(IDC_WIZARD_MINIMIZE, false);
  ShowButton(IDC_WIZARD_FINISH, false);

  CNewWizPage* target = PageById(templateId);
  // ActivatePage asks again; with no active page left that check passes.
  if (!target || !DeactivatePage()) return;
  (void)ActivatePage(*target);  // a failed activation leaves no page shown, as a veto would
}

// Ending through Finish always counts as installed. Otherwise the outcome recorded from the
// install messages is returned, so Close after a failure returns that failure's code; with nothing
// recorded the result is cancelled.
SetupExitCode CNewWizDialog::RunExitCode(INT_PTR ended) const {
  if (ended == kWizardFinished) return SetupExitCode::kInstalled;
  return m_outcome.value_or(SetupExitCode::kCancelled);
}

void CNewWizDialog::OnInstallFinished() {
  m_outcome = SetupExitCode::kInstalled;
  ShowButton(IDCANCEL, false);
  ShowButton(IDC_WIZARD_NEXT, false);
  ShowButton(IDC_WIZARD_BACK, false);
  ShowButton(IDC_WIZARD_MINIMIZE, false);
  ShowButton(IDC_WIZARD_FINISH, true);
  RevealAutorun();
}

// Nothing else changes for the buttons, so the page's own retry can still act.
void CNewWizDialog::OnInstallFailed(SetupExitCode code) {
  m_outcome = code;
  // Close is what is left to do (or the page's retry): Enter must not minimise.
  (void)SendMessage(DM_SETDEFID, IDCANCEL);  // the result says nothing
  (void)::SendMessageW(GetDlgItem(IDC_WIZARD_MINIMIZE), BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  (void)::SendMessageW(GetDlgItem(IDCANCEL), BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
}

// A page whose OnKillActive refuses is skipped: it gets no OnPageDestroying and keeps its flags.
void CNewWizDialog::DestroyPages() {
  for (CNewWizPage* page : m_pages) {
    if (!page->m_created || !page->OnKillActive()) continue;
    page->OnPageDestroying();
    page->DestroyWindow();
    page->m_created = false;
    page->m_active = false;
  }
}

// Returning true swallows the command, while false leaves it to the base dialog.
bool CNewWizDialog::OnCommand(int id, int notifyCode, HWND) {
  if (notifyCode != BN_CLICKED) return false;
  // Enter sends the command of the template's default button (Finish) even
  // while that button is hidden: only a shown button may act. Close is not
  // checked: the close box and Escape reach cancel whatever it shows.
  const bool isNavigation =
      id == IDC_WIZARD_BACK || id == IDC_WIZARD_NEXT || id == IDC_WIZARD_FINISH || id == IDC_WIZARD_MINIMIZE;
  // For example, Enter on a middle page sends IDC_WIZARD_FINISH while Finish is hidden, and it is
  // dropped here.
  if (isNavigation && !(::GetWindowLongPtrW(GetDlgItem(id), GWL_STYLE) & WS_VISIBLE)) return true;
  switch (id) {
    case IDC_WIZARD_BACK:
      OnBack();
      return true;
    case IDC_WIZARD_NEXT:
      OnNext();
      return true;
    case IDC_WIZARD_FINISH:
      OnFinish();
      return true;
    case IDC_WIZARD_MINIMIZE:
      ShowWindow(SW_MINIMIZE);
      return true;
    default:
      return false;
  }
}

bool CNewWizDialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (message) {
    case WM_WIZARD_SHOW_PAGE:
      OnShowPage(static_cast<UINT>(wParam));
      result = 0;
      return true;
    case WM_INSTALL_FINISHED:
      OnInstallFinished();
      result = 0;
      return true;
    case WM_INSTALL_FAILED:
      // A failure that names no code (0 would read as installed) is some other failure.
      OnInstallFailed(wParam == 0 ? SetupExitCode::kOther : static_cast<SetupExitCode>(wParam));
      result = 0;
      return true;
    case WM_TIMER:
      if (wParam != kInstallGateTimer) return ui::CDialog::OnMessage(message, wParam, lParam, result);
      OnInstallGatePoll();
      result = 0;
      return true;
    case WM_DESTROY:
      DestroyPages();
      return false;  // the system finishes destroying the frame
    default:
      return ui::CDialog::OnMessage(message, wParam, lParam, result);
  }
}

}  // namespace trellan
