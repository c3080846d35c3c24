#pragma once
// Thin, non-owning views of windows: one method per message the program
// sends. A view holds an HWND that someone else (usually a dialog) owns; it
// never destroys it. Every call on a view without a window does nothing and
// answers the empty value.
#include <windows.h>

#include <string>

namespace trellan::ui {

class CWindow {
 public:
  CWindow() = default;
  explicit CWindow(HWND window) : m_hWnd(window) {}

  void Attach(HWND window) { m_hWnd = window; }
  HWND GetSafeHwnd() const { return m_hWnd; }
  explicit operator bool() const { return m_hWnd != nullptr; }

  std::wstring GetWindowText() const;
  void SetWindowText(const std::wstring& text) const;
  void ShowWindow(int showCommand) const;
  // The window's own WS_VISIBLE style, whatever its parents' state.
  bool IsVisible() const;
  void EnableWindow(bool enable) const;
  bool IsEnabled() const;
  HWND GetDlgItem(int id) const;
  HWND GetParent() const;
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  // False when there is no window or the post failed.
  bool PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;

  HWND m_hWnd = nullptr;
};

class CButton : public CWindow {
 public:
  // BST_CHECKED, BST_UNCHECKED or BST_INDETERMINATE.
  int GetCheck() const;
  void SetCheck(int state) const;
};

class CStatic : public CWindow {};

class CEdit : public CWindow {};

class CProgressCtrl : public CWindow {
 public:
  void SetBkColor(COLORREF color) const;
  void SetRange(int lower, int upper) const;  // both within 0..65535
  void SetStep(int step) const;
  void SetPos(int position) const;
  int GetPos() const;
};

}  // namespace trellan::ui
