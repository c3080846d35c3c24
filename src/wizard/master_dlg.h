#pragma once
// The installer's window: the wizard frame with the product's look. Sets the
// caption ("安装 " + toolName) and icon, paints a white banner strip across
// the top with the banner picture on the left and one line of banner text,
// places the pages below the strip and changes the banner text when a page
// posts WM_SET_BANNER_TEXT. The banner's pixel sizes follow the window's DPI,
// and change with it on WM_DPICHANGED.
#include <string>

#include "app/install_context.h"
#include "support/unique_handle.h"
#include "wizard/new_wiz_dialog.h"
#include "wizard/picture.h"

namespace trellan {

inline constexpr wchar_t kCaptionPrefix[] = L"安装 ";
inline constexpr wchar_t kBannerFontFace[] = L"黑体";
// The banner's texts: while the user picks a folder, and while the install
// runs (the start text over an existing install; the folder pages post it as
// they leave for the progress page).
inline constexpr wchar_t kBannerChooseFolder[] = L"选择安装目录";
inline constexpr wchar_t kBannerInstalling[] = L"正在安装";
inline constexpr wchar_t kBannerInstalled[] = L"安装完成";
// While Next waits for what the install needs from the server (the tool list).
inline constexpr wchar_t kBannerWaitingForServer[] = L"正在连接服务器...";
// The window property that marks the wizard, so that a second copy of the
// installer can find it whatever its caption.
inline constexpr wchar_t kWizardWindowMark[] = L"Kavomi.Trellan.Wizard";
// The banner's sizes in client pixels at 96 DPI (100 %); the dialog scales
// each by its window's DPI over 96.
inline constexpr RECT kBannerStrip{0, 0, 500, 53};  // at least the client width at any scale
inline constexpr POINT kBannerPictureOrigin{10, 13};
inline constexpr POINT kBannerTextOrigin{280, 18};
inline constexpr int kBannerFontHeight = 20;
// Client pixels that WM_SET_BANNER_TEXT repaints.
inline constexpr RECT kBannerTextRepaint{277, 15, 430, 48};

// Where the banner's parts go at one DPI, in client pixels.
struct BannerLayout {
  UINT dpi = 96;
  RECT strip{};        // filled white
  RECT picture{};      // the banner picture is drawn into it
  POINT text{};        // top-left of the banner text
  RECT textRepaint{};  // repainted when the banner text changes
  int fontHeight = 0;  // the banner font's cell height
};

// The banner at `dpi` for a client area `clientWidth` pixels wide and a
// picture of `picture` pixels at 100 %: every 96-DPI size times dpi / 96, and
// the strip at least as wide as the client area.
BannerLayout LayoutBanner(UINT dpi, int clientWidth, SIZE picture);

class CMasterDlg : public CNewWizDialog {
 public:
  // The caption and the banner text come from `context`, which must outlive
  // the dialog; the program's dialog uses the process-wide one. The banner
  // text starts as the context's.
  explicit CMasterDlg(const CInstallContext& context = CInstallContext::Instance());

  // A non-empty text becomes the banner text; an empty one takes the install
  // context's. Does not repaint; meant for before DoModal.
  void SetBanner(const std::wstring& text);

  const std::wstring& BannerText() const { return m_bannerText; }
  const CPicture& BannerPicture() const { return m_picture; }
  // The banner as it is painted now (after initialisation).
  BannerLayout Layout() const;
  // The banner font's cell height as created, in pixels.
  int BannerFontHeight() const;

 protected:
  BOOL OnInitDialog() override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  // Unmarks the window: a copy started from now on waits for this one to end
  // instead of handing over to a wizard that is going away.
  void OnWizardEnding() override;
  // The banner says that the wizard waits for the server, then that it installs.
  void OnWaitingForInstall(bool waiting) override;

 private:
  void Paint();
  // Takes `dpi` as the window's and makes the banner font for it.
  void ApplyDpi(UINT dpi);

  const CInstallContext& m_context;
  std::wstring m_bannerText;
  UniqueFont m_bannerFont;
  UniqueBrush m_whiteBrush;
  CPicture m_picture;    // the 100 % picture, drawn as it is at 96 DPI
  CPicture m_picture2x;  // scaled down smoothly at any other DPI
  UniqueIcon m_icon;
  UINT m_dpi = 96;
};

}  // namespace trellan
