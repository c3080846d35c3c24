#include "wizard/master_dlg.h"

#include "app/install_context.h"
#include "wizard/wizard_ids.h"
#include "wizard/wizard_messages.h"

namespace trellan {

CMasterDlg::CMasterDlg() : bannerText_(CInstallContext::Instance().GetBannerText()) {}

void CMasterDlg::SetBanner(const std::wstring& text) {
  bannerText_ = text.empty() ? CInstallContext::Instance().GetBannerText() : text;
}

BOOL CMasterDlg::OnInitDialog() {
  icon_.reset(static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kApplicationIconId),
                                              IMAGE_ICON, 0, 0, LR_DEFAULTSIZE)));
  SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_.get()));
  SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_.get()));

  SetWindowText(kCaptionPrefix + CInstallContext::Instance().GetToolName());
  m_nPlaceholderID = IDC_WIZARD_PLACEHOLDER;
  ::SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, ::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE) | WS_EX_COMPOSITED);

  bannerFont_.reset(::CreateFontW(20, 0, 0, 0, 900, FALSE, FALSE, FALSE, 0, 0, 0, 0, 16, kBannerFontFace));
  whiteBrush_.reset(::CreateSolidBrush(RGB(0xFF, 0xFF, 0xFF)));
  (void)picture_.Load();  // without the picture the strip shows only the text

  CNewWizDialog::OnInitDialog();
  (void)::SetPropW(m_hWnd, kWizardWindowMark, reinterpret_cast<HANDLE>(1));  // unmarked, a second copy only ends
  return TRUE;
}

void CMasterDlg::Paint() {
  ui::CPaintDC paint(m_hWnd);
  const HDC dc = paint.get();
  const int previousMode = ::SetBkMode(dc, TRANSPARENT);
  {
    ui::CSelectObject font(dc, bannerFont_.get());
    const RECT strip{0, 0, 500, 53};
    ::FillRect(dc, &strip, whiteBrush_.get());
    const RECT pictureArea{10, 13, 10 + picture_.Width(), 13 + picture_.Height()};
    (void)picture_.Render(dc, pictureArea);  // an empty picture draws nothing
    ::TextOutW(dc, 280, 18, bannerText_.c_str(), static_cast<int>(bannerText_.size()));
  }
  ::SetBkMode(dc, previousMode);
}

bool CMasterDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (message) {
    case WM_PAINT:
      Paint();
      result = 0;
      return true;
    case WM_SET_BANNER_TEXT: {
      const auto* text = reinterpret_cast<const wchar_t*>(wParam);
      bannerText_ = text ? text : L"";
      ::InvalidateRect(m_hWnd, &kBannerTextRepaint, TRUE);
      result = 0;
      return true;
    }
    case WM_DESTROY:
      (void)::RemovePropW(m_hWnd, kWizardWindowMark);  // answers the removed value, nothing to act on
      return CNewWizDialog::OnMessage(message, wParam, lParam, result);
    default:
      return CNewWizDialog::OnMessage(message, wParam, lParam, result);
  }
}

}  // namespace trellan
