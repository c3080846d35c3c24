/*
 * Implements CDialog on top of the system dialog manager. DoModal and Create both pass the
 * object's address to the shared DialogProc, which binds window and object at WM_INITDIALOG and
 * routes every later message through the virtual OnMessage. The base OnMessage turns BN_CLICKED on
 * IDOK and IDCANCEL into OnOK and OnCancel, and sends other commands to OnCommand. m_modal decides
 * whether OnOK and OnCancel end the dialog and whether the destructor destroys the window; m_hWnd
 * is cleared at WM_NCDESTROY.
 */
#include "ui/dialog.h"

namespace trellan::ui {
namespace {

// Messages whose answer a dialog procedure returns itself instead of through DWLP_MSGRESULT.
bool AnswersDirectly(UINT message) {
  switch (message) {
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON:
      return true;
    default:
      return false;
  }
}

}  // namespace

CDialog::~CDialog() {
  // A modeless window must not outlive its object: its messages would reach freed memory.
  if (m_hWnd && !m_modal) DestroyWindow();
}

INT_PTR CDialog::DoModal() {
  // Set before the call because DialogBoxParamW returns only after the dialog has ended, and OnOK
  // and OnCancel read the flag during the run.
  m_modal = true;
  const INT_PTR result = ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(m_templateId), m_parent,
                                           &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
  m_modal = false;
  return result;
}

bool CDialog::Create(UINT templateId, HWND parent) {
  m_templateId = templateId;
  m_parent = parent;
  m_modal = false;
  return ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId), parent,
                              &CDialog::DialogProc, reinterpret_cast<LPARAM>(this)) != nullptr;
}

void CDialog::DestroyWindow() {
  if (m_hWnd) ::DestroyWindow(m_hWnd);
}

void CDialog::EndDialog(INT_PTR result) const {
  if (m_hWnd) ::EndDialog(m_hWnd, result);
}

BOOL CDialog::OnInitDialog() {
  DoDataExchange();
  return TRUE;
}

void CDialog::OnOK() {
  if (m_modal) EndDialog(IDOK);
}

void CDialog::OnCancel() {
  if (m_modal) EndDialog(IDCANCEL);
}

bool CDialog::OnCommand(int, int, HWND) { return false; }

bool CDialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (message != WM_COMMAND) return false;
  const int id = LOWORD(wParam);
  const int code = HIWORD(wParam);
  const auto control = reinterpret_cast<HWND>(lParam);
  // A handled WM_COMMAND answers 0.
  result = 0;
  if (id == IDOK && code == BN_CLICKED) {
    OnOK();
    return true;
  }
  if (id == IDCANCEL && code == BN_CLICKED) {
    OnCancel();
    return true;
  }
  return OnCommand(id, code, control);
}

INT_PTR CALLBACK CDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  CDialog* self = nullptr;
  if (message == WM_INITDIALOG) {
    self = reinterpret_cast<CDialog*>(lParam);
    ::SetWindowLongPtrW(window, DWLP_USER, lParam);
    if (self) self->m_hWnd = window;
  } else {
    self = reinterpret_cast<CDialog*>(::GetWindowLongPtrW(window, DWLP_USER));
  }
  if (!self) return FALSE;

  try {
    if (message == WM_INITDIALOG) return self->OnInitDialog();

    LRESULT result = 0;
    const bool handled = self->OnMessage(message, wParam, lParam, result);
    // WM_NCDESTROY is still offered to OnMessage first, but its answer is dropped and FALSE is
    // returned either way.
    if (message == WM_NCDESTROY) {
      // The window is gone; the object lives on without it and may create a new one.
      ::SetWindowLongPtrW(window, DWLP_USER, 0);
      self->m_hWnd = nullptr;
      return FALSE;
    }
    if (!handled) return FALSE;
    if (AnswersDirectly(message)) return static_cast<INT_PTR>(result);
    ::SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

void DDX_Control(const CDialog& dialog, int id, CWindow& control) { control.Attach(dialog.GetDlgItem(id)); }

}  // namespace trellan::ui
