// The master dialog at every display scaling: the banner's pixel sizes follow
// the window's DPI, the strip spans the client width, and the picture is drawn
// larger as the scale grows, from artwork made for twice the size.
//
// Wine takes the DPI from the prefix's HKCU "Control Panel\Desktop" LogPixels
// once, when a process starts. So each scale is shown by a child run of this
// test program (DisplayScalingChild), started after the value was changed;
// the value is put back afterwards. The child saves the notice, folder and
// progress pages as screenshots (the progress page as a stand-in and, through
// a real install from a loopback server, during a download and complete) and
// its measurements as a text file in the artefacts folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <sstream>
#include <string>
#include <vector>

#include "app/install_context.h"
#include "install/page3.h"
#include "install_fixture.h"
#include "res/resource.h"
#include "support/unique_handle.h"
#include "testkit/process.h"
#include "testkit/temp_folder.h"
#include "testkit/ui_driver.h"
#include "ui/dpi.h"
#include "ui/text_fit.h"
#include "wizard/master_dlg.h"
#include "wizard/page1.h"
#include "wizard/page2.h"
#include "wizard/picture.h"
#include "wizard/wizard_messages.h"
#include "wizard_test_env.h"

namespace trellan {
namespace {

// Set for a child run: the DPI the parent put into LogPixels.
constexpr wchar_t kChildVariable[] = L"TRELLAN_DPI_CHILD";
constexpr wchar_t kDesktopKey[] = L"Control Panel\\Desktop";
constexpr wchar_t kLogPixels[] = L"LogPixels";
// 100 %, 125 %, 150 % and 200 %.
constexpr UINT kScales[] = {96, 120, 144, 192};

// A pixel of the banner counts as drawn when it is clearly not white (JPEG
// leaves faint noise around the artwork's edges).
bool Drawn(COLORREF pixel) { return GetRValue(pixel) < 200 || GetGValue(pixel) < 200 || GetBValue(pixel) < 200; }

// The smallest rectangle holding every drawn pixel of `area`; empty when none is.
RECT DrawnBox(const testkit::Image& image, const RECT& area) {
  RECT box{LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN};
  for (LONG y = area.top; y < area.bottom && y < image.height; ++y)
    for (LONG x = area.left; x < area.right && x < image.width; ++x)
      if (Drawn(image.At(x, y))) {
        box = RECT{std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                   std::max(box.bottom, y + 1)};
      }
  return box.left == LONG_MAX ? RECT{} : box;
}

// How far the white strip reaches along the row `y`: the first x that is not
// white, or the image's width.
LONG WhiteUntil(const testkit::Image& image, LONG y) {
  for (LONG x = 0; x < image.width; ++x)
    if (image.At(x, y) != RGB(255, 255, 255)) return x;
  return image.width;
}

// The artwork's drawn box inside the 100 % picture, in its own pixels: what
// every scale must reproduce, scaled.
RECT ArtworkBoxAt100() {
  CPicture picture;
  if (!picture.Load()) return {};
  const SIZE size = picture.BitmapSize();
  const UniqueWindowDc screen(nullptr);
  const UniqueMemoryDc dc(::CreateCompatibleDC(screen.get()));
  const UniqueBitmap bitmap(::CreateCompatibleBitmap(screen.get(), size.cx, size.cy));
  const RECT all{0, 0, size.cx, size.cy};
  testkit::Image image{size.cx, size.cy, {}};
  {
    const ui::CSelectObject selected(dc.get(), bitmap.get());
    ::FillRect(dc.get(), &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    if (!picture.RenderSmooth(dc.get(), all)) return {};
    for (LONG y = 0; y < size.cy; ++y)
      for (LONG x = 0; x < size.cx; ++x) {
        const COLORREF pixel = ::GetPixel(dc.get(), x, y);
        image.rgb += {static_cast<char>(GetRValue(pixel)), static_cast<char>(GetGValue(pixel)),
                      static_cast<char>(GetBValue(pixel))};
      }
  }
  return DrawnBox(image, all);
}

// What one scale looks like on the screen, measured from the client area.
struct BannerMeasure {
  UINT dpi = 0;
  LONG clientWidth = 0;
  LONG stripWhiteUntil = 0;  // along a row of the strip above the picture and the text
  RECT pictureBox{};         // drawn pixels in and around the picture's rectangle
};

BannerMeasure MeasureBanner(const testkit::Image& image, const BannerLayout& layout) {
  BannerMeasure measure;
  measure.dpi = layout.dpi;
  measure.clientWidth = image.width;
  // The strip's lowest rows may lie under the page, which is placed in dialog
  // units; the row above the picture shows the strip alone.
  measure.stripWhiteUntil = WhiteUntil(image, layout.picture.top - 2);
  // Around the picture by a margin, so that a picture drawn too large shows
  // as one that reaches the margin.
  RECT around = layout.picture;
  const int margin = ui::ScaleForDpi(4, layout.dpi);
  ::InflateRect(&around, margin, margin);
  measure.pictureBox = DrawnBox(image, around);
  return measure;
}

// The banner on the screen agrees with its layout at the layout's DPI: the
// strip spans the client width, and the picture's drawn box is the 100 %
// artwork's box scaled by dpi / 96.
void ExpectBannerDrawnAtScale(const BannerMeasure& measure, const BannerLayout& layout) {
  SCOPED_TRACE(testing::Message() << "dpi " << layout.dpi);
  EXPECT_EQ(measure.stripWhiteUntil, measure.clientWidth) << "the strip spans the client width";
  EXPECT_GE(layout.strip.right, measure.clientWidth);
  const RECT art = ArtworkBoxAt100();
  ASSERT_GT(art.right, art.left) << "the 100 % picture draws nothing";
  const auto at = [&](LONG origin, LONG value) { return origin + ::MulDiv(value, static_cast<int>(layout.dpi), 96); };
  const LONG slack = 1 + static_cast<LONG>(layout.dpi) / 96;  // edges blend when scaled
  EXPECT_NEAR(measure.pictureBox.left, at(layout.picture.left, art.left), slack);
  EXPECT_NEAR(measure.pictureBox.top, at(layout.picture.top, art.top), slack);
  EXPECT_NEAR(measure.pictureBox.right, at(layout.picture.left, art.right), slack);
  EXPECT_NEAR(measure.pictureBox.bottom, at(layout.picture.top, art.bottom), slack);
}

TEST(BannerLayoutTest, EveryPixelSizeFollowsTheDpi) {
  struct Case {
    UINT dpi;
    int clientWidth;
    RECT strip, picture;
    POINT text;
    RECT textRepaint;
    int fontHeight;
  };
  const Case cases[] = {
      {96, 494, {0, 0, 500, 53}, {10, 13, 124, 41}, {280, 18}, {277, 15, 430, 48}, 20},
      {120, 618, {0, 0, 625, 66}, {13, 16, 156, 51}, {350, 23}, {346, 19, 538, 60}, 25},
      {144, 741, {0, 0, 750, 80}, {15, 20, 186, 62}, {420, 27}, {416, 23, 645, 72}, 30},
      {192, 988, {0, 0, 1000, 106}, {20, 26, 248, 82}, {560, 36}, {554, 30, 860, 96}, 40},
      // A client area wider than the scaled strip: the strip still spans it.
      {144, 800, {0, 0, 800, 80}, {15, 20, 186, 62}, {420, 27}, {416, 23, 645, 72}, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dpi " << c.dpi << ", client " << c.clientWidth);
    const BannerLayout layout = LayoutBanner(c.dpi, c.clientWidth, SIZE{114, 28});
    EXPECT_EQ(layout.dpi, c.dpi);
    EXPECT_TRUE(::EqualRect(&layout.strip, &c.strip));
    EXPECT_TRUE(::EqualRect(&layout.picture, &c.picture));
    EXPECT_EQ(layout.text.x, c.text.x);
    EXPECT_EQ(layout.text.y, c.text.y);
    EXPECT_TRUE(::EqualRect(&layout.textRepaint, &c.textRepaint));
    EXPECT_EQ(layout.fontHeight, c.fontHeight);
  }
}

TEST(ResampleAreaTest, AveragesTheAreaEachPixelCovers) {
  // One channel per pixel is enough to see the weights; the others follow.
  const auto gray = [](uint32_t v) { return v | v << 8 | v << 16 | 0xFFu << 24; };
  struct Case {
    const char* what;
    SIZE from, to;
    std::vector<uint32_t> source, expected;
  };
  const Case cases[] = {
      {"same size is a copy", {2, 2}, {2, 2}, {gray(1), gray(2), gray(3), gray(4)},
       {gray(1), gray(2), gray(3), gray(4)}},
      {"halving averages each 2 x 2 block", {4, 2}, {2, 1},
       {gray(0), gray(40), gray(100), gray(100), gray(80), gray(120), gray(200), gray(0)}, {gray(60), gray(100)}},
      {"three to two weighs the middle pixel half to each side", {3, 1}, {2, 1}, {gray(0), gray(90), gray(180)},
       {gray(30), gray(150)}},
      {"doubling repeats each pixel", {2, 1}, {4, 1}, {gray(10), gray(50)},
       {gray(10), gray(10), gray(50), gray(50)}},
      {"a plain colour stays plain at any size", {3, 3}, {7, 5}, std::vector<uint32_t>(9, 0xFF336699u),
       std::vector<uint32_t>(35, 0xFF336699u)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ResampleArea(c.source, c.from, c.to), c.expected);
  }
  EXPECT_TRUE(ResampleArea({gray(1)}, SIZE{2, 2}, SIZE{1, 1}).empty()) << "too few source pixels";
  EXPECT_TRUE(ResampleArea({gray(1)}, SIZE{1, 1}, SIZE{0, 1}).empty());
}

// The 200 % artwork has twice the 100 % picture's size, and drawn at its own
// size it is its own pixels, exactly as the system draws it.
TEST(PictureTest, SmoothRenderingOfTheLargeArtwork) {
  CPicture large;
  ASSERT_TRUE(large.Load(::GetModuleHandleW(nullptr), IDR_BANNER_JPG_2X, kBannerPictureType));
  CPicture normal;
  ASSERT_TRUE(normal.Load());
  const SIZE size = large.BitmapSize();
  EXPECT_EQ(size.cx, 2 * normal.BitmapSize().cx);
  EXPECT_EQ(size.cy, 2 * normal.BitmapSize().cy);
  EXPECT_EQ(normal.BitmapSize().cx, 114);
  EXPECT_EQ(normal.BitmapSize().cy, 28);

  const UniqueWindowDc screen(nullptr);
  const UniqueMemoryDc dc(::CreateCompatibleDC(screen.get()));
  const UniqueBitmap bitmap(::CreateCompatibleBitmap(screen.get(), 2 * size.cx, size.cy));
  const ui::CSelectObject selected(dc.get(), bitmap.get());
  const RECT left{0, 0, size.cx, size.cy};
  const RECT right{size.cx, 0, 2 * size.cx, size.cy};
  ASSERT_TRUE(large.RenderSmooth(dc.get(), left));
  ASSERT_TRUE(large.Render(dc.get(), right));
  int differing = 0;
  for (LONG y = 0; y < size.cy; ++y)
    for (LONG x = 0; x < size.cx; ++x) differing += ::GetPixel(dc.get(), x, y) != ::GetPixel(dc.get(), size.cx + x, y);
  EXPECT_EQ(differing, 0);

  EXPECT_FALSE(large.RenderSmooth(nullptr, left));
  EXPECT_FALSE(CPicture().RenderSmooth(dc.get(), left)) << "nothing loaded";
  EXPECT_FALSE(large.RenderSmooth(dc.get(), RECT{0, 0, 0, 10})) << "an empty rectangle";
}

// The single stand-in for the progress page: it locks navigation as the
// real one does, without starting an install.
class ProgressLook : public CNewWizPage {
 public:
  ProgressLook() : CNewWizPage(IDD_PAGE_PROGRESS) {}
  bool LocksNavigation() override { return true; }
};

// A wizard of a fresh install, shown on the UI driver's thread.
struct FreshWizard {
  FreshWizard() {
    dialog.AddPage(notice, CPage1::IDD);
    dialog.AddPage(folder, CPage2::IDD);
    dialog.AddPage(progress, IDD_PAGE_PROGRESS);
    dialog.SetBanner(L"");
  }
  CPage1 notice;
  CPage2 folder;
  ProgressLook progress;
  CMasterDlg dialog;
};

// A window already shown that is told its DPI changed (it moved to a monitor
// of another scale) redraws the banner at the new scale at once.
TEST(DisplayScalingTest, DpiChangeRescalesTheBanner) {
  wizard_test::ResetInstallContext();
  FreshWizard wizard;
  testkit::UiDriver driver([&] { return wizard.dialog.DoModal(); });
  ASSERT_TRUE(driver.FindByCaption(wizard_test::kWizardCaption));
  const UINT startDpi = ui::WindowDpi(driver.Window());
  const UINT newDpi = startDpi * 2;
  RECT suggested{};
  ::GetWindowRect(driver.Window(), &suggested);
  driver.Post(WM_DPICHANGED, MAKEWPARAM(newDpi, newDpi), reinterpret_cast<LPARAM>(&suggested));

  const BannerLayout layout = wizard.dialog.Layout();
  EXPECT_EQ(layout.dpi, newDpi);
  EXPECT_EQ(wizard.dialog.BannerFontHeight(), ui::ScaleForDpi(kBannerFontHeight, newDpi));
  // Wine's dialog manager does not resize the window for the new scale as
  // Windows' does, so the page, still where it was, would hide the lower
  // half of the larger picture: it is put out of the way.
  ::ShowWindow(driver.Page(), SW_HIDE);
  testkit::Image image;
  ASSERT_TRUE(driver.CaptureClient(image));
  ExpectBannerDrawnAtScale(MeasureBanner(image, layout), layout);
  EXPECT_FALSE(driver.Screenshot(L"dpi-changed-to-" + std::to_wstring(newDpi)).empty());
}

UINT ChildDpi() {
  wchar_t value[16] = {};
  if (!::GetEnvironmentVariableW(kChildVariable, value, 16)) return 0;
  return static_cast<UINT>(std::wcstoul(value, nullptr, 10));
}

std::wstring MeasureFile(UINT dpi) {
  return testkit::ArtifactsFolder() + L"scale-" + std::to_wstring(dpi) + L"-banner.txt";
}

std::wstring ScreenshotName(UINT dpi, const wchar_t* page) {
  return L"scale-" + std::to_wstring(dpi) + L"-" + page;
}

// The child run at one scale: the notice, folder and progress pages with the
// banner measured on each; the notice page's measurement goes to a file.
TEST(DisplayScalingChild, ShowsThePagesAtTheScale) {
  const UINT dpi = ChildDpi();
  if (!dpi) GTEST_SKIP() << "runs as a child of DisplayScalingTest.EveryScale";
  wizard_test::ResetInstallContext();
  FreshWizard wizard;
  testkit::UiDriver driver([&] { return wizard.dialog.DoModal(); });
  ASSERT_TRUE(driver.FindByCaption(wizard_test::kWizardCaption));
  ASSERT_EQ(ui::WindowDpi(driver.Window()), dpi) << "the process did not take the prefix's LogPixels";
  const BannerLayout layout = wizard.dialog.Layout();
  EXPECT_EQ(layout.dpi, dpi);
  EXPECT_EQ(wizard.dialog.BannerFontHeight(), ui::ScaleForDpi(kBannerFontHeight, dpi));

  // Each page, and the button that leads from it to the next one.
  const std::pair<const wchar_t*, std::pair<CNewWizPage*, HWND>> pages[] = {
      {L"notice", {&wizard.notice, driver.PageControl(IDC_CHANGE_FOLDER)}},
      {L"folder", {&wizard.folder, driver.Control(IDC_WIZARD_NEXT)}},
      {L"progress", {&wizard.progress, nullptr}},
  };
  for (const auto& [page, shown] : pages) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(page)));
    ASSERT_EQ(driver.Page(), shown.first->GetSafeHwnd());
    EXPECT_FALSE(driver.Screenshot(ScreenshotName(dpi, page)).empty());
    testkit::Image image;
    ASSERT_TRUE(driver.CaptureClient(image));
    const BannerMeasure measure = MeasureBanner(image, layout);
    ExpectBannerDrawnAtScale(measure, layout);
    if (std::wstring(page) == L"notice") {
      std::ostringstream out;
      out << measure.dpi << ' ' << measure.clientWidth << ' ' << measure.stripWhiteUntil << ' '
          << measure.pictureBox.left << ' ' << measure.pictureBox.top << ' ' << measure.pictureBox.right << ' '
          << measure.pictureBox.bottom << '\n';
      EXPECT_TRUE(testkit::WriteFileBytes(MeasureFile(dpi), out.str()));
    }
    if (shown.second) {
      ASSERT_TRUE(driver.Click(shown.second));
    }
  }
}

// A control's text, font and client rectangle, measured from the test's thread.
struct TextMeasure {
  std::wstring text;
  RECT client{};
  int lineHeight = 0;
  SIZE extent{};      // the whole text on one line (GetTextExtentPoint32W)
  int wrappedLines = 0;  // lines when broken into the client width at blanks, else between characters
};

// Chinese, Japanese and Korean characters: a line may break before and after each.
bool IsIdeographic(wchar_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

// Breaks `text` into lines no wider than `width` the way a word-wrapping
// static does: after blanks and around ideographs, and inside a word only
// when the word alone is wider than a line. Widths come from
// GetTextExtentPoint32W; the count is what the control needs at least.
int WrappedLineCount(HDC dc, const std::wstring& text, int width) {
  const auto widthOf = [dc](const std::wstring& piece) {
    SIZE size{};
    (void)::GetTextExtentPoint32W(dc, piece.c_str(), static_cast<int>(piece.size()), &size);  // 0 for nothing
    return static_cast<int>(size.cx);
  };
  // The pieces a line may end after: a word with its blank, or one ideograph.
  std::vector<std::wstring> pieces(1);
  for (const wchar_t c : text) {
    if (IsIdeographic(c)) {
      if (!pieces.back().empty()) pieces.emplace_back();
      pieces.back() = c;
      pieces.emplace_back();
    } else {
      pieces.back() += c;
      if (c == L' ') pieces.emplace_back();
    }
  }
  int lines = 1;
  std::wstring line;
  for (std::wstring piece : pieces) {
    std::wstring trimmed = piece;
    while (!trimmed.empty() && trimmed.back() == L' ') trimmed.pop_back();
    if (widthOf(line + trimmed) <= width) {
      line += piece;
      continue;
    }
    if (!line.empty()) {
      ++lines;
      line.clear();
    }
    // A word wider than a line is cut between characters.
    while (widthOf(trimmed) > width && trimmed.size() > 1) {
      size_t fits = 1;
      while (fits < trimmed.size() && widthOf(trimmed.substr(0, fits + 1)) <= width) ++fits;
      trimmed.erase(0, fits);
      piece.erase(0, fits);
      ++lines;
    }
    line = piece;
  }
  return lines;
}

TextMeasure MeasureText(HWND control) {
  TextMeasure m;
  m.text = testkit::UiDriver::Text(control);
  ::GetClientRect(control, &m.client);
  const UniqueWindowDc dc(control);
  const ui::CSelectObject font(dc.get(), reinterpret_cast<HGDIOBJ>(::SendMessageW(control, WM_GETFONT, 0, 0)));
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc.get(), &metrics);
  m.lineHeight = metrics.tmHeight;
  std::wstring shown = m.text;
  if (!(::GetWindowLongW(control, GWL_STYLE) & SS_NOPREFIX)) std::erase(shown, L'&');  // a mnemonic's marker is not drawn
  ::GetTextExtentPoint32W(dc.get(), shown.c_str(), static_cast<int>(shown.size()), &m.extent);
  m.wrappedLines = WrappedLineCount(dc.get(), shown, m.client.right - m.client.left);
  return m;
}

std::string Utf8(const std::wstring& text) {
  std::string bytes(static_cast<size_t>(::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr)), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr);
  bytes.resize(bytes.empty() ? 0 : bytes.size() - 1);
  return bytes;
}

