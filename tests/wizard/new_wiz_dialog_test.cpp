// The wizard frame's navigation: the button set after each event, page
// jumps, hook vetoes, and page creation, driven through the master dialog
// with probe pages that record what the frame asks them.
#include "wizard/new_wiz_dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/install_context.h"
#include "app/system_ops.h"
#include "res/resource.h"
#include "testkit/temp_folder.h"
#include "testkit/ui_driver.h"
#include "testkit/wait.h"
#include "wizard/finish_actions.h"
#include "wizard/master_dlg.h"
#include "wizard/new_wiz_page.h"
#include "wizard/wizard_messages.h"
#include "wizard_test_env.h"

namespace trellan {
namespace {

// How a probe page answers the frame.
struct PageAnswers {
  // The template id. AddPage registers the page under it, and the next and back answers name other
  // pages by it.
  UINT id;
  // This is OnWizardNext's answer. 0 moves to the following page in the list, -1 stays on the
  // current page, and any other value jumps to the page with that template id. An id that no page
  // has keeps the current page, as in NextToMissingIdStays.
  int next = 0;
  // This is OnWizardBack's answer, with the same rule as next. Here 0 means the previous page in
  // the list, not the page last shown, so after a jump from the notice page to the progress page,
  // Back lands on the folder page.
  int back = 0;
  // When a page locks navigation, the frame shows only Minimize and Close while that page is on
  // show ("B-N-F-M+C+A-").
  bool locks = false;
  // Any created page can veto Close, even one not on show, as CloseVetoedByHiddenCreatedPage
  // expects.
  bool allowCancel = true;
  // Finish asks every page, so a page left earlier still vetoes it, as FinishVetoedByAPage shows.
  bool allowFinish = true;
  // Refusing to leave holds the page against Next, a show-page request and Finish alike.
  bool allowLeave = true;   // OnKillActive
  // When creation is refused, the first Next stays on the old page. The table expects a second
  // Next to show the page all the same.
  bool allowCreate = true;  // OnPageCreated
};

// The page answers the frame from its PageAnswers and counts creations, destructions and
// activations, which the FrameTest cases compare.
class ProbePage : public CNewWizPage {
 public:
  explicit ProbePage(const PageAnswers& answers) : CNewWizPage(answers.id), m_answers(answers) {}

  // Refused creations are counted too, because the counter is raised before the answer is given.
  bool OnPageCreated() override {
    ++created;
    return m_answers.allowCreate;
  }
  void OnPageDestroying() override { ++destroying; }
  bool OnKillActive() override { return m_answers.allowLeave; }
  void OnSetActive() override { ++activated; }
  bool OnQueryCancel() override { return m_answers.allowCancel; }
  int OnWizardBack() override { return m_answers.back; }
  int OnWizardNext() override { return m_answers.next; }
  bool OnWizardFinish() override { return m_answers.allowFinish; }
  bool LocksNavigation() override { return m_answers.locks; }

  int created = 0;
  int destroying = 0;
  int activated = 0;

