#pragma once
// Dialogs made from templates in the program's resources, modal (DoModal) or
// as child windows of another dialog (Create).
//
// One static dialog procedure serves every dialog: at WM_INITDIALOG it stores
// the object's address (the creation parameter) in DWLP_USER; messages that
// arrive before that (WM_SETFONT comes first) get the default handling. It then
// forwards each message to OnMessage, which a derived class overrides with one
// switch over the messages it handles (the role of a message map) and passes
// everything else on to its base class. Handlers run on the thread that created
// the dialog; nothing may throw out of them (the procedure catches at the
// boundary and falls back to the default handling).
#include <windows.h>

#include "ui/window.h"

namespace trellan::ui {

class CDialog : public CWindow {
 public:
  explicit CDialog(UINT templateId, HWND parent = nullptr) : m_templateId(templateId), m_parent(parent) {}
  virtual ~CDialog();
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;

  // Runs the dialog modally from its template; returns the code the dialog
  // was ended with (EndDialog), or -1 when it could not be created.
  INT_PTR DoModal();

  // Creates the dialog as a modeless window from `templateId` (a child dialog
  // when the template has the WS_CHILD style). False when it failed.
  [[nodiscard]] bool Create(UINT templateId, HWND parent);
  void DestroyWindow();

  // Ends a modal run with `result` once the current message has been handled.
  void EndDialog(INT_PTR result) const;

  UINT TemplateId() const { return m_templateId; }

 protected:
  // Binds controls to their views (see DDX_Control). Runs from the base OnInitDialog.
  virtual void DoDataExchange() {}
  // The dialog's initialisation; derived dialogs call the base first. TRUE
  // lets the system put the focus on the first tab stop.
  virtual BOOL OnInitDialog();
  // IDOK and IDCANCEL commands: end a modal dialog with that code; a modeless one is left alone.
  virtual void OnOK();
  virtual void OnCancel();
  // Other WM_COMMAND messages; true when handled.
  virtual bool OnCommand(int id, int notifyCode, HWND control);
  // The dialog's message map. True when the message was handled, with its
  // answer in `result`; false lets the system's dialog handling run. The base
  // dispatches WM_COMMAND to OnOK, OnCancel and OnCommand.
  virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

  UINT m_templateId;
  HWND m_parent;
  bool m_modal = false;
};

// Binds the control `id` of `dialog` to the view `control` (the role of
// DDX_Control). A missing control leaves the view without a window.
void DDX_Control(const CDialog& dialog, int id, CWindow& control);

// BeginPaint and EndPaint around one paint pass of `window`.
class CPaintDC {
 public:
  explicit CPaintDC(HWND window) : m_window(window), m_dc(::BeginPaint(window, &m_paint)) {}
  ~CPaintDC() { ::EndPaint(m_window, &m_paint); }
  CPaintDC(const CPaintDC&) = delete;
  CPaintDC& operator=(const CPaintDC&) = delete;

  HDC get() const { return m_dc; }

 private:
  HWND m_window;
  PAINTSTRUCT m_paint{};
  HDC m_dc;
};

// Selects a GDI object into a device context and puts the previous one back.
class CSelectObject {
 public:
  CSelectObject(HDC dc, HGDIOBJ object) : m_dc(dc), m_previous(object ? ::SelectObject(dc, object) : nullptr) {}
  ~CSelectObject() {
    if (m_previous) ::SelectObject(m_dc, m_previous);
  }
  CSelectObject(const CSelectObject&) = delete;
  CSelectObject& operator=(const CSelectObject&) = delete;

 private:
  HDC m_dc;
  HGDIOBJ m_previous;
};

}  // namespace trellan::ui