// Every shown text of the window and its shown descendants fits its
// control: a static of one line holds the text's extent; a taller static
// holds as many lines as the text needs at its width; a button or group box
// holds its caption on one line. Returns how many controls were measured.
int ExpectTextsFit(HWND window) {
  std::vector<HWND> controls;
  ::EnumChildWindows(
      window,
      [](HWND child, LPARAM param) -> BOOL {
        if (::IsWindowVisible(child)) reinterpret_cast<std::vector<HWND>*>(param)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&controls));
  int measured = 0;
  for (const HWND control : controls) {
    wchar_t className[32] = {};
    ::GetClassNameW(control, className, 32);
    const LONG style = ::GetWindowLongW(control, GWL_STYLE);
    const bool isStatic = _wcsicmp(className, L"Static") == 0;
    const bool isButton = _wcsicmp(className, L"Button") == 0;
    if (!isStatic && !isButton) continue;
    if (isStatic && (style & SS_TYPEMASK) > SS_RIGHT) continue;  // pictures, frames, etched lines
    const TextMeasure m = MeasureText(control);
    if (m.text.empty()) continue;
    ++measured;
    const LONG width = m.client.right - m.client.left;
    const LONG height = m.client.bottom - m.client.top;
    SCOPED_TRACE(testing::Message() << "control " << ::GetDlgCtrlID(control) << " \"" << Utf8(m.text) << "\": client "
                                    << width << " x " << height << ", text " << m.extent.cx << " x " << m.extent.cy
                                    << ", line " << m.lineHeight << ", wrapped lines " << m.wrappedLines);
    if (isButton) {
      // A push button keeps a border and a little room on each side.
      const LONG room = (style & BS_TYPEMASK) == BS_GROUPBOX ? 0 : 2 * ::GetSystemMetrics(SM_CXEDGE);
      EXPECT_LE(m.extent.cx + room, width) << "the caption is cut";
      EXPECT_LE(m.extent.cy, height);
    } else if (height < 2 * m.lineHeight) {
      EXPECT_LE(m.extent.cx, width) << "one line that does not fit";
      EXPECT_LE(m.extent.cy, height);
    } else {
      EXPECT_LE(m.wrappedLines * m.lineHeight, height) << "more lines than the control shows";
      EXPECT_LE(m.extent.cx, m.wrappedLines * width);
    }
  }
  return measured;
}

