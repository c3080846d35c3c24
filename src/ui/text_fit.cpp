/*
 * Measures and resizes static text controls. WrappedTextHeight lays the text out with DT_CALCRECT
 * in the control's own font. FitStaticHeightToText adds the control's frame to that height and
 * applies it. RectInParent and MoveToTop work in parent client coordinates so that grown controls
 * can be restacked.
 */
#include "ui/text_fit.h"

#include <algorithm>
#include <string>

#include "support/unique_handle.h"
#include "ui/dialog.h"

namespace trellan::ui {

int WrappedTextHeight(HWND control, int width) {
  const UniqueWindowDc dc(control);
  if (!dc.get()) return 0;
  // With the control's own font selected, the measurement matches its drawing; a null font selects
  // nothing, and the DC keeps its default font.
  const CSelectObject font(dc.get(), reinterpret_cast<HGDIOBJ>(::SendMessageW(control, WM_GETFONT, 0, 0)));
  // One extra unit makes room for the terminating null; the string is then cut to the count
  // actually copied.
  std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<size_t>(::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  TEXTMETRICW metrics{};
  const int line = ::GetTextMetricsW(dc.get(), &metrics) ? metrics.tmHeight : 0;
  if (text.empty()) return line;
  RECT bounds{0, 0, std::max(width, 1), 0};
  const int height = ::DrawTextW(dc.get(), text.c_str(), static_cast<int>(text.size()), &bounds,
                                 kWrappedStaticFormat | DT_CALCRECT);
  return std::max(height, line);
}

int FitStaticHeightToText(HWND control, int minimumHeight) {
  RECT client{};
  if (!::GetClientRect(control, &client)) return 0;
  const int needed = WrappedTextHeight(control, client.right - client.left);
  if (needed <= 0) return 0;
  RECT window{};
  if (!::GetWindowRect(control, &window)) return 0;
  // A static has no border of its own, but a style may add one: it is kept.
  const int frame = (window.bottom - window.top) - (client.bottom - client.top);
  const int height = std::max(needed + frame, minimumHeight);
  if (!::SetWindowPos(control, nullptr, 0, 0, window.right - window.left, height,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
    return 0;
  return height;
}

RECT RectInParent(HWND control) {
  RECT rect{};
  if (!::GetWindowRect(control, &rect)) return {};
  (void)::MapWindowPoints(HWND_DESKTOP, ::GetParent(control), reinterpret_cast<POINT*>(&rect), 2);  // 0 is a valid offset
  return rect;
}

bool MoveToTop(HWND control, int top) {
  const RECT placed = RectInParent(control);
  if (placed.top == top) return true;
  return ::SetWindowPos(control, nullptr, placed.left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) != FALSE;
}

}  // namespace trellan::ui
