#include "ui/dpi.h"

#include "support/system_library.h"
#include "support/unique_handle.h"

namespace trellan::ui {

UINT WindowDpi(HWND window) {
  // Not in the user32 of Windows 7 and 8, which the program still supports.
  using GetDpiForWindowFn = UINT WINAPI(HWND);
  static auto* const getDpiForWindow = SystemFunction<GetDpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
  if (getDpiForWindow && window) {
    if (const UINT dpi = getDpiForWindow(window)) return dpi;
  }
  const UniqueWindowDc screen(nullptr);
  const int dpi = screen ? ::GetDeviceCaps(screen.get(), LOGPIXELSX) : 0;
  return dpi > 0 ? static_cast<UINT>(dpi) : kDefaultDpi;
}

}  // namespace trellan::ui