// The texts of the notice and folder pages at the scale, for tool names from
// short to the longest a stamp should carry (64 characters: wide Latin
// letters, Chinese characters, words with blanks and an ampersand).
const std::vector<std::wstring>& ToolNames() {
  static const std::vector<std::wstring> names{
      wizard_test::kToolName,
      L"Virarovoz Companion Deluxe Pro",  // the length that was cut off at 96 DPI
      std::wstring(64, L'W'),
      std::wstring(64, L'\u8FC5'),
      L"Tom & Jerry Companion Overlay Tools for the Virarovoz Arena",
  };
  return names;
}

TEST(DisplayScalingChild, TextsFitTheirControls) {
  const UINT dpi = ChildDpi();
  if (!dpi) GTEST_SKIP() << "runs as a child of DisplayScalingTest.EveryScale";
  const std::vector<std::wstring>& names = ToolNames();
  for (const std::wstring& name : names) {
    SCOPED_TRACE(testing::Message() << "tool name \"" << Utf8(name) << "\" (" << name.size() << " characters)");
    ASSERT_LE(name.size(), 64u);
    wizard_test::ResetInstallContext();
    CInstallContext::Instance().m_toolName = name;
    {
      FreshWizard wizard;
      testkit::UiDriver driver([&] { return wizard.dialog.DoModal(); });
      ASSERT_TRUE(driver.FindByCaption(L"安装 " + name));
      ASSERT_EQ(ui::WindowDpi(driver.Window()), dpi);
      EXPECT_EQ(testkit::UiDriver::Text(driver.PageControl(IDC_FOLDER_NOTICE)),
                name + L"及其组件将默认安装在 " + CInstallContext::Instance().GetProductFolder());
      EXPECT_GE(ExpectTextsFit(driver.Window()), 5) << "the frame's buttons and the notice page's texts";
      // The note below the notice is not covered by it.
      RECT notice{};
      RECT note{};
      ::GetWindowRect(driver.PageControl(IDC_FOLDER_NOTICE), &notice);
      ::GetWindowRect(driver.PageControl(IDC_OVERWRITTEN_NOTE), &note);
      EXPECT_LE(notice.bottom, note.top) << "the notice runs into the note below it";
      EXPECT_FALSE(
          driver.Screenshot(ScreenshotName(dpi, L"notice-tool-name-") + std::to_wstring(&name - names.data())).empty());
      ASSERT_TRUE(driver.Click(driver.PageControl(IDC_CHANGE_FOLDER)));
      ASSERT_EQ(driver.Page(), wizard.folder.GetSafeHwnd());
      EXPECT_GE(ExpectTextsFit(driver.Window()), 4) << "the frame's buttons and the folder page's texts";
    }
  }
  wizard_test::ResetInstallContext();
}

