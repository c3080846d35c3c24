/*
 * Builds the notice page of a fresh install. When the dialog initialises, the notice text comes
 * from the install context, the notice grows to fit it, and the note below is pushed down to
 * match. Next posts the installing banner and jumps to the progress page, while the change-folder
 * button asks the frame to show the folder page instead.
 */
#include "wizard/page1.h"

#include <algorithm>

#include "app/install_context.h"
#include "res/resource.h"
#include "ui/text_fit.h"
#include "wizard/master_dlg.h"
#include "wizard/wizard_messages.h"

namespace trellan {

std::wstring Page1NoticeText(const std::wstring& toolName, const std::wstring& productFolder) {
  return toolName + kPage1NoticeMiddle + productFolder;
}

void CPage1::DoDataExchange() { ui::DDX_Control(*this, IDC_FOLDER_NOTICE, m_notice); }

BOOL CPage1::OnInitDialog() {
  CNewWizPage::OnInitDialog();
  const CInstallContext& context = CInstallContext::Instance();
  m_notice.SetWindowText(Page1NoticeText(context.GetToolName(), context.GetProductFolder()));
  const RECT notice = ui::RectInParent(m_notice.GetSafeHwnd());
  const RECT note = ui::RectInParent(GetDlgItem(IDC_OVERWRITTEN_NOTE));
  // Measured once from the template, so later fits compare against the original one-line height,
  // top and spacing rather than against a layout that has already moved.
  m_noticeLineHeight = notice.bottom - notice.top;
  m_noteTop = note.top;
  m_noteGap = note.top - notice.bottom;
  FitNotice();
  return TRUE;
}

void CPage1::FitNotice() {
  const int height = ui::FitStaticHeightToText(m_notice.GetSafeHwnd(), m_noticeLineHeight);
  if (height <= 0) return;  // not measured: the template's layout stays
  const HWND note = GetDlgItem(IDC_OVERWRITTEN_NOTE);
  const RECT notice = ui::RectInParent(m_notice.GetSafeHwnd());
  // The note never rises above its template top. With the note at 100, a gap of 8 and the notice
  // grown to end at 130, the note moves to 138; a notice still ending at 60 leaves it at 100.
  const int top = std::max(m_noteTop, static_cast<int>(notice.bottom) + m_noteGap);
  (void)ui::MoveToTop(note, top);  // stays put otherwise
}

int CPage1::OnWizardNext() {
  (void)::PostMessageW(GetParent(), WM_SET_BANNER_TEXT, reinterpret_cast<WPARAM>(kBannerInstalling), 0);  // a lost post only leaves the old banner
  // A template id rather than 0, so Next goes to the progress page whatever page follows this one
  // in the frame's list.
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
