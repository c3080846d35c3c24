#pragma once
// The folder page of a fresh install (template 132): shows the base folder in
// an edit box, lets the user type another one or pick one with the shell's
// folder browser, and goes on to the next page (the progress page) on Next.
// Every change of the edit box updates the install context at once.
//
// An emptied edit box keeps the install context's previous folder, and Next
// stays on the page until a folder is entered: an install must not go into a
// folder the page no longer shows. Next also stays, with a message box that
// says why, on a folder that cannot work (wizard/install_folder_check.h).
#include "res/resource.h"
#include "ui/window.h"
#include "wizard/new_wiz_page.h"

namespace trellan {

inline constexpr wchar_t kBrowseFolderTitle[] = L"请选择目录";

class CPage2 : public CNewWizPage {
 public:
  enum : UINT { IDD = IDD_PAGE_FOLDER };
  CPage2() : CNewWizPage(IDD) {}

  // With a folder in the edit box that passes CheckInstallFolder: posts the
  // banner text "正在安装" to the frame and answers 0 (the next page). With an
  // empty edit box: -1 (stay); with a refused folder: a message box, then -1.
  int OnWizardNext() override;

 protected:
  void DoDataExchange() override;
  BOOL OnInitDialog() override;
  bool OnCommand(int id, int notifyCode, HWND control) override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  void BrowseForFolder();

  ui::CEdit m_folderEdit;
  ui::CStatic m_overwriteNote;  // never shown by this page
  ui::CButton m_browseButton;
};

}  // namespace trellan
