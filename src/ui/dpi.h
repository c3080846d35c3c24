#pragma once
// Display scaling. Sizes the program draws in pixels are given for 96 dots
// per inch (100 %) and scaled to the window's own DPI, which under per-monitor
// awareness can differ from one monitor to the next.
#include <windows.h>

namespace trellan::ui {

inline constexpr UINT kDefaultDpi = 96;

// The DPI of `window`: GetDpiForWindow where the system has it (Windows 10
// 1607 and later), else the screen's LOGPIXELSX, else 96.
UINT WindowDpi(HWND window);

// A size given at 96 DPI, at `dpi` (rounded as MulDiv rounds).
inline int ScaleForDpi(int value, UINT dpi) { return ::MulDiv(value, static_cast<int>(dpi), kDefaultDpi); }

}  // namespace trellan::ui
