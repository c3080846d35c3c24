#pragma once
// The notice page of a fresh install (template 131): names the default
// folder, goes straight to the progress page on Next, and opens the folder
// page (132) through its "更改目录" button.
#include "res/resource.h"
#include "ui/window.h"
#include "wizard/new_wiz_page.h"

namespace trellan {

// The notice's text after the tool name. The folder it names is fixed text.
inline constexpr wchar_t kPage1NoticeSuffix[] = L"及其组件将默认安装在 C:\\Program File\\kavomi\\";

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
  ui::CStatic m_notice;
};

}  // namespace trellan