// The real progress page at the scale, installing from a loopback server:
// during the core package's download and once the install is complete, for
// every tool name above. Its texts fit their controls in both.
class DisplayScalingChildProgress : public install_test::InstallFixture {
 protected:
  // The wizard of one install, from the notice page to the progress page.
  struct Wizard {
    explicit Wizard(CDownSchedule& scheduler) : progress(CInstallContext::Instance(), scheduler) {
      dialog.AddPage(notice, CPage1::IDD);
      dialog.AddPage(folder, CPage2::IDD);
      dialog.AddPage(progress, CPage3::IDD);
      dialog.SetBanner(L"");
    }
    CPage1 notice;
    CPage2 folder;
    CPage3 progress;
    CMasterDlg dialog;
  };

  // Shows the wizard and goes on to the progress page.
  void Start(Wizard& wizard, const std::wstring& toolName) {
    wizard.progress.SetShellFolders(m_folders);
    m_driver = std::make_unique<testkit::UiDriver>([&] { return wizard.dialog.DoModal(); });
    ASSERT_TRUE(m_driver->FindByCaption(L"安装 " + toolName));
    ASSERT_TRUE(m_driver->Click(m_driver->Control(IDC_WIZARD_NEXT)));
    ASSERT_EQ(m_driver->Page(), wizard.progress.GetSafeHwnd());
  }

