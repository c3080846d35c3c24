// Drives a dialog of another program by window caption and control id, for
// the demo script (the wizard's buttons are not windows of their own to X
// tools). Commands, each exiting 0 on success and 1 on time-out or failure:
//
//   demo-driver wait CAPTION [MS]          a top-level window with exactly CAPTION exists
//   demo-driver wait-shown CAPTION ID [MS] its control ID (or a control of its
//                                          shown page) is visible
//   demo-driver click CAPTION ID           clicks that control, only when it is
//                                          visible and enabled
//   demo-driver texts CAPTION              prints the texts of the shown page's
//                                          controls, one per line (UTF-8)
//   demo-driver gone CAPTION [MS]          no window with CAPTION is left
#include <windows.h>
#include <commctrl.h>

#include <cwchar>
#include <string>
#include <vector>

#include "support/text_codec.h"

namespace {

constexpr DWORD kDefaultWaitMs = 30000;

HWND FindCaption(const std::wstring& caption) {
  struct Search {
    const std::wstring* caption;
    HWND found;
  } search{&caption, nullptr};
  ::EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(param);
        wchar_t text[256] = {};
        ::GetWindowTextW(window, text, 256);
        if (*s.caption != text || !::IsWindowVisible(window)) return TRUE;
        s.found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool IsShown(HWND window) { return window && (::GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0; }

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  return name;
}

// The shown child dialog (the wizard's current page), or null.
HWND ShownPage(HWND frame) {
  for (HWND child = ::GetWindow(frame, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    if (ClassOf(child) == L"#32770" && IsShown(child)) return child;
  }
  return nullptr;
}

// Control `id` of the frame, else of its shown page.
HWND ControlOf(HWND frame, int id) {
  if (const HWND own = ::GetDlgItem(frame, id)) return own;
  const HWND page = ShownPage(frame);
  return page ? ::GetDlgItem(page, id) : nullptr;
}

std::wstring TextOf(HWND window) {
  std::wstring text(1024, L'\0');
  text.resize(static_cast<size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

void Print(const std::wstring& line) {
  const std::string bytes = trellan::WideToCodePage(line + L"\n", CP_UTF8);
  DWORD written = 0;
  (void)::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                    nullptr);  // nothing to do about a closed output
}

template <typename Condition>
bool WaitFor(Condition condition, DWORD timeoutMs) {
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  for (;;) {
    if (condition()) return true;
    if (::GetTickCount64() > deadline) return false;
    ::Sleep(50);
  }
}

DWORD TimeoutArg(const std::vector<std::wstring>& args, size_t at) {
  return args.size() > at ? static_cast<DWORD>(std::wcstoul(args[at].c_str(), nullptr, 10)) : kDefaultWaitMs;
}

int Usage() {
  Print(L"usage: demo-driver wait|wait-shown|click|texts|gone CAPTION [ID] [MS]");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::vector<std::wstring> args(argv + 1, argv + argc);
  if (args.size() < 2) return Usage();
  const std::wstring& command = args[0];
  const std::wstring& caption = args[1];

  if (command == L"wait") return WaitFor([&] { return FindCaption(caption) != nullptr; }, TimeoutArg(args, 2)) ? 0 : 1;
  if (command == L"gone") return WaitFor([&] { return FindCaption(caption) == nullptr; }, TimeoutArg(args, 2)) ? 0 : 1;
  if (command == L"texts") {
    const HWND frame = FindCaption(caption);
    const HWND page = frame ? ShownPage(frame) : nullptr;
    if (!page) return 1;
    for (HWND child = ::GetWindow(page, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
      if (!IsShown(child)) continue;
      if (ClassOf(child) == L"msctls_progress32") {
        Print(L"[bar " + std::to_wstring(::SendMessageW(child, PBM_GETPOS, 0, 0)) + L"/1000]");
      } else if (const std::wstring text = TextOf(child); !text.empty()) {
        Print(::IsWindowEnabled(child) ? text : text + L"  (grey)");
      }
    }
    return 0;
  }
  if (args.size() < 3) return Usage();
  const int id = static_cast<int>(std::wcstol(args[2].c_str(), nullptr, 10));
  if (command == L"wait-shown") {
    return WaitFor(
               [&] {
                 const HWND frame = FindCaption(caption);
                 return frame && IsShown(ControlOf(frame, id));
               },
               TimeoutArg(args, 3))
               ? 0
               : 1;
  }
  if (command == L"click") {
    const HWND frame = FindCaption(caption);
    const HWND button = frame ? ControlOf(frame, id) : nullptr;
    if (!IsShown(button) || !::IsWindowEnabled(button)) return 1;
    // Posted: the click may end the dialog, and the answer is not needed.
    return ::PostMessageW(button, BM_CLICK, 0, 0) ? 0 : 1;
  }
  return Usage();
}
