// The master dialog's look: caption, icon, window styles, banner text and
// picture, and the banner change a page asks for.
#include "wizard/master_dlg.h"

#include <gtest/gtest.h>

#include "app/install_context.h"
#include "support/unique_handle.h"
#include "testkit/ui_driver.h"
#include "ui/dialog.h"
#include "wizard/new_wiz_page.h"
#include "wizard/wizard_messages.h"
#include "wizard_test_env.h"

namespace trellan {
namespace {

// The dialog reads a context of the test's own.
class MasterDlgTest : public testing::Test {
 protected:
  // Each test starts with the fixture's tool name and the folder-choice banner in its own context,
  // so the dialogs built below take their caption and first banner text from these two values.
  void SetUp() override {
    m_context.m_toolName = wizard_test::kToolName;
    m_context.SetBannerText(kBannerChooseFolder);
  }
  // The context is owned by the fixture, so it outlives every dialog that a test body builds from
  // it.
  CInstallContext m_context;
};

// The dialog copies the banner text when it is built. SetBanner with a non-empty text keeps that
// text, and an empty text makes the dialog read the context's text as it is at that moment.
TEST_F(MasterDlgTest, BannerTextComesFromTheContextUnlessSet) {
  CInstallContext& context = m_context;
  CMasterDlg dialog(context);
  EXPECT_EQ(dialog.BannerText(), L"选择安装目录") << "taken at construction";

  // The context changes after construction, so the dialog still shows the copy it took.
  context.SetBannerText(kBannerInstalling);
  EXPECT_EQ(dialog.BannerText(), L"选择安装目录");
  // The empty text falls back to the context, which now holds kBannerInstalling and not the text
  // set in SetUp.
  dialog.SetBanner(L"");
  EXPECT_EQ(dialog.BannerText(), L"正在安装") << "an empty text takes the context's";
  dialog.SetBanner(L"其他");
  EXPECT_EQ(dialog.BannerText(), L"其他");
}

// DoModal runs inside the driver, and FindByCaption waits for the window. The caption is the fixed
// prefix, a space and the tool name.
TEST_F(MasterDlgTest, CaptionIconStylesAndBannerChange) {
  CNewWizPage page(IDD_PAGE_NOTICE);
  CMasterDlg dialog(m_context);
  dialog.AddPage(page, IDD_PAGE_NOTICE);
  testkit::UiDriver driver([&] { return dialog.DoModal(); });
  ASSERT_TRUE(driver.FindByCaption(L"安装 Virarovoz Companion"));

  // A zero result from WM_GETICON would mean that no icon of that size was set, so both the big
  // and the small icon are checked.
  EXPECT_NE(::SendMessageW(driver.Window(), WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_NE(::SendMessageW(driver.Window(), WM_GETICON, ICON_SMALL, 0), 0);
  const LONG_PTR extended = ::GetWindowLongPtrW(driver.Window(), GWL_EXSTYLE);
  EXPECT_TRUE(extended & WS_EX_COMPOSITED);
  EXPECT_TRUE(extended & WS_EX_CONTROLPARENT);
  // These are the same 114 by 28 pixels that PictureTest loads on its own, so the dialog uses the
  // default banner picture.
  EXPECT_EQ(dialog.BannerPicture().Width(), 114);
  EXPECT_EQ(dialog.BannerPicture().Height(), 28);

  EXPECT_EQ(dialog.BannerText(), L"选择安装目录");
  // The wParam is a pointer to a wide string, so the text must outlive the handling of the
  // message, which a constant does. The check on the next line expects the dialog to have handled
  // the message by the time Post returns.
  driver.Post(WM_SET_BANNER_TEXT, reinterpret_cast<WPARAM>(kBannerInstalling));
  EXPECT_EQ(dialog.BannerText(), L"正在安装");
  EXPECT_FALSE(driver.Screenshot(L"master-banner-changed").empty());
}

// With an empty tool name, the caption keeps the space that separates the prefix from the name.
TEST_F(MasterDlgTest, CaptionWithEmptyToolNameKeepsTheSpace) {
  m_context.m_toolName.clear();
  CNewWizPage page(IDD_PAGE_PROGRESS);
  CMasterDlg dialog(m_context);
  dialog.AddPage(page, IDD_PAGE_PROGRESS);
  testkit::UiDriver driver([&] { return dialog.DoModal(); });
  ASSERT_TRUE(driver.FindByCaption(L"安装 "));
  EXPECT_FALSE(driver.Screenshot(L"progress-template").empty());
}

// Load with no arguments loads the default banner. Render into {10, 13, 124, 41} covers pixel (15,
// 27) but not (130, 50), and Render fails when the DC is null.
TEST(PictureTest, LoadsTheBannerAndDrawsIt) {
  CPicture picture;
  ASSERT_TRUE(picture.Load());
  EXPECT_EQ(picture.Width(), 114);
  EXPECT_EQ(picture.Height(), 28);

  // The temporary screen DCs are released at the end of each full expression. The 140 by 60 bitmap
  // stays selected into the memory DC until `selected` goes out of scope.
  const UniqueMemoryDc dc(::CreateCompatibleDC(UniqueWindowDc(nullptr).get()));
  const UniqueBitmap bitmap(::CreateCompatibleBitmap(UniqueWindowDc(nullptr).get(), 140, 60));
  const HDC memory = dc.get();
  const ui::CSelectObject selected(memory, bitmap.get());
  // The whole bitmap is filled white, so any pixel that Render does not touch reads back as
  // RGB(255, 255, 255).
  const RECT all{0, 0, 140, 60};
  ::FillRect(memory, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  EXPECT_TRUE(picture.Render(memory, RECT{10, 13, 10 + picture.Width(), 13 + picture.Height()}));
  EXPECT_NE(::GetPixel(memory, 15, 27), RGB(255, 255, 255)) << "the teal mark at the picture's left";
  EXPECT_EQ(::GetPixel(memory, 130, 50), RGB(255, 255, 255)) << "nothing outside the rectangle";
  EXPECT_FALSE(picture.Render(nullptr, all));
}

// A failed Load on an already loaded picture clears it: the size drops to 0 by 0 and Render has
// nothing to draw. The id 4242 is simply not present in this module.
TEST(PictureTest, MissingResourceLeavesNothing) {
  CPicture picture;
  ASSERT_TRUE(picture.Load());
  EXPECT_FALSE(picture.Load(::GetModuleHandleW(nullptr), 4242, kBannerPictureType));
  EXPECT_EQ(picture.Width(), 0);
  EXPECT_EQ(picture.Height(), 0);
  const UniqueWindowDc screen(nullptr);
  EXPECT_FALSE(picture.Render(screen.get(), RECT{0, 0, 10, 10})) << "no picture to draw";
}

}  // namespace
}  // namespace trellan
