#include "wizard/page1.h"

#include "app/install_context.h"
#include "res/resource.h"
#include "wizard/master_dlg.h"
#include "wizard/wizard_messages.h"

namespace trellan {
void CPage1::DoDataExchange() { ui::DDX_Control(*this, IDC_FOLDER_NOTICE, m_notice); }

BOOL CPage1::OnInitDialog() {
  CNewWizPage::OnInitDialog();
  m_notice.SetWindowText(CInstallContext::Instance().GetToolName() + kPage1NoticeSuffix);
  return TRUE;
}

int CPage1::OnWizardNext() {
  (void)::PostMessageW(GetParent(), WM_SET_BANNER_TEXT, reinterpret_cast<WPARAM>(kBannerInstalling), 0);  // a lost post only leaves the old banner
  return IDD_PAGE_PROGRESS;
}

bool CPage1::OnCommand(int id, int notifyCode, HWND control) {
  if (id == IDC_CHANGE_FOLDER && notifyCode == BN_CLICKED) {
    (void)::PostMessageW(GetParent(), WM_WIZARD_SHOW_PAGE, IDD_PAGE_FOLDER, 0);  // a lost post leaves the page shown
    return true;
  }
  return CNewWizPage::OnCommand(id, notifyCode, control);
}

bool CPage1::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (IsControlColourMessage(message)) return false;  // the system's dialog colours
  switch (message) {
    case WM_PAINT: {
      ui::CPaintDC paint(m_hWnd);  // nothing of its own to draw
      result = 0;
      return true;
    }
    default:
      return CNewWizPage::OnMessage(message, wParam, lParam, result);
  }
}

}  // namespace trellan
