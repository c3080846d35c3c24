#pragma once
// Static text controls whose text is only known at run time (a tool name from
// the stamp, a folder of this machine): they grow to as many lines as the
// text needs at the control's width, in its own font, at any display scale.
#include <windows.h>

namespace trellan::ui {

// How a left-aligned static with SS_NOPREFIX and SS_EDITCONTROL lays its text
// out: broken at blanks, and a word longer than a line (a folder path, a tool
// name in Chinese) between characters, as an edit control does; a plain
// static would clip such a word at the right edge.
inline constexpr UINT kWrappedStaticFormat = DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX | DT_EDITCONTROL;

// The height in pixels the control's whole text needs when wrapped into
// `width` pixels in the control's font, as the control itself draws it; at
// least one line. 0 when the control has no device context.
int WrappedTextHeight(HWND control, int width);

// Sets the control's height to what its text needs at its present width, and
// never less than `minimumHeight`. The new height in pixels, or 0 when
// nothing could be measured (the control is left as it was).
int FitStaticHeightToText(HWND control, int minimumHeight);

// Where the control lies in its parent's client area; empty when unknown.
RECT RectInParent(HWND control);

// Moves the control to `top` in its parent's client area, keeping its left
// edge and size. False when the system refused.
bool MoveToTop(HWND control, int top);

}  // namespace trellan::ui
