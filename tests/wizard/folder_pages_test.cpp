// The folder pages inside the master dialog, as a fresh install shows them:
// the notice, the way to the folder page and back, typing and browsing a
// folder, and Next to the progress page (here a stand-in that locks
// navigation, as the progress page does). Saves screenshots of both pages.
#include "wizard/page1.h"
#include "wizard/page2.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <memory>
#include <string>

#include "app/install_context.h"
#include "res/resource.h"
#include "testkit/ui_driver.h"
#include "testkit/wait.h"
#include "wizard/master_dlg.h"
#include "wizard_test_env.h"

namespace trellan {
namespace {

// A page registered under IDD_PAGE_PROGRESS whose LocksNavigation returns true, so the tests can
// check what the dialog shows once Next reaches a page that locks navigation: "B-N-F-M+C+", with
// only Minimize and Close shown.
class ProgressStandIn : public CNewWizPage {
 public:
  ProgressStandIn() : CNewWizPage(IDD_PAGE_PROGRESS) {}
  bool LocksNavigation() override { return true; }
};

// B(ack) N(ext) F(inish) M(inimize) C(lose), each + shown or - hidden.
std::string Buttons(const testkit::UiDriver& driver) {
  std::string set;
  // The array order fixes the letter order, so expected strings always list B, N, F, M, C in that
  // order; a page showing only Back and Next gives "B+N+F-M-C-".
  const std::pair<char, int> buttons[] = {{'B', IDC_WIZARD_BACK}, {'N', IDC_WIZARD_NEXT}, {'F', IDC_WIZARD_FINISH},
                                          {'M', IDC_WIZARD_MINIMIZE}, {'C', IDCANCEL}};
  for (const auto& [letter, id] : buttons) {
    set += letter;
    // Only visibility counts here, so a button that is shown but disabled still gives '+'.
    set += testkit::UiDriver::Visible(driver.Control(id)) ? '+' : '-';
  }
  return set;
}

// Builds the notice page, the folder page and the progress page into one master dialog, runs it
// modally through UiDriver, then checks the shown page, the button string, the banner and the
// folders in the process-wide CInstallContext.
class FolderPagesTest : public testing::Test {
 protected:
  void SetUp() override {
    // The context is a single process-wide instance, so it is reset before the pages exist; this
    // way the notice and the folder box start from DefaultBaseFolder, which the expected texts
    // use.
    wizard_test::ResetInstallContext();
    // The pages are added in the order notice, folder, progress; the tests expect Back on the
    // folder page to return to the notice and Next on the notice to go straight to progress.
    dialog.AddPage(page1, CPage1::IDD);
    dialog.AddPage(page2, CPage2::IDD);
    dialog.AddPage(progress, IDD_PAGE_PROGRESS);
    dialog.SetBanner(L"");
    // The driver runs DoModal through this lambda; the pages and the dialog are fixture members,
    // so they outlive the modal loop.
    driver = std::make_unique<testkit::UiDriver>([this] { return dialog.DoModal(); });
    // A fatal failure in SetUp skips the test body, so no test drives a wizard whose window never
    // appeared.
    ASSERT_TRUE(driver->FindByCaption(wizard_test::kWizardCaption));
  }
  void TearDown() override {
    // Ending the dialog before the context is reset means no page can write a folder into the
    // context after it has been put back.
    driver.reset();
    wizard_test::ResetInstallContext();
  }

  HWND ShownPage() const { return driver->Page(); }
  // A fatal assertion inside this helper only returns from the helper, so callers go on even if
  // the folder page did not open; their own checks on ShownPage then fail.
  void OpenFolderPage() {
    // On the notice page IDC_CHANGE_FOLDER switches to the folder page; BrowseFolderTest clicks
    // the same ID on the folder page to open the shell folder browser.
    ASSERT_TRUE(driver->Click(driver->PageControl(IDC_CHANGE_FOLDER)));
    ASSERT_EQ(ShownPage(), page2.GetSafeHwnd());
  }

