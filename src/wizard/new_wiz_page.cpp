/*
 * Gives every wizard page black text on a white background: the brush is made when the page's
 * dialog initialises and is handed back for the control-colour messages, while every other message
 * goes on to the base dialog.
 */
#include "wizard/new_wiz_page.h"

namespace trellan {

CNewWizPage::CNewWizPage(UINT templateId) : ui::CDialog(templateId), m_nTemplateID(templateId) {}

BOOL CNewWizPage::OnInitDialog() {
  ui::CDialog::OnInitDialog();
  m_whiteBrush.reset(::CreateSolidBrush(RGB(0xFF, 0xFF, 0xFF)));
  return TRUE;
}

// Relies on the WM_CTLCOLOR* numbers forming one contiguous run from the message-box value to the
// static value, which covers all seven kinds.
bool CNewWizPage::IsControlColourMessage(UINT message) {
  return message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC;
}

bool CNewWizPage::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (message) {
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORBTN: {
      const auto dc = reinterpret_cast<HDC>(wParam);
      ::SetTextColor(dc, RGB(0, 0, 0));
      ::SetBkColor(dc, RGB(0xFF, 0xFF, 0xFF));
      result = reinterpret_cast<LRESULT>(m_whiteBrush.get());
      return true;
    }
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORMSGBOX:
      result = reinterpret_cast<LRESULT>(m_whiteBrush.get());
      return true;
    default:
      return ui::CDialog::OnMessage(message, wParam, lParam, result);
  }
}

}  // namespace trellan
