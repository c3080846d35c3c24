#pragma once
// The installer's window: the wizard frame with the product's look. Sets the
// caption ("安装 " + toolName) and icon, paints a white banner strip across
// the top with the banner picture on the left and one line of banner text,
// places the pages below the strip and changes the banner text when a page
// posts WM_SET_BANNER_TEXT.
#include <string>

#include "support/unique_handle.h"
#include "wizard/new_wiz_dialog.h"
#include "wizard/picture.h"

namespace trellan {

inline constexpr wchar_t kCaptionPrefix[] = L"安装 ";
inline constexpr wchar_t kBannerFontFace[] = L"黑体";
inline constexpr UINT kApplicationIconId = 128;
// The window property that marks the wizard, so that a second copy of the
// installer can find it whatever its caption.
inline constexpr wchar_t kWizardWindowMark[] = L"Kavomi.Trellan.Wizard";
// Client pixels that WM_SET_BANNER_TEXT repaints.
inline constexpr RECT kBannerTextRepaint{277, 15, 430, 48};

class CMasterDlg : public CNewWizDialog {
 public:
  // The banner text starts as the install context's bannerText.
  CMasterDlg();

  // A non-empty text becomes the banner text; an empty one takes the install
  // context's bannerText. Does not repaint; meant for before DoModal.
  void SetBanner(const std::wstring& text);

  const std::wstring& BannerText() const { return bannerText_; }
  const CPicture& BannerPicture() const { return picture_; }

 protected:
  BOOL OnInitDialog() override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  void Paint();

  std::wstring bannerText_;
  UniqueFont bannerFont_;
  UniqueBrush whiteBrush_;
  CPicture picture_;
  UniqueIcon icon_;
};

}  // namespace trellan