 private:
  PageAnswers m_answers;
};

// The wizard with its probe pages, as startup builds it.
struct ProbeWizard {
  // The pages are held by unique_ptr, so each page keeps its address while the vector grows, since
  // AddPage keeps a reference to it. The order of AddPage sets the order in which Next and Back
  // move through the pages.
  ProbeWizard(const std::vector<PageAnswers>& answers, bool offerAutorun) {
    for (const PageAnswers& page : answers) pages.push_back(std::make_unique<ProbePage>(page));
    for (auto& page : pages) dialog.AddPage(*page, page->m_nTemplateID);
    // This decides whether the autorun box appears when the wizard reaches its finishing stage.
    dialog.m_bOfferAutorun = offerAutorun;
  }
  // The pages are declared before the dialog, so the dialog is destroyed first and never outlives
  // the pages it refers to.
  std::vector<std::unique_ptr<ProbePage>> pages;
  CMasterDlg dialog;
};

constexpr int kBack = IDC_WIZARD_BACK;
constexpr int kNext = IDC_WIZARD_NEXT;
constexpr int kFinish = IDC_WIZARD_FINISH;
constexpr int kClose = IDCANCEL;
// This is not an end code the frame returns. It marks a case in which the frame must still be open
// after its steps.
constexpr INT_PTR kRunning = -100;
// The probe pages use the installer's page templates.
constexpr UINT kNotice = IDD_PAGE_NOTICE;
constexpr UINT kFolder = IDD_PAGE_FOLDER;
constexpr UINT kProgress = IDD_PAGE_PROGRESS;

// One user action or page request.
struct Step {
  enum Kind { kClick, kPost } kind;
  int id;           // the button to click, or the message to post
  WPARAM wParam = 0;
};
Step Click(int id) { return {Step::kClick, id, 0}; }
// The message is stored in the same int field that holds a button id for a click.
Step Post(UINT message, WPARAM wParam = 0) { return {Step::kPost, static_cast<int>(message), wParam}; }

struct FrameCase {
  const char* name;
  std::vector<PageAnswers> pages;
  bool offerAutorun;
  std::vector<Step> steps;
  // After the steps: B(ack) N(ext) F(inish) M(inimize) C(lose) A(utorun box),
  // each followed by + (shown) or - (hidden); the box shows + only when ticked too.
  const char* buttons;
  // Cases that end the frame use 0 here and an empty button string, because neither is checked
  // once the frame has ended.
  UINT shownPage;  // template id of the page on show; 0 for none
  INT_PTR result;  // the frame's end code, or kRunning
};

// Test output names each case by its name and not by its bytes.
void PrintTo(const FrameCase& c, std::ostream* out) { *out << c.name; }

// For the first of three pages this gives "B-N+F-M-C-A-". The box reads '?' when it is shown but
// unticked, or hidden but ticked, and no expected string contains '?', so either mismatch fails
// the case.
std::string ButtonSet(const testkit::UiDriver& driver) {
  std::string set;
  const std::pair<char, int> buttons[] = {{'B', kBack}, {'N', kNext}, {'F', kFinish}, {'M', IDC_WIZARD_MINIMIZE},
                                          {'C', kClose}};
  for (const auto& [letter, id] : buttons) {
    set += letter;
    set += testkit::UiDriver::Visible(driver.Control(id)) ? '+' : '-';
  }
  const HWND box = driver.Control(IDC_WIZARD_AUTORUN);
  const bool boxShown = testkit::UiDriver::Visible(box);
  const bool boxTicked = testkit::UiDriver::Checked(box);
  set += 'A';
  set += boxShown && boxTicked ? '+' : (!boxShown && !boxTicked ? '-' : '?');
  return set;
}

// Default answers: move through the list in order and allow every request.
const PageAnswers kP1{.id = kNotice};
const PageAnswers kP2{.id = kFolder};
const PageAnswers kP3{.id = kProgress};

class FrameEventTest : public testing::TestWithParam<FrameCase> {
 protected:
  // Each case starts from a freshly reset install context, so settings left by one case do not
  // leak into the next.
  void SetUp() override { wizard_test::ResetInstallContext(); }
};

TEST_P(FrameEventTest, ButtonsAndPageAfterEvents) {
  const FrameCase& c = GetParam();
  ProbeWizard wizard(c.pages, c.offerAutorun);
  testkit::UiDriver driver([&] { return wizard.dialog.DoModal(); });
  ASSERT_TRUE(driver.FindByCaption(wizard_test::kWizardCaption));

  for (const Step& step : c.steps) {
    if (step.kind == Step::kClick) {
      ASSERT_TRUE(driver.Click(driver.Control(step.id))) << "button " << step.id << " cannot be clicked";
    } else {
      driver.Post(static_cast<UINT>(step.id), step.wParam);
    }
  }

  INT_PTR result = kRunning;
  // Cases that end the frame only compare the end code.
  if (c.result != kRunning) {
    ASSERT_TRUE(driver.WaitForEnd(result));
    EXPECT_EQ(result, c.result);
    return;
  }
  EXPECT_FALSE(driver.Ended());
  EXPECT_EQ(ButtonSet(driver), c.buttons);
  const HWND page = driver.Page();
  UINT shown = 0;
  for (const auto& probe : wizard.pages) {
    // The non-null check matters when no page is on show. Otherwise the null handle of every
    // uncreated page would equal a null driver.Page().
    if (probe->GetSafeHwnd() && probe->GetSafeHwnd() == page) shown = probe->m_nTemplateID;
  }
  EXPECT_EQ(shown, c.shownPage);
  int active = 0;
  for (const auto& probe : wizard.pages) active += probe->IsActive() ? 1 : 0;
  // Counting active pages catches a frame that leaves an earlier page active after it switches
  // pages.
  EXPECT_EQ(active, c.shownPage ? 1 : 0) << "one active page at most";
}

// Worked example: NextReachesLastPage clicks Next twice, moving from the notice page to the
// progress page. Next hides, Back and Finish show, and the box shows ticked because autorun is
// offered. The NoOffer variant differs only in "A-".
INSTANTIATE_TEST_SUITE_P(
    Table, FrameEventTest,
    testing::Values(
        // Initialisation.
        FrameCase{"ThreePagesStart", {kP1, kP2, kP3}, true, {}, "B-N+F-M-C-A-", kNotice, kRunning},
        FrameCase{"OnePageStart", {kP3}, true, {}, "B-N-F-M+C+A-", kProgress, kRunning},
        FrameCase{"NoPageStartsClosable", {}, true, {}, "B-N-F-M+C+A-", 0, kRunning},
        // Next.
        FrameCase{"NextReachesAnotherPage", {kP1, kP2, kP3}, true, {Click(kNext)}, "B+N+F-M-C-A-", kFolder, kRunning},
        FrameCase{"NextReachesLastPage", {kP1, kP2, kP3}, true, {Click(kNext), Click(kNext)}, "B+N-F+M-C-A+", kProgress,
                  kRunning},
        FrameCase{"NextReachesLastPageNoOffer", {kP1, kP2, kP3}, false, {Click(kNext), Click(kNext)},
                  "B+N-F+M-C-A-", kProgress, kRunning},
        FrameCase{"NextJumpsByTemplateId", {{.id = kNotice, .next = kProgress}, kP2, kP3}, true, {Click(kNext)}, "B+N-F+M-C-A+", kProgress,
                  kRunning},
        FrameCase{"BackAfterJumpGoesToPreviousInList", {{.id = kNotice, .next = kProgress}, kP2, kP3}, true, {Click(kNext), Click(kBack)},
                  "B+N+F+M-C-A+", kFolder, kRunning},
        FrameCase{"NextReachesLockingPage", {kP1, {.id = kFolder, .locks = true}, kP3}, true, {Click(kNext)}, "B-N-F-M+C+A-",
                  kFolder, kRunning},
        FrameCase{"NextReachesLockingLastPage", {kP1, {.id = kProgress, .locks = true}}, true, {Click(kNext)}, "B-N-F-M+C+A-", kProgress,
                  kRunning},
        FrameCase{"NextAnswerMinusOneStays", {{.id = kNotice, .next = -1}, kP2}, true, {Click(kNext)}, "B-N+F-M-C-A-", kNotice, kRunning},
        FrameCase{"NextToMissingIdStays", {{.id = kNotice, .next = 999}, kP2}, true, {Click(kNext)}, "B-N+F-M-C-A-", kNotice, kRunning},
        FrameCase{"CreationRefusedStays", {kP1, {.id = kFolder, .allowCreate = false}}, true, {Click(kNext)},
                  "B-N+F-M-C-A-", kNotice, kRunning},
        FrameCase{"CreationRefusedOnceThenShown", {kP1, {.id = kFolder, .allowCreate = false}}, true,
                  {Click(kNext), Click(kNext)}, "B+N-F+M-C-A+", kFolder, kRunning},
        FrameCase{"LeaveVetoStays", {{.id = kNotice, .allowLeave = false}, kP2}, true, {Click(kNext)},
                  "B-N+F-M-C-A-", kNotice, kRunning},
        // Back.
        FrameCase{"BackReachesAnotherPage", {kP1, kP2, kP3}, true, {Click(kNext), Click(kNext), Click(kBack)},
                  "B+N+F+M-C-A+", kFolder, kRunning},
        FrameCase{"BackReachesFirstPage", {kP1, kP2, kP3}, true,
                  {Click(kNext), Click(kNext), Click(kBack), Click(kBack)}, "B-N+F-M-C-A+", kNotice, kRunning},
        FrameCase{"BackJumpsByTemplateId", {kP1, kP2, {.id = kProgress, .back = kNotice}}, true, {Click(kNext), Click(kNext), Click(kBack)},
                  "B-N+F-M-C-A+", kNotice, kRunning},
        FrameCase{"BackAnswerMinusOneStays", {kP1, {.id = kFolder, .back = -1}}, true, {Click(kNext), Click(kBack)}, "B+N-F+M-C-A+",
                  kFolder, kRunning},
        // Page requests.
        FrameCase{"ShowPage", {kP1, kP2, kP3}, true, {Post(WM_WIZARD_SHOW_PAGE, kProgress)}, "B+N+F-M-C-A-", kProgress, kRunning},
        FrameCase{"ShowPageMissingIdChangesOnlyButtons", {kP1, kP2, kP3}, true, {Post(WM_WIZARD_SHOW_PAGE, 999)},
                  "B+N+F-M-C-A-", kNotice, kRunning},
        FrameCase{"ShowPageVetoedByLeave", {{.id = kNotice, .allowLeave = false}, kP2}, true,
                  {Post(WM_WIZARD_SHOW_PAGE, kFolder)}, "B+N+F-M-C-A-", kNotice, kRunning},
        FrameCase{"InstallFinishedOffered", {kP3}, true, {Post(WM_INSTALL_FINISHED)}, "B-N-F+M-C-A+", kProgress, kRunning},
        FrameCase{"InstallFinishedNotOffered", {kP3}, false, {Post(WM_INSTALL_FINISHED)}, "B-N-F+M-C-A-", kProgress,
                  kRunning},
        // Close and cancel.
        FrameCase{"CloseEnds", {kP3}, true, {Click(kClose)}, "", 0, IDCANCEL},
        FrameCase{"CloseWithoutPagesEnds", {}, true, {Click(kClose)}, "", 0, IDCANCEL},
        FrameCase{"CloseVetoed", {{.id = kProgress, .allowCancel = false}}, true, {Click(kClose)}, "B-N-F-M+C+A-", kProgress, kRunning},
        FrameCase{"CloseVetoedByHiddenCreatedPage", {{.id = kNotice, .allowCancel = false}, {.id = kFolder, .locks = true}}, true,
                  {Click(kNext), Click(kClose)}, "B-N-F-M+C+A-", kFolder, kRunning},
        FrameCase{"CloseBoxEnds", {kP1, kP2, kP3}, true, {Post(WM_SYSCOMMAND, SC_CLOSE)}, "", 0, IDCANCEL},
        FrameCase{"OkCommandDoesNotEnd", {kP1, kP2}, true, {Post(WM_COMMAND, IDOK)}, "B-N+F-M-C-A-", kNotice, kRunning},
        // Enter sends the command of the template's default button, Finish, even while it is hidden.
        FrameCase{"EnterOnFirstPageDoesNotFinish", {kP1, kP2}, true, {Post(WM_KEYDOWN, VK_RETURN)}, "B-N+F-M-C-A-",
                  kNotice, kRunning},
        FrameCase{"EnterOnLockingPageDoesNotFinish", {kP1, {.id = kFolder, .locks = true}}, true,
                  {Click(kNext), Post(WM_KEYDOWN, VK_RETURN)}, "B-N-F-M+C+A-", kFolder, kRunning},
        FrameCase{"HiddenButtonsDoNotAct", {kP1, kP2, kP3}, true,
                  {Post(WM_COMMAND, IDC_WIZARD_FINISH), Post(WM_COMMAND, IDC_WIZARD_BACK),
                   Post(WM_COMMAND, IDC_WIZARD_MINIMIZE)},
                  "B-N+F-M-C-A-", kNotice, kRunning},
        FrameCase{"EnterOnFinishStageFinishes", {kP3}, true, {Post(WM_INSTALL_FINISHED), Post(WM_KEYDOWN, VK_RETURN)},
                  "", 0, kWizardFinished},
        // Finish.
        FrameCase{"FinishEnds", {kP1, kP2, kP3}, true, {Click(kNext), Click(kNext), Click(kFinish)}, "", 0,
                  kWizardFinished},
        FrameCase{"FinishVetoedByAPage", {{.id = kNotice, .allowFinish = false}, kP2, kP3}, true,
                  {Click(kNext), Click(kNext), Click(kFinish)}, "B+N-F+M-C-A+", kProgress, kRunning},
        FrameCase{"FinishVetoedByLeave", {kP1, kP2, {.id = kProgress, .allowLeave = false}}, true,
                  {Click(kNext), Click(kNext), Click(kFinish)}, "B+N-F+M-C-A+", kProgress, kRunning}),
    [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

// Next, Back, Next and a request for the notice page activate the first page 3 times and the
// second page 2 times, each created once. The third page is made only by the later Nexts, and
// every page gets exactly one OnPageDestroying when the frame ends.
TEST(FrameTest, PageShownTwiceIsCreatedOnceAndDestroyedWithTheFrame) {
  wizard_test::ResetInstallContext();
  ProbeWizard wizard({kP1, kP2, kP3}, true);
  {
    testkit::UiDriver driver([&] { return wizard.dialog.DoModal(); });
    ASSERT_TRUE(driver.FindByCaption(wizard_test::kWizardCaption));
    ASSERT_TRUE(driver.Click(driver.Control(kNext)));
    ASSERT_TRUE(driver.Click(driver.Control(kBack)));
    ASSERT_TRUE(driver.Click(driver.Control(kNext)));
    // This request comes from the folder page and asks for the notice page, which is already
    // created, so it is activated without being created again.
    driver.Post(WM_WIZARD_SHOW_PAGE, kNotice);
    ProbePage& first = *wizard.pages[0];
    ProbePage& second = *wizard.pages[1];
    ProbePage& third = *wizard.pages[2];
    EXPECT_EQ(first.created, 1);
    EXPECT_EQ(second.created, 1);
    EXPECT_EQ(third.created, 0) << "a page is created on its first activation";
    EXPECT_EQ(first.activated, 3);
    EXPECT_EQ(second.activated, 2);
    EXPECT_TRUE(first.IsCreated());
    EXPECT_FALSE(third.IsCreated());

    // The page sits at the placeholder's top-left corner, below the banner strip.
    RECT placeholder{}, page{};
    ::GetWindowRect(driver.Control(IDC_WIZARD_PLACEHOLDER), &placeholder);
    ::GetWindowRect(first.GetSafeHwnd(), &page);
    // The page's top-left corner equals the placeholder's, so the page fills the placeholder's
    // place and not the dialog's client origin.
    EXPECT_EQ(page.left, placeholder.left);
    EXPECT_EQ(page.top, placeholder.top);

    ASSERT_TRUE(driver.Click(driver.Control(kNext)));
    ASSERT_TRUE(driver.Click(driver.Control(kNext)));
    ASSERT_TRUE(driver.Click(driver.Control(kFinish)));
    INT_PTR result = 0;
    ASSERT_TRUE(driver.WaitForEnd(result));
    EXPECT_EQ(result, kWizardFinished);
  }
  // The driver's scope has ended here, so the dialog has closed and the pages can be checked after
  // their teardown.
  for (const auto& page : wizard.pages) {
    EXPECT_EQ(page->destroying, 1) << page->m_nTemplateID;
    EXPECT_FALSE(page->IsCreated());
    EXPECT_EQ(page->GetSafeHwnd(), nullptr);
  }
}

// Minimizing iconifies the window but neither ends the frame nor activates the page again
// (activated stays 1).
TEST(FrameTest, MinimizeOnlyMinimizes) {
  wizard_test::ResetInstallContext();
  ProbeWizard wizard({kP3}, true);
  testkit::UiDriver driver([&] { return wizard.dialog.DoModal(); });
  ASSERT_TRUE(driver.FindByCaption(wizard_test::kWizardCaption));
  ASSERT_TRUE(driver.Click(driver.Control(IDC_WIZARD_MINIMIZE)));
  EXPECT_TRUE(::IsIconic(driver.Window()));
  EXPECT_FALSE(driver.Ended());
  EXPECT_EQ(ButtonSet(driver), "B-N-F-M+C+A-");
  EXPECT_EQ(wizard.pages[0]->activated, 1);
}

// Next towards the page that starts the install waits while the install gate
// is closed: the page it leaves, Next and Back are disabled and the frame
// asks again on its timer; the caption's close box still ends the wizard,
// with the install page never made. Once the gate opens the install page
// shows as that Next asked.
TEST(FrameTest, NextToTheInstallWaitsForTheGate) {
  wizard_test::ResetInstallContext();
  // The same setup runs twice: once the gate opens, and once Close is posted while the frame
  // waits.
  for (const bool closeWhileWaiting : {false, true}) {
    SCOPED_TRACE(closeWhileWaiting ? "closed while waiting" : "gate opens");
    // The notice page jumps straight to the locking progress page, which is the install page that
    // the gate guards.
    ProbeWizard wizard({{.id = kNotice, .next = static_cast<int>(kProgress)}, kP2, {.id = kProgress, .locks = true}},
                       true);
    // These are atomic because the gate is called by the frame while the test loop reads asked and
    // sets open.
    std::atomic<bool> open{false};
    std::atomic<int> asked{0};
    wizard.dialog.SetInstallGate([&] {
      ++asked;
      return open.load();
    });
    testkit::UiDriver driver([&] { return wizard.dialog.DoModal(); });
    ASSERT_TRUE(driver.FindByCaption(wizard_test::kWizardCaption));
    const HWND notice = driver.Page();
    ASSERT_TRUE(driver.Click(driver.Control(kNext)));

    // Waiting for at least 3 asks means the frame asked once on the click and then again on its
    // timer.
    ASSERT_TRUE(testkit::WaitUntil([&] { return asked.load() >= 3; }, 10000)) << "the frame does not ask again";
    driver.Settle();
    EXPECT_EQ(driver.Page(), notice) << "the install page showed before the gate opened";
    EXPECT_EQ(wizard.pages[2]->created, 0);
    EXPECT_FALSE(::IsWindowEnabled(driver.Control(kNext)));
    EXPECT_FALSE(::IsWindowEnabled(notice));
    // Click reports false for a disabled control, so Next cannot queue a second request while the
    // frame waits.
    EXPECT_FALSE(driver.Click(driver.Control(kNext))) << "a disabled Next cannot be clicked";

    if (closeWhileWaiting) {
      // IDCANCEL ends the frame even while Next waits, and the install page is never created.
      driver.Post(WM_COMMAND, IDCANCEL);  // the caption's close box
      INT_PTR result = kRunning;
      ASSERT_TRUE(driver.WaitForEnd(result));
      EXPECT_EQ(result, IDCANCEL);
      EXPECT_EQ(wizard.pages[2]->created, 0) << "no install page after Close";
      continue;
    }
    // The next time the timer asks, the gate is open and the progress page shows. Because that
    // page locks navigation, only Minimize and Close remain, and Close stays enabled.
    open = true;
    ASSERT_TRUE(testkit::WaitUntil([&] { return wizard.pages[2]->IsActive(); }, 10000)) << "Next did not go on";
    driver.Settle();
    EXPECT_EQ(ButtonSet(driver), "B-N-F-M+C+A-");
    EXPECT_TRUE(::IsWindowEnabled(driver.Control(kClose)));
    EXPECT_EQ(wizard.pages[2]->activated, 1);
  }
}

// On the last page the box starts ticked because autorun is offered, and the click unticks it.
// Finish must then delete the Run value and write Autorun=false into usercfg.dat in the product
// folder.
TEST(FrameTest, FinishRecordsAnUntickedBox) {
  wizard_test::ResetInstallContext();
  CInstallContext& context = CInstallContext::Instance();
  (void)CreateFolderTree(context.GetProductFolder());  // true: made here
  // The Run value is given beforehand, so its deletion by Finish can be observed.
  wizard_test::WriteScratchRunValue(kAutorunValueName, L"old");
  ProbeWizard wizard({kP1, kP2, kP3}, true);
  testkit::UiDriver driver([&] { return wizard.dialog.DoModal(); });
  ASSERT_TRUE(driver.FindByCaption(wizard_test::kWizardCaption));
  ASSERT_TRUE(driver.Click(driver.Control(kNext)));
  ASSERT_TRUE(driver.Click(driver.Control(kNext)));
  ASSERT_TRUE(driver.Click(driver.Control(IDC_WIZARD_AUTORUN)));
  EXPECT_FALSE(testkit::UiDriver::Checked(driver.Control(IDC_WIZARD_AUTORUN)));
  ASSERT_TRUE(driver.Click(driver.Control(kFinish)));
  INT_PTR result = 0;
  ASSERT_TRUE(driver.WaitForEnd(result));
  EXPECT_EQ(result, kWizardFinished);

  std::wstring value;
  // A false read means the value is gone, not that it was left empty.
  EXPECT_FALSE(wizard_test::ReadScratchRunValue(kAutorunValueName, value)) << "deleted by Finish";
  const std::string settings = testkit::ReadFileBytes(context.GetProductFolder() + L"usercfg.dat");
  EXPECT_NE(settings.find("Autorun=false\r\n"), std::string::npos) << settings;
}

}  // namespace
}  // namespace trellan
