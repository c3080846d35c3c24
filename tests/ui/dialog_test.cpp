// The window layer: modal and child dialogs from templates, message dispatch
// to the derived class's message map, control binding and the control views.
#include "ui/dialog.h"

#include <gtest/gtest.h>
#include <commctrl.h>

#include "res/resource.h"
#include "testkit/ui_driver.h"
#include "ui/window.h"

namespace trellan::ui {
namespace {

// Templates of the installer: the frame is a modal dialog, the pages are child dialogs.
constexpr UINT kFrameTemplate = IDD_WIZARD_FRAME;
constexpr UINT kFolderTemplate = IDD_PAGE_FOLDER;
constexpr UINT kProgressTemplate = IDD_PAGE_PROGRESS;
constexpr UINT kAskAnswer = WM_APP + 1;   // answered through DWLP_MSGRESULT
constexpr UINT kEndWith = WM_APP + 2;     // ends the dialog with wParam
// OnInitDialog sets this caption, so when FindByCaption succeeds, the dialog's initialisation has
// already run.
constexpr wchar_t kCaption[] = L"window layer test";

// One class serves both pages: the tests read edit and note on the folder page and progress on the
// progress page.
class ChildDialog : public CDialog {
 public:
  using CDialog::CDialog;
  CEdit edit;
  CStatic note;
  CProgressCtrl progress;
  bool initialised = false;

 protected:
  void DoDataExchange() override {
    DDX_Control(*this, IDC_FOLDER_EDIT, edit);
    DDX_Control(*this, IDC_OVERWRITE_NOTE, note);
    DDX_Control(*this, IDC_INSTALL_PROGRESS, progress);
  }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    // Set only after the base OnInitDialog returns. MissingTemplateAnswersMinusOne checks that it
    // stays false when Create fails.
    initialised = true;
    return TRUE;
  }
};

class TestDialog : public CDialog {
 public:
  TestDialog() : CDialog(kFrameTemplate) {}
  CButton next;
  CButton autorun;
  // Built with template 0; Create in OnInitDialog supplies the real page template.
  ChildDialog folder{0};
  ChildDialog progress{0};
  bool foldersCreated = false;
  bool progressCreated = false;
  int lastCommand = 0;

 protected:
  void DoDataExchange() override {
    DDX_Control(*this, IDC_WIZARD_NEXT, next);
    DDX_Control(*this, IDC_WIZARD_AUTORUN, autorun);
  }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SetWindowText(kCaption);
    // The pages are created with the frame's window as their parent, and the results are kept for
    // the tests to assert on.
    foldersCreated = folder.Create(kFolderTemplate, m_hWnd);
    progressCreated = progress.Create(kProgressTemplate, m_hWnd);
    return TRUE;
  }
  bool OnCommand(int id, int notifyCode, HWND) override {
    // Only button clicks are recorded. Returning false leaves every other notification unhandled
    // by this class.
    if (notifyCode != BN_CLICKED) return false;
    lastCommand = id;
    return true;
  }
  // kAskAnswer returns 42 as the message's result; kEndWith ends the modal loop with wParam as the
  // code. Every other message goes to the base class.
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    switch (message) {
      case kAskAnswer:
        result = 42;
        return true;
      case kEndWith:
        EndDialog(static_cast<INT_PTR>(wParam));
        result = 0;
        return true;
      default:
        return CDialog::OnMessage(message, wParam, lParam, result);
    }
  }
};

TEST(DialogTest, DispatchesToTheMessageMapAndEndsWithTheGivenCode) {
  TestDialog dialog;
  testkit::UiDriver driver([&] { return dialog.DoModal(); });
  ASSERT_TRUE(driver.FindByCaption(kCaption));

  // SendMessageW returns 42 only if the dialog layer passes the map's result back to the sender.
  EXPECT_EQ(::SendMessageW(driver.Window(), kAskAnswer, 0, 0), 42) << "answer through DWLP_MSGRESULT";
  ASSERT_TRUE(driver.Click(driver.Control(IDC_WIZARD_NEXT)));
  EXPECT_EQ(dialog.lastCommand, IDC_WIZARD_NEXT);
  EXPECT_NE(dialog.GetSafeHwnd(), nullptr);

  // After the dialog ends with 77, DoModal must return 77, and both the frame object and its child
  // page must have dropped their window handles.
  driver.Post(kEndWith, 77);
  INT_PTR result = 0;
  ASSERT_TRUE(driver.WaitForEnd(result));
  EXPECT_EQ(result, 77);
  EXPECT_EQ(dialog.GetSafeHwnd(), nullptr) << "the object forgets its destroyed window";
  EXPECT_EQ(dialog.folder.GetSafeHwnd(), nullptr) << "child dialogs go with their parent";
}

