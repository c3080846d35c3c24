#pragma once
// Messages that pages post to the wizard frame (their parent window). All are
// posted, never sent; every post carries lParam 0.
#include <windows.h>

namespace trellan {

// The page's work is done; the frame offers Finish. wParam 0.
inline constexpr UINT WM_INSTALL_FINISHED = WM_USER + 3000;
// Show the page whose template id is wParam.
inline constexpr UINT WM_WIZARD_SHOW_PAGE = WM_USER + 3001;
// Replace the banner text (handled by the master dialog). wParam points to a
// zero-terminated text that stays valid after the post: pass a constant.
inline constexpr UINT WM_SET_BANNER_TEXT = WM_USER + 3002;

// The banner text a page posts when it leaves for the progress page.
inline constexpr wchar_t kBannerTextInstalling[] = L"正在安装";

// The dialog result of a completed Finish (also the Finish button's id).
inline constexpr INT_PTR kWizardFinished = 12327;

}  // namespace trellan