  void ExpectFits(const std::wstring& screenshot) {
    m_driver->Settle();
    EXPECT_FALSE(m_driver->Screenshot(screenshot).empty());
    EXPECT_GE(ExpectTextsFit(m_driver->Window()), 5) << "the frame's buttons and the page's lines";
  }
};

TEST_F(DisplayScalingChildProgress, TheRealPageFitsDuringADownloadAndComplete) {
  const UINT dpi = ChildDpi();
  if (!dpi) GTEST_SKIP() << "runs as a child of DisplayScalingTest.EveryScale";
  ShortenTimings(60000, 60000, 0);  // a report for every block: the size line shows at once
  const std::vector<std::wstring>& names = ToolNames();
  for (size_t n = 0; n < names.size(); ++n) {
    SCOPED_TRACE(testing::Message() << "tool name \"" << Utf8(names[n]) << "\"");
    CInstallContext::Instance().m_toolName = names[n];
    {
      // The core package stops halfway: the page stays in its download.
      testkit::HttpRoute core;
      core.body = CorePackage();
      // Faults count the path's requests since the server started: this run's is the next one.
      core.faults.assign(m_server.RequestCount(install_test::kCorePath), testkit::HttpFault{});
      core.faults.push_back({testkit::HttpFault::Kind::kStallAfter, core.body.size() / 2});
      m_server.Route(install_test::kCorePath, core);
      Wizard wizard(m_scheduler);
      Start(wizard, names[n]);
      // The status line comes before the first progress report moves the bar.
      EXPECT_TRUE(install_test::WaitUntil(
          [&] { return PageText(IDC_STATUS_LINE).starts_with(L"(1/2) ") && Bar() > kBarMinimum; }))
          << "bar at " << Bar();
      ASSERT_TRUE(PageText(IDC_STATUS_LINE).starts_with(L"(1/2) "));
      ExpectFits(ScreenshotName(dpi, L"progress-downloading-") + std::to_wstring(n));
      EXPECT_EQ(CloseAndAnswer(IDYES), kCancelConfirmText);
      m_driver.reset();
    }
    {
      m_server.Serve(install_test::kCorePath, CorePackage());
      m_server.Serve(install_test::kToolPath, ToolPackage());
      Wizard wizard(m_scheduler);
      Start(wizard, names[n]);
      ASSERT_TRUE(install_test::WaitUntil([&] { return FinishShown(); }, 30000));
      EXPECT_EQ(PageText(IDC_STATUS_TOOL), kStatusToolPrefix + names[n] + L"...100%");
      EXPECT_EQ(Bar(), kBarMaximum);
      ExpectFits(ScreenshotName(dpi, L"progress-complete-") + std::to_wstring(n));
      // The lines below the tool line keep clear of it, however many lines it takes.
      const RECT tool = ui::RectInParent(m_driver->PageControl(IDC_STATUS_TOOL));
      const RECT install = ui::RectInParent(m_driver->PageControl(IDC_STATUS_INSTALL));
      EXPECT_LE(tool.bottom, install.top) << "the tool line runs into the install line";
      m_driver.reset();
    }
  }
}

