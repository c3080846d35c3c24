#include "wizard/master_dlg.h"

#include <algorithm>

#include "app/install_context.h"
#include "res/resource.h"
#include "ui/dpi.h"
#include "wizard/wizard_messages.h"

namespace trellan {

BannerLayout LayoutBanner(UINT dpi, int clientWidth, SIZE picture) {
  const auto scale = [dpi](LONG value) { return ui::ScaleForDpi(value, dpi); };
  BannerLayout layout;
  layout.dpi = dpi;
  layout.strip = RECT{scale(kBannerStrip.left), scale(kBannerStrip.top),
                      std::max<LONG>(scale(kBannerStrip.right), clientWidth), scale(kBannerStrip.bottom)};
  const LONG left = scale(kBannerPictureOrigin.x);
  const LONG top = scale(kBannerPictureOrigin.y);
  layout.picture = RECT{left, top, left + scale(picture.cx), top + scale(picture.cy)};
  layout.text = POINT{scale(kBannerTextOrigin.x), scale(kBannerTextOrigin.y)};
  layout.textRepaint = RECT{scale(kBannerTextRepaint.left), scale(kBannerTextRepaint.top),
                            scale(kBannerTextRepaint.right), scale(kBannerTextRepaint.bottom)};
  layout.fontHeight = scale(kBannerFontHeight);
  return layout;
}

CMasterDlg::CMasterDlg(const CInstallContext& context) : m_context(context), m_bannerText(context.GetBannerText()) {}

void CMasterDlg::SetBanner(const std::wstring& text) {
  m_bannerText = text.empty() ? m_context.GetBannerText() : text;
}

BOOL CMasterDlg::OnInitDialog() {
  m_icon.reset(static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_APPLICATION_ICON),
                                              IMAGE_ICON, 0, 0, LR_DEFAULTSIZE)));
  SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon.get()));
  SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon.get()));

  SetWindowText(kCaptionPrefix + m_context.GetToolName());
  m_nPlaceholderID = IDC_WIZARD_PLACEHOLDER;
  ::SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, ::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE) | WS_EX_COMPOSITED);

  ApplyDpi(ui::WindowDpi(m_hWnd));
  m_whiteBrush.reset(::CreateSolidBrush(RGB(0xFF, 0xFF, 0xFF)));
  (void)m_picture.Load();  // without the picture the strip shows only the text
  // Without it the 100 % picture is stretched instead.
  (void)m_picture2x.Load(::GetModuleHandleW(nullptr), IDR_BANNER_JPG_2X, kBannerPictureType);

  CNewWizDialog::OnInitDialog();
  (void)::SetPropW(m_hWnd, kWizardWindowMark, reinterpret_cast<HANDLE>(1));  // unmarked, a second copy only ends
  return TRUE;
}

void CMasterDlg::ApplyDpi(UINT dpi) {
  m_dpi = dpi;
  m_bannerFont.reset(::CreateFontW(ui::ScaleForDpi(kBannerFontHeight, dpi), 0, 0, 0, 900, FALSE, FALSE, FALSE, 0, 0,
                                  0, 0, 16, kBannerFontFace));
}

void CMasterDlg::OnWizardEnding() {
  (void)::RemovePropW(m_hWnd, kWizardWindowMark);  // answers the removed value, nothing to act on
}

void CMasterDlg::OnWaitingForInstall(bool waiting) {
  // Posted: after the banner text the leaving page has just posted.
  (void)::PostMessageW(m_hWnd, WM_SET_BANNER_TEXT,
                       reinterpret_cast<WPARAM>(waiting ? kBannerWaitingForServer : kBannerInstalling),
                       0);  // a lost post leaves the previous text
}

BannerLayout CMasterDlg::Layout() const {
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  // The 100 % picture's own pixels: its HIMETRIC size shrinks as the DPI grows.
  return LayoutBanner(m_dpi, client.right, m_picture.BitmapSize());
}

int CMasterDlg::BannerFontHeight() const {
  LOGFONTW font{};
  return m_bannerFont && ::GetObjectW(m_bannerFont.get(), sizeof(font), &font) ? font.lfHeight : 0;
}

void CMasterDlg::Paint() {
  ui::CPaintDC paint(m_hWnd);
  const HDC dc = paint.get();
  const BannerLayout layout = Layout();
  const int previousMode = ::SetBkMode(dc, TRANSPARENT);
  {
    ui::CSelectObject font(dc, m_bannerFont.get());
    ::FillRect(dc, &layout.strip, m_whiteBrush.get());
    if (m_dpi == ui::kDefaultDpi) {
      const RECT pictureArea{layout.picture.left, layout.picture.top, layout.picture.left + m_picture.Width(),
                             layout.picture.top + m_picture.Height()};
      (void)m_picture.Render(dc, pictureArea);  // an empty picture draws nothing
    } else if (!m_picture2x.RenderSmooth(dc, layout.picture) && !m_picture.RenderSmooth(dc, layout.picture)) {
      (void)m_picture.Render(dc, layout.picture);  // the system's stretching is the last resort
    }
    ::TextOutW(dc, layout.text.x, layout.text.y, m_bannerText.c_str(), static_cast<int>(m_bannerText.size()));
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
      m_bannerText = text ? text : L"";
      const RECT repaint = Layout().textRepaint;
      ::InvalidateRect(m_hWnd, &repaint, TRUE);
      result = 0;
      return true;
    }
    case WM_DPICHANGED:
      // The window moved to a monitor of another scale. The banner follows at
      // once; the message stays unhandled so that the dialog manager resizes
      // the window and rescales the dialogs' controls and fonts.
      ApplyDpi(LOWORD(wParam));
      ::InvalidateRect(m_hWnd, nullptr, TRUE);
      return false;
    case WM_DESTROY:
      (void)::RemovePropW(m_hWnd, kWizardWindowMark);  // answers the removed value, nothing to act on
      return CNewWizDialog::OnMessage(message, wParam, lParam, result);
    default:
      return CNewWizDialog::OnMessage(message, wParam, lParam, result);
  }
}

}  // namespace trellan
