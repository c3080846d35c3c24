/*
 * Thin wrappers over Win32 window calls on m_hWnd; each one does nothing and returns an empty,
 * false or zero value when no window is attached. CButton and CProgressCtrl express their
 * operations as messages through SendMessage, so they too do nothing without a window.
 */
#include "ui/window.h"

#include <commctrl.h>

namespace trellan::ui {

std::wstring CWindow::GetWindowText() const {
  if (!m_hWnd) return {};
  const int length = ::GetWindowTextLengthW(m_hWnd);
  if (length <= 0) return {};
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  // The buffer holds length plus the null, and the string is cut to the count actually copied,
  // which may be below the reported length.
  text.resize(static_cast<size_t>(::GetWindowTextW(m_hWnd, text.data(), length + 1)));
  return text;
}

void CWindow::SetWindowText(const std::wstring& text) const {
  if (m_hWnd) ::SetWindowTextW(m_hWnd, text.c_str());
}

void CWindow::ShowWindow(int showCommand) const {
  if (m_hWnd) ::ShowWindow(m_hWnd, showCommand);
}

bool CWindow::IsVisible() const {
  // Only the window's own WS_VISIBLE style is read, so a child of a hidden parent still counts as
  // visible.
  return m_hWnd && (::GetWindowLongPtrW(m_hWnd, GWL_STYLE) & WS_VISIBLE) != 0;
}

void CWindow::EnableWindow(bool enable) const {
  if (m_hWnd) ::EnableWindow(m_hWnd, enable ? TRUE : FALSE);
}

bool CWindow::IsEnabled() const { return m_hWnd && ::IsWindowEnabled(m_hWnd); }

HWND CWindow::GetDlgItem(int id) const { return m_hWnd ? ::GetDlgItem(m_hWnd, id) : nullptr; }

HWND CWindow::GetParent() const { return m_hWnd ? ::GetParent(m_hWnd) : nullptr; }

LRESULT CWindow::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
  return m_hWnd ? ::SendMessageW(m_hWnd, message, wParam, lParam) : 0;
}

bool CWindow::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
  return m_hWnd && ::PostMessageW(m_hWnd, message, wParam, lParam);
}

int CButton::GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }

void CButton::SetCheck(int state) const { SendMessage(BM_SETCHECK, static_cast<WPARAM>(state)); }

void CProgressCtrl::SetBkColor(COLORREF color) const { SendMessage(PBM_SETBKCOLOR, 0, static_cast<LPARAM>(color)); }

// MAKELPARAM packs each bound into a 16-bit half of lParam.
void CProgressCtrl::SetRange(int lower, int upper) const { SendMessage(PBM_SETRANGE, 0, MAKELPARAM(lower, upper)); }

void CProgressCtrl::SetStep(int step) const { SendMessage(PBM_SETSTEP, static_cast<WPARAM>(step)); }

void CProgressCtrl::SetPos(int position) const { SendMessage(PBM_SETPOS, static_cast<WPARAM>(position)); }

int CProgressCtrl::GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }

}  // namespace trellan::ui