  CPage1 page1;
  CPage2 page2;
  ProgressStandIn progress;
  CMasterDlg dialog;
  // Declared last, so it is destroyed before the dialog and pages it runs, even if TearDown does
  // not run.
  std::unique_ptr<testkit::UiDriver> driver;
};

TEST_F(FolderPagesTest, NoticeToFolderPageAndBack) {
  ASSERT_EQ(ShownPage(), page1.GetSafeHwnd());
  EXPECT_EQ(testkit::UiDriver::Text(driver->PageControl(IDC_FOLDER_NOTICE)),
            L"Virarovoz Companion及其组件将默认安装在 " + wizard_test::DefaultBaseFolder() + L"Zorvex\\");
  EXPECT_EQ(Buttons(*driver), "B-N+F-M-C-");
  EXPECT_EQ(dialog.BannerText(), L"选择安装目录");
  EXPECT_FALSE(driver->Screenshot(L"page1").empty());

  OpenFolderPage();
  // Now Back and Next are shown.
  EXPECT_EQ(Buttons(*driver), "B+N+F-M-C-");
  EXPECT_EQ(testkit::UiDriver::Text(driver->PageControl(IDC_FOLDER_EDIT)), wizard_test::DefaultBaseFolder());
  EXPECT_FALSE(testkit::UiDriver::Visible(driver->PageControl(IDC_OVERWRITE_NOTE)));
  EXPECT_EQ(dialog.BannerText(), L"选择安装目录");
  EXPECT_FALSE(driver->Screenshot(L"page2").empty());

  // Typing alone writes the context: no Next is pressed, yet after Back the base folder is
  // "D:\Games\", with a backslash added.
  driver->Type(driver->PageControl(IDC_FOLDER_EDIT), L"D:\\Games");
  ASSERT_TRUE(driver->Click(driver->Control(IDC_WIZARD_BACK)));
  EXPECT_EQ(ShownPage(), page1.GetSafeHwnd());
  EXPECT_EQ(Buttons(*driver), "B-N+F-M-C-");
  EXPECT_EQ(CInstallContext::Instance().GetBaseFolder(), L"D:\\Games\\") << "going back keeps the folder";
  EXPECT_EQ(testkit::UiDriver::Text(driver->PageControl(IDC_FOLDER_NOTICE)),
            L"Virarovoz Companion及其组件将默认安装在 " + wizard_test::DefaultBaseFolder() + L"Zorvex\\")
      << "the notice does not follow the folder";

  // The handle is kept so the next check can prove the folder page window is reused.
  const HWND folderPage = page2.GetSafeHwnd();
  OpenFolderPage();
  EXPECT_EQ(page2.GetSafeHwnd(), folderPage) << "shown again, not created again";
  // The box keeps the text as typed, without the backslash that the context added.
  EXPECT_EQ(testkit::UiDriver::Text(driver->PageControl(IDC_FOLDER_EDIT)), L"D:\\Games");
}

TEST_F(FolderPagesTest, NextOnNoticeGoesStraightToProgress) {
  ASSERT_TRUE(driver->Click(driver->Control(IDC_WIZARD_NEXT)));
  EXPECT_EQ(ShownPage(), progress.GetSafeHwnd());
  // IsCreated is false because the folder page window was never created.
  EXPECT_FALSE(page2.IsCreated()) << "Next never passes the folder page";
  // The base folder stays the default, because only the folder page changes it.
  EXPECT_EQ(Buttons(*driver), "B-N-F-M+C+");
  EXPECT_EQ(dialog.BannerText(), L"正在安装");
  EXPECT_EQ(CInstallContext::Instance().GetBaseFolder(), wizard_test::DefaultBaseFolder());
}

struct TypedCase {
  const wchar_t* typed;
  const wchar_t* baseFolder;
};

class TypedFolderTest : public FolderPagesTest, public testing::WithParamInterface<TypedCase> {};

// Typing on the folder page sets the base folder and the product folder at once, and Next then
// carries that folder unchanged to the progress page.
TEST_P(TypedFolderTest, TypingUpdatesTheContextAndNextGoesToProgress) {
  const TypedCase& c = GetParam();
  OpenFolderPage();
  const HWND edit = driver->PageControl(IDC_FOLDER_EDIT);
  driver->Type(edit, c.typed);
  EXPECT_EQ(testkit::UiDriver::Text(edit), c.typed) << "the box keeps what was typed";
  CInstallContext& context = CInstallContext::Instance();
  // A backslash is added only when the text does not already end with one: "C:\Games" becomes
  // "C:\Games\", "C:\Games\" stays, and "C:\Games/" becomes "C:\Games/\" because a forward slash
  // does not count.
  EXPECT_EQ(context.GetBaseFolder(), c.baseFolder);
  EXPECT_EQ(context.GetProductFolder(), std::wstring(c.baseFolder) + L"Zorvex\\");

  ASSERT_TRUE(driver->Click(driver->Control(IDC_WIZARD_NEXT)));
  EXPECT_EQ(ShownPage(), progress.GetSafeHwnd());
  EXPECT_EQ(Buttons(*driver), "B-N-F-M+C+");
  EXPECT_EQ(dialog.BannerText(), L"正在安装");
  EXPECT_EQ(context.GetBaseFolder(), c.baseFolder);
}

// The cases also show that letter case, forward slashes, spaces and non-ASCII names pass through
// unchanged.
INSTANTIATE_TEST_SUITE_P(Folders, TypedFolderTest,
                         testing::Values(TypedCase{L"C:\\Games", L"C:\\Games\\"},
                                         TypedCase{L"C:\\Games\\", L"C:\\Games\\"},
                                         TypedCase{L"C:\\Games/", L"C:\\Games/\\"},
                                         TypedCase{L"c:\\游戏 目录", L"c:\\游戏 目录\\"}));

TEST_F(FolderPagesTest, EmptiedBoxKeepsThePreviousFolderAndRefusesNext) {
  OpenFolderPage();
  const HWND edit = driver->PageControl(IDC_FOLDER_EDIT);
  driver->Type(edit, L"D:\\Games");
  // An empty box leaves the context at the last folder typed, "D:\Games\".
  driver->Type(edit, L"");
  CInstallContext& context = CInstallContext::Instance();
  EXPECT_EQ(context.GetBaseFolder(), L"D:\\Games\\");
  EXPECT_EQ(context.GetProductFolder(), L"D:\\Games\\Zorvex\\");

  ASSERT_TRUE(driver->Click(driver->Control(IDC_WIZARD_NEXT)));
  // Next is refused with nothing changed: the same page, buttons and banner.
  EXPECT_EQ(ShownPage(), page2.GetSafeHwnd()) << "no install into a folder the page no longer shows";
  EXPECT_EQ(Buttons(*driver), "B+N+F-M-C-");
  EXPECT_EQ(dialog.BannerText(), L"选择安装目录");

  // "C:\" already ends with a backslash, so it reaches the context as typed.
  driver->Type(edit, L"C:\\");
  ASSERT_TRUE(driver->Click(driver->Control(IDC_WIZARD_NEXT)));
  EXPECT_EQ(ShownPage(), progress.GetSafeHwnd());
  EXPECT_EQ(context.GetBaseFolder(), L"C:\\");
}

// A folder the install cannot use keeps the page, with a message box that
// says why; OK returns to the page, and a usable folder then goes on.
TEST_F(FolderPagesTest, RefusedFolderStaysOnThePageWithAMessage) {
  OpenFolderPage();
  const HWND edit = driver->PageControl(IDC_FOLDER_EDIT);
  driver->Type(edit, L"relative\\folder");
  // ClickAsync is used because the Next handler shows a modal message box, which a blocking click
  // would wait on.
  ASSERT_TRUE(driver->ClickAsync(driver->Control(IDC_WIZARD_NEXT)));
  HWND box = nullptr;
  (void)testkit::WaitUntil([&] { return (box = driver->OtherDialog()) != nullptr; }, 5000);  // checked below
  ASSERT_NE(box, nullptr) << "no message box";
  // 0xFFFF is the ID of the standard message box's static text control.
  EXPECT_EQ(testkit::UiDriver::Text(::GetDlgItem(box, 0xFFFF)), L"请输入本机磁盘上的完整目录，例如 D:\\Games\\。");
  EXPECT_EQ(testkit::UiDriver::Text(box), wizard_test::kWizardCaption);
  ::SendMessageW(box, WM_COMMAND, IDOK, 0);
  (void)testkit::WaitUntil([&] { return !::IsWindow(box); }, 5000);  // the page's state is what counts
  // Lets the dialog handle what the closed box left in its queue before the page state is read.
  driver->Settle();
  EXPECT_EQ(ShownPage(), page2.GetSafeHwnd());
  EXPECT_EQ(Buttons(*driver), "B+N+F-M-C-");
  EXPECT_EQ(dialog.BannerText(), L"选择安装目录");

  // A full local path is accepted after a refusal, so a refusal leaves the page usable.
  driver->Type(edit, L"C:\\Games");
  ASSERT_TRUE(driver->Click(driver->Control(IDC_WIZARD_NEXT)));
  EXPECT_EQ(ShownPage(), progress.GetSafeHwnd());
}

TEST_F(FolderPagesTest, EnterInTheFolderBoxDoesNotFinish) {
  OpenFolderPage();
  const HWND edit = driver->PageControl(IDC_FOLDER_EDIT);
  driver->Type(edit, L"D:\\Games");
  ::PostMessageW(edit, WM_KEYDOWN, VK_RETURN, 1);
  ::PostMessageW(edit, WM_KEYUP, VK_RETURN, 0xC0000001);
  // The key messages were posted, not sent, so Settle gives the edit and the dialog time to handle
  // them before Ended is read.
  driver->Settle();
  EXPECT_FALSE(driver->Ended()) << "a hidden button must not act";
  EXPECT_EQ(ShownPage(), page2.GetSafeHwnd());
}

// Picks a folder in the shell's folder browser the way a user would.
struct BrowseCase {
  // Used only to name each instantiated test.
  const char* name;
  const wchar_t* pick;        // null: the user cancels
  const wchar_t* baseFolder;  // null: unchanged
};

class BrowseFolderTest : public FolderPagesTest, public testing::WithParamInterface<BrowseCase> {};

TEST_P(BrowseFolderTest, PickedFolderGoesToContextAndBox) {
  const BrowseCase& c = GetParam();
  OpenFolderPage();
  // Asynchronous again, because the shell's folder browser is modal and blocks the click until it
  // closes.
  ASSERT_TRUE(driver->ClickAsync(driver->PageControl(IDC_CHANGE_FOLDER)));
  HWND browser = nullptr;
  (void)testkit::WaitUntil([&] { return (browser = driver->OtherDialog()) != nullptr; }, 5000);  // checked below
  ASSERT_NE(browser, nullptr) << "the folder browser did not open";
  if (c.pick) {
    ::SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(c.pick));
    ::SendMessageW(browser, WM_COMMAND, IDOK, 0);
  } else {
    ::SendMessageW(browser, WM_COMMAND, IDCANCEL, 0);
  }
  (void)testkit::WaitUntil([&] { return !::IsWindow(browser); }, 5000);  // the page's state is what counts
  // Lets the page handle the browser's result before the context and the box are read.
  driver->Settle();

  // A cancel has no expected folder, so the default base folder is expected, which shows the
  // cancel changed nothing.
  const std::wstring expected = c.baseFolder ? c.baseFolder : wizard_test::DefaultBaseFolder();
  EXPECT_EQ(CInstallContext::Instance().GetBaseFolder(), expected);
  EXPECT_EQ(CInstallContext::Instance().GetProductFolder(), expected + L"Zorvex\\");
  // Unlike typing, a pick writes the stored base folder back to the box: picking "C:\windows"
  // shows "C:\windows\".
  EXPECT_EQ(testkit::UiDriver::Text(driver->PageControl(IDC_FOLDER_EDIT)), expected);
}

// The name generator turns each case's name into the test name, for example
// Picks/BrowseFolderTest.PickedFolderGoesToContextAndBox/Cancelled.
INSTANTIATE_TEST_SUITE_P(Picks, BrowseFolderTest,
                         testing::Values(BrowseCase{"Folder", L"C:\\windows", L"C:\\windows\\"},
                                         BrowseCase{"DriveRoot", L"C:\\", L"C:\\"},
                                         BrowseCase{"Cancelled", nullptr, nullptr}),
                         [](const testing::TestParamInfo<BrowseCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trellan
