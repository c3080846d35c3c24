#pragma once
// A wizard page: a child dialog of the wizard frame, created from its own
// template the first time the frame shows it and kept (hidden when another
// page is shown) until the frame is destroyed.
//
// The frame asks the page through nine hooks; their answers steer navigation.
// A page reaches the frame only by posting WM_WIZARD_SHOW_PAGE or
// WM_INSTALL_FINISHED to its parent window (wizard_messages.h).
#include <windows.h>

#include "support/unique_handle.h"
#include "ui/dialog.h"

namespace trellan {

class CNewWizDialog;

class CNewWizPage : public ui::CDialog {
 public:
  // `templateId` is the page's dialog template; AddPage may set another.
  explicit CNewWizPage(UINT templateId);

  // 1. Once, right after the page window has been created. False abandons
  //    the activation (the window stays, hidden).
  virtual bool OnPageCreated() { return true; }
  // 2. When the frame is being destroyed, before the page window goes.
  virtual void OnPageDestroying() {}
  // 3. Before the page is hidden, before Finish and before the page is
  //    destroyed. False keeps the page (vetoes leaving it).
  virtual bool OnKillActive() { return true; }
  // 4. After the page has been shown.
  virtual void OnSetActive() {}
  // 5. On Close or cancel, for every created page. False keeps the wizard open.
  virtual bool OnQueryCancel() { return true; }
  // 6. On Back, for the active page: 0 goes to the previous page in the list,
  //    -1 stays, any other value is the template id of the page to go to.
  virtual int OnWizardBack() { return 0; }
  // 7. On Next, for the active page: 0 goes to the next page in the list,
  //    -1 stays, any other value is the template id of the page to go to.
  virtual int OnWizardNext() { return 0; }
  // 8. On Finish, for every created page. False vetoes the Finish.
  virtual bool OnWizardFinish() { return true; }
  // 9. On Next, for the page just reached: true switches the frame's buttons
  //    to Minimize and Close only.
  virtual bool LocksNavigation() { return false; }

  // The page's identity: the template it is created from, and the id other
  // pages name to jump to it.
  UINT m_nTemplateID;

  bool IsCreated() const { return m_created; }
  bool IsActive() const { return m_active; }

 protected:
  // Creates the white brush. Derived pages call this first.
  BOOL OnInitDialog() override;
  // A cancel command that reaches the page itself does nothing; the frame
  // handles Close and Escape.
  void OnCancel() override {}
  // Black text on white for the page and its controls.
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

  // The control-colour messages (WM_CTLCOLOR*). A page that wants the
  // system's dialog colours answers them as not handled.
  static bool IsControlColourMessage(UINT message);

 private:
  friend class CNewWizDialog;

  UniqueBrush m_whiteBrush;
  bool m_created = false;
  bool m_active = false;
};

}  // namespace trellan
