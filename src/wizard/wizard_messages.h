#pragma once
// Messages that pages post to the wizard frame (their parent window). All are
// posted, never sent; every post carries lParam 0.
#include <windows.h>

#include "res/resource.h"

namespace trellan {

// The page's work is done; the frame offers Finish. wParam 0.
inline constexpr UINT WM_INSTALL_FINISHED = WM_USER + 3000;
// Show the page whose template id is wParam.
inline constexpr UINT WM_WIZARD_SHOW_PAGE = WM_USER + 3001;
// Replace the banner text (handled by the master dialog). wParam points to a
// zero-terminated text that stays valid after the post: pass a constant.
inline constexpr UINT WM_SET_BANNER_TEXT = WM_USER + 3002;
// The install stopped on a failure: the frame makes Close its default button.
// wParam: the failure's exit code (app/setup_exit_code.h), what the run ends
// with unless a retry gets further.
inline constexpr UINT WM_INSTALL_FAILED = WM_USER + 3003;
// Tools that drive the installer post these by number.
static_assert(WM_INSTALL_FINISHED == 4024 && WM_WIZARD_SHOW_PAGE == 4025 && WM_SET_BANNER_TEXT == 4026,
              "the frame's messages keep their numbers");

// The dialog result of a completed Finish (also the Finish button's id).
inline constexpr INT_PTR kWizardFinished = IDC_WIZARD_FINISH;

}  // namespace trellan