TEST(DialogTest, CloseBoxReachesOnCancelOfAModalDialog) {
  TestDialog dialog;
  testkit::UiDriver driver([&] { return dialog.DoModal(); });
  ASSERT_TRUE(driver.FindByCaption(kCaption));
  // The close box's SC_CLOSE is expected to end the modal dialog with IDCANCEL.
  driver.Post(WM_SYSCOMMAND, SC_CLOSE);
  INT_PTR result = 0;
  ASSERT_TRUE(driver.WaitForEnd(result));
  EXPECT_EQ(result, IDCANCEL);
}

TEST(DialogTest, MissingTemplateAnswersMinusOne) {
  // Template 9999 is used as one the resources do not hold. DoModal returns -1, and Create fails
  // without calling OnInitDialog.
  CDialog dialog(9999);
  EXPECT_EQ(dialog.DoModal(), -1);
  ChildDialog child(0);
  EXPECT_FALSE(child.Create(9999, nullptr));
  EXPECT_FALSE(child.initialised);
}

TEST(DialogTest, ChildDialogsBindTheirControlsAndTheViewsWork) {
  TestDialog dialog;
  testkit::UiDriver driver([&] { return dialog.DoModal(); });
  ASSERT_TRUE(driver.FindByCaption(kCaption));
  ASSERT_TRUE(dialog.foldersCreated);
  ASSERT_TRUE(dialog.progressCreated);
  EXPECT_TRUE(dialog.folder.initialised);
  // The page's parent is the frame that DoModal is showing.
  EXPECT_EQ(::GetParent(dialog.folder.GetSafeHwnd()), driver.Window());
  EXPECT_FALSE(dialog.folder.IsVisible()) << "page templates are created hidden";
  EXPECT_FALSE(dialog.folder.IsEnabled()) << "page templates are created disabled";

  // A control object tests true once DDX_Control has bound it to a window.
  ASSERT_TRUE(dialog.folder.edit);
  // The text round-trips through the edit control unchanged, including Chinese characters.
  dialog.folder.edit.SetWindowText(L"D:\\游戏\\kavomi");
  EXPECT_EQ(dialog.folder.edit.GetWindowText(), L"D:\\游戏\\kavomi");
  EXPECT_FALSE(dialog.folder.note.IsVisible());
  dialog.folder.note.ShowWindow(SW_SHOW);
  EXPECT_TRUE(dialog.folder.note.IsVisible());
  EXPECT_EQ(dialog.folder.note.GetWindowText(), L"覆盖安装不能更改目录，如果你要更改，请卸载后再安装");

  ASSERT_TRUE(dialog.progress.progress);
  dialog.progress.progress.SetRange(1, 1000);
  dialog.progress.progress.SetStep(1);
  dialog.progress.progress.SetPos(610);
  EXPECT_EQ(dialog.progress.progress.GetPos(), 610);
  PBRANGE range{};
  // The range is read with the raw message, which checks SetRange independently of the view class.
  dialog.progress.progress.SendMessage(PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(range.iLow, 1);
  EXPECT_EQ(range.iHigh, 1000);

  EXPECT_EQ(dialog.autorun.GetCheck(), BST_UNCHECKED);
  dialog.autorun.SetCheck(BST_CHECKED);
  EXPECT_EQ(dialog.autorun.GetCheck(), BST_CHECKED);
  EXPECT_EQ(dialog.next.GetWindowText(), L"下一步");

  // A CWindow bound to no window answers with an empty text and reports itself not visible.
  CWindow none;
  EXPECT_EQ(none.GetWindowText(), L"") << "a view without a window answers empty";
  EXPECT_FALSE(none.IsVisible());
}

}  // namespace
}  // namespace trellan::ui