// Sets the prefix's LogPixels for the processes started while it lives, and
// puts back what was there (or removes the value) when it ends.
class LogPixelsOverride {
 public:
  explicit LogPixelsOverride(DWORD dpi) {
    DWORD size = sizeof(m_previous);
    m_hadValue = ::RegGetValueW(HKEY_CURRENT_USER, kDesktopKey, kLogPixels, RRF_RT_REG_DWORD, nullptr, &m_previous,
                               &size) == ERROR_SUCCESS;
    m_set = ::RegSetKeyValueW(HKEY_CURRENT_USER, kDesktopKey, kLogPixels, REG_DWORD, &dpi, sizeof(dpi)) ==
           ERROR_SUCCESS;
  }
  ~LogPixelsOverride() {
    if (m_hadValue)
      (void)::RegSetKeyValueW(HKEY_CURRENT_USER, kDesktopKey, kLogPixels, REG_DWORD, &m_previous, sizeof(m_previous));
    else
      (void)::RegDeleteKeyValueW(HKEY_CURRENT_USER, kDesktopKey, kLogPixels);
    // Nothing more can be done about a failure here; the test checks the value afterwards.
  }
  LogPixelsOverride(const LogPixelsOverride&) = delete;
  LogPixelsOverride& operator=(const LogPixelsOverride&) = delete;
  bool Set() const { return m_set; }

