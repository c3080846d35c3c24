#pragma once
// The notice page of a fresh install (template 131): names the default
// folder, goes straight to the progress page on Next, and opens the folder
// page (132) through its "更改目录" button.
#include <string>

#include "res/resource.h"
#include "ui/window.h"
#include "wizard/new_wiz_page.h"

namespace trellan {

// The notice: the tool name, this text, and the product folder the install
// goes to unless the user changes it (the install context's at the time the
// page is created: "C:\Program Files\kavomi\Zorvex\" on most machines).
inline constexpr wchar_t kPage1NoticeMiddle[] = L"及其组件将默认安装在 ";

// "<tool name>及其组件将默认安装在 <product folder>".
std::wstring Page1NoticeText(const std::wstring& toolName, const std::wstring& productFolder);

class CPage1 : public CNewWizPage {
 public:
  enum : UINT { IDD = IDD_PAGE_NOTICE };
  CPage1() : CNewWizPage(IDD) {}

  // Posts the banner text "正在安装" to the frame and answers the progress page (133).
  int OnWizardNext() override;

 protected:
  void DoDataExchange() override;
  BOOL OnInitDialog() override;
  bool OnCommand(int id, int notifyCode, HWND control) override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  // The notice takes as many lines as its text needs (a tool name of up to
  // 64 characters, a long folder, a large display scale), and the note below
  // it moves down as far as it grows.
  void FitNotice();

  ui::CStatic m_notice;
  int m_noticeLineHeight = 0;  // the template's one line, in pixels
  int m_noteTop = 0;           // the note's top in the template, page pixels
  int m_noteGap = 0;           // between the notice's bottom and the note's top
};

}  // namespace trellan