 private:
  DWORD m_previous = 0;
  bool m_hadValue = false;
  bool m_set = false;
};

// The LogPixels value as it is now: absent, or its number.
std::string LogPixelsNow() {
  DWORD value = 0;
  DWORD size = sizeof(value);
  return ::RegGetValueW(HKEY_CURRENT_USER, kDesktopKey, kLogPixels, RRF_RT_REG_DWORD, nullptr, &value, &size) ==
                 ERROR_SUCCESS
             ? std::to_string(value)
             : "absent";
}

TEST(DisplayScalingTest, EveryScale) {
  const std::string before = LogPixelsNow();
  std::vector<BannerMeasure> measures;
  for (const UINT dpi : kScales) {
    SCOPED_TRACE(testing::Message() << "dpi " << dpi);
    (void)::DeleteFileW(MeasureFile(dpi).c_str());  // absent unless this run's child writes it
    int exitCode = -1;
    {
      const LogPixelsOverride scale(dpi);
      ASSERT_TRUE(scale.Set());
      ASSERT_TRUE(::SetEnvironmentVariableW(kChildVariable, std::to_wstring(dpi).c_str()));
      exitCode = testkit::RunOwnTests(L"DisplayScalingChild*", 300000);
      (void)::SetEnvironmentVariableW(kChildVariable, nullptr);  // later children are ordinary runs
    }
    EXPECT_EQ(LogPixelsNow(), before) << "LogPixels put back";
    EXPECT_EQ(exitCode, 0) << "the child run failed; its output is above";
    for (const wchar_t* page : {L"notice", L"folder", L"progress", L"progress-downloading-0", L"progress-complete-0"})
      EXPECT_NE(::GetFileAttributesW((testkit::ArtifactsFolder() + ScreenshotName(dpi, page) + L".png").c_str()),
                INVALID_FILE_ATTRIBUTES);
    std::istringstream in(testkit::ReadFileBytes(MeasureFile(dpi)));
    BannerMeasure measure;
    ASSERT_TRUE(in >> measure.dpi >> measure.clientWidth >> measure.stripWhiteUntil >> measure.pictureBox.left >>
                measure.pictureBox.top >> measure.pictureBox.right >> measure.pictureBox.bottom);
    EXPECT_EQ(measure.dpi, dpi);
    measures.push_back(measure);
  }
  // The picture's drawn size grows with the scale, in proportion; the strip
  // always spans the client area, which grows too.
  ASSERT_EQ(measures.size(), std::size(kScales));
  const LONG width96 = measures[0].pictureBox.right - measures[0].pictureBox.left;
  const LONG height96 = measures[0].pictureBox.bottom - measures[0].pictureBox.top;
  ASSERT_GT(width96, 0);
  for (size_t i = 0; i < measures.size(); ++i) {
    const BannerMeasure& m = measures[i];
    SCOPED_TRACE(testing::Message() << "dpi " << m.dpi);
    EXPECT_EQ(m.stripWhiteUntil, m.clientWidth);
    const LONG width = m.pictureBox.right - m.pictureBox.left;
    const LONG height = m.pictureBox.bottom - m.pictureBox.top;
    EXPECT_NEAR(width, width96 * static_cast<LONG>(m.dpi) / 96, 1 + static_cast<LONG>(m.dpi) / 96);
    EXPECT_NEAR(height, height96 * static_cast<LONG>(m.dpi) / 96, 1 + static_cast<LONG>(m.dpi) / 96);
    if (i > 0) {
      EXPECT_GT(width, measures[i - 1].pictureBox.right - measures[i - 1].pictureBox.left);
      EXPECT_GT(m.clientWidth, measures[i - 1].clientWidth);
    }
  }
}

}  // namespace
}  // namespace trellan
