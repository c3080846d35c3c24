/*
 * Drives a modal dialog from a test. The dialog runs on its own thread, which carries a
 * WH_GETMESSAGE hook, and the test thread finds its window by caption, then clicks, types and
 * posts through Win32 messages. Synchronisation rests on a settle message: SettleOnce posts a
 * registered message with a fresh sequence number, and the hook sets an event when the UI thread
 * takes it off its queue, so everything posted before it has been handled. A second registered
 * message, posted to the thread, makes the hook end every dialog of that thread. Screen captures
 * become RGB images, which WritePng stores as PNG files in the artifacts folder.
 */
#include "testkit/ui_driver.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <vector>

#include "support/unique_handle.h"
#include "testkit/wait.h"

namespace trellan::testkit {
namespace {

// Shared with the hook, which runs on the user-interface thread.
struct HookState {
  // RegisterWindowMessageW returns the same number for the same name, so these numbers stay apart
  // from ordinary messages.
  UINT settleMessage = ::RegisterWindowMessageW(L"TrellanUiDriverSettle");
  UINT endMessage = ::RegisterWindowMessageW(L"TrellanUiDriverEnd");
  // Auto-reset: each signal releases one waiting settle and then clears itself.
  HANDLE settled = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // The sequence number the current settle waits for; a settle message carrying any other number
  // is ignored.
  std::atomic<WPARAM> expected{0};
};

HookState& State() {
  // One state for every UiDriver in the process, built on first call.
  static HookState state;
  return state;
}

BOOL CALLBACK EndOneDialog(HWND window, LPARAM) {
  wchar_t className[16] = {};
  ::GetClassNameW(window, className, 16);
  // #32770 is the system dialog class, which message boxes use too; each one ends with result -2.
  if (std::wstring(className) == L"#32770") ::EndDialog(window, -2);
  return TRUE;
}

// Sees every message the user-interface thread takes from its queue, after
// everything taken before it has been handled.
LRESULT CALLBACK GetMessageHook(int code, WPARAM wParam, LPARAM lParam) {
  // Only messages actually removed count, so a PM_NOREMOVE peek cannot signal before the message
  // is handled.
  if (code == HC_ACTION && wParam == PM_REMOVE) {
    const auto* message = reinterpret_cast<const MSG*>(lParam);
    HookState& state = State();
    // The end message is posted to the thread rather than a window, so no window procedure sees it
    // and only this hook acts on it.
    if (message->message == state.settleMessage && message->wParam == state.expected.load()) {
      ::SetEvent(state.settled);
    } else if (message->message == state.endMessage) {
      ::EnumThreadWindows(::GetCurrentThreadId(), &EndOneDialog, 0);
    }
  }
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

struct FindState {
  const std::wstring* caption;
  HWND exclude;
  HWND found;
};

std::wstring WindowClass(HWND window) {
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  return name;
}

std::wstring CurrentTestName() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  if (!info) return L"no-test";
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  std::wstring wide;
  // Slashes become underscores, so Suite/P.Case/0 gives Suite_P.Case_0; each byte is widened
  // alone, with no UTF-8 decoding.
  for (char c : name) wide.push_back(c == '/' ? L'_' : static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return wide;
}

void AppendChunk(std::string& png, const char* type, const std::string& data) {
  const auto be32 = [&png](uLong value) {
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>((value >> shift) & 0xFF));
  };
  // A PNG chunk is a big-endian length, the four-byte type, the data and a CRC-32 over type and
  // data only; an empty IEND chunk comes to 12 bytes.
  be32(static_cast<uLong>(data.size()));
  const size_t typeAt = png.size();
  png.append(type, 4);
  png += data;
  be32(crc32(0, reinterpret_cast<const Bytef*>(png.data() + typeAt), static_cast<uInt>(4 + data.size())));
}

}  // namespace

std::wstring ArtifactsFolder() {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
  // Example: X:\b\bin\t.exe becomes X:\b\bin, then X:\b\, then X:\b\artifacts\.
  path.resize(path.find_last_of(L'\\'));   // the program's folder (bin)
  path.resize(path.find_last_of(L'\\') + 1);  // the build folder
  path += L"artifacts\\";
  ::CreateDirectoryW(path.c_str(), nullptr);
  return path;
}

bool WritePng(const std::wstring& path, int width, int height, const std::string& rgb) {
  // The pixels must be exactly width × height × 3 bytes, row by row from the top.
  if (width <= 0 || height <= 0 || rgb.size() != static_cast<size_t>(width) * height * 3) return false;
  std::string raw;
  // Each row gets a leading filter byte, so a 2 × 1 image gives 1 + 6 = 7 raw bytes.
  raw.reserve(rgb.size() + height);
  for (int y = 0; y < height; ++y) {
    raw.push_back('\0');  // filter: none
    raw.append(rgb, static_cast<size_t>(y) * width * 3, static_cast<size_t>(width) * 3);
  }
  // compressBound gives the largest possible output; the buffer is then cut to what compress2
  // wrote at level 6.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 6) != Z_OK)
    return false;
  packed.resize(packedSize);

  // IHDR holds width and height as 4-byte big-endian numbers followed by the five bytes below, 13
  // bytes in all.
  std::string header;
  for (uLong value : {static_cast<uLong>(width), static_cast<uLong>(height)})
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<char>((value >> shift) & 0xFF));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter choice, no interlace

  std::string png("\x89PNG\r\n\x1a\n", 8);
  AppendChunk(png, "IHDR", header);
  AppendChunk(png, "IDAT", packed);
  AppendChunk(png, "IEND", {});

  UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return file && ::WriteFile(file.get(), png.data(), static_cast<DWORD>(png.size()), &written, nullptr) &&
         written == png.size();
}

UiDriver::UiDriver(std::function<INT_PTR()> runModal) {
  (void)State();  // the shared state exists before the hook can run
  // Manual-reset, so Ended and WaitForEnd see the end however often they check.
  m_ended.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // The lambda holds `started` by reference, which stays valid because the constructor waits on
  // it; by then m_threadId and m_hook are set.
  UniqueHandleKernel started(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  m_thread = std::thread([this, &started, run = std::move(runModal)] {
    m_threadId = ::GetCurrentThreadId();
    MSG message;
    ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists from here on
    // The hook covers this thread only and is in place before run() can create any window.
    m_hook = ::SetWindowsHookExW(WH_GETMESSAGE, &GetMessageHook, nullptr, m_threadId);
    ::SetEvent(started.get());
    // m_result is written before m_ended is set, so WaitForEnd reads it only once it is final.
    m_result = run();
    if (m_hook) ::UnhookWindowsHookEx(m_hook);
    ::SetEvent(m_ended.get());
  });
  ::WaitForSingleObject(started.get(), INFINITE);
}

UiDriver::~UiDriver() {
  // A failing test leaves a screenshot of the still-open dialog, named after the test.
  if (testing::Test::HasFailure() && m_window && !Ended()) (void)Screenshot(CurrentTestName() + L"-failure");
  // Ends any open dialog through the hook, then waits up to 10 seconds for run() to return.
  if (!Ended()) ::PostThreadMessageW(m_threadId, State().endMessage, 0, 0);
  if (::WaitForSingleObject(m_ended.get(), 10000) == WAIT_OBJECT_0) {
    m_thread.join();
  } else {
    ADD_FAILURE() << "the dialog did not end; its thread is left behind";
    m_thread.detach();
  }
}

bool UiDriver::FindByCaption(const std::wstring& caption, DWORD timeoutMs) {
  HWND found = nullptr;
  // Stops once a top-level window of the UI thread has exactly `caption` as its text, or once the
  // thread has ended; in that case found stays null and the call gives false.
  const auto findOrEnd = [&] {
    FindState state{&caption, nullptr, nullptr};
    ::EnumThreadWindows(
        m_threadId,
        [](HWND window, LPARAM lParam) -> BOOL {
          auto* find = reinterpret_cast<FindState*>(lParam);
          if (UiDriver::Text(window) != *find->caption) return TRUE;
          find->found = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&state));
    found = state.found;
    return found != nullptr || Ended();
  };
  if (!WaitUntil(findOrEnd, timeoutMs, 20) || !found) return false;
  m_window = found;
  Settle();  // the initialisation's own posts are handled
  return true;
}

HWND UiDriver::Control(int id) const { return m_window ? ::GetDlgItem(m_window, id) : nullptr; }

// The first child of dialog class whose own style is visible, searched in z-order.
HWND UiDriver::Page() const {
  for (HWND child = ::GetWindow(m_window, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    if (WindowClass(child) == L"#32770" && Visible(child)) return child;
  }
  return nullptr;
}

HWND UiDriver::PageControl(int id) const {
  const HWND page = Page();
  return page ? ::GetDlgItem(page, id) : nullptr;
}

// The first visible dialog of the UI thread other than the main window, such as a message box the
// dialog opened.
HWND UiDriver::OtherDialog() const {
  FindState state{nullptr, m_window, nullptr};
  ::EnumThreadWindows(
      m_threadId,
      [](HWND window, LPARAM lParam) -> BOOL {
        auto* find = reinterpret_cast<FindState*>(lParam);
        if (window == find->exclude || WindowClass(window) != L"#32770" || !::IsWindowVisible(window)) return TRUE;
        find->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&state));
  return state.found;
}

std::wstring UiDriver::Text(HWND window) {
  if (!window) return {};
  wchar_t text[1024] = {};
  ::GetWindowTextW(window, text, 1024);
  return text;
}

// Tests only the window's own WS_VISIBLE bit, not its parents', unlike IsWindowVisible.
bool UiDriver::Visible(HWND window) {
  return window && (::GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0;
}

// An indeterminate check box counts as not checked.
bool UiDriver::Checked(HWND button) { return button && ::SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED; }

// Returns without waiting, for a button whose handler opens a modal box: a sent BM_CLICK would not
// return until that box closed. Hidden or disabled buttons are refused.
bool UiDriver::ClickAsync(HWND button) {
  if (!Visible(button) || !::IsWindowEnabled(button)) return false;
  return ::PostMessageW(button, BM_CLICK, 0, 0) != FALSE;
}

bool UiDriver::Click(HWND button) {
  if (!Visible(button) || !::IsWindowEnabled(button)) return false;
  ::SendMessageW(button, BM_CLICK, 0, 0);
  // The send has already waited for the handler on the UI thread; settling also covers what that
  // handler posted.
  Settle();
  return true;
}

// Replaces the whole contents: selects all and clears, then sends each character as WM_CHAR with a
// repeat count of 1, as typing would.
void UiDriver::Type(HWND edit, const std::wstring& text) {
  ::SendMessageW(edit, EM_SETSEL, 0, -1);
  ::SendMessageW(edit, WM_CLEAR, 0, 0);
  for (wchar_t c : text) ::SendMessageW(edit, WM_CHAR, c, 1);
  Settle();
}

void UiDriver::Post(UINT message, WPARAM wParam, LPARAM lParam) {
  ::PostMessageW(m_window, message, wParam, lParam);
  // The post returns at once; the settle waits until the message, and what it posts, are handled.
  Settle();
}

void UiDriver::SettleOnce() {
  static std::atomic<WPARAM> sequence{0};
  HookState& state = State();
  // Each call gets a new number, so a settle message left from an earlier call that timed out
  // cannot set the event.
  const WPARAM mark = ++sequence;
  // The event is reset after the new number is stored, which clears any signal a late earlier
  // settle left behind.
  state.expected = mark;
  ::ResetEvent(state.settled);
  // There is nothing to wait for without a live window or once the thread has ended, and a failed
  // post also returns at once.
  if (!m_window || Ended() || !::PostMessageW(m_window, state.settleMessage, mark, 0)) return;
  // Waits for the hook or for the thread to end, at most 10 seconds.
  const HANDLE events[] = {state.settled, m_ended.get()};
  ::WaitForMultipleObjects(2, events, FALSE, 10000);
}

void UiDriver::Settle() {
  // Twice: a handler may post a message whose handler posts another.
  SettleOnce();
  // Example: a handler run before the first mark posts A, so A lands after that mark; the second
  // mark is posted after A and waits for it. A third level of posts is not waited for.
  SettleOnce();
}

COLORREF Image::At(int x, int y) const {
  // Three bytes per pixel, row by row: in a 10-pixel-wide image, (2, 1) starts at byte 36; x and y
  // must lie inside the image.
  const size_t at = (static_cast<size_t>(y) * width + x) * 3;
  return RGB(static_cast<unsigned char>(rgb[at]), static_cast<unsigned char>(rgb[at + 1]),
             static_cast<unsigned char>(rgb[at + 2]));
}

bool CaptureScreen(const RECT& area, Image& out) {
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  if (width <= 0 || height <= 0) return false;

  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof(format.bmiHeader);
  format.bmiHeader.biWidth = width;
  format.bmiHeader.biHeight = -height;  // top-down
  format.bmiHeader.biPlanes = 1;
  // 32 bits per pixel makes each pixel 4 bytes, with no row padding, in blue, green, red, unused
  // order.
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const UniqueWindowDc screen(nullptr);
  const UniqueMemoryDc memory(::CreateCompatibleDC(screen.get()));
  const UniqueBitmap bitmap(::CreateDIBSection(screen.get(), &format, DIB_RGB_COLORS, &bits, nullptr, 0));
  bool copied = false;
  if (bitmap && memory) {
    const HGDIOBJ previous = ::SelectObject(memory.get(), bitmap.get());
    // Copies what the screen shows in `area`, so any window over it appears too; the old bitmap is
    // selected back so the DIB is no longer selected when it is deleted.
    copied = ::BitBlt(memory.get(), 0, 0, width, height, screen.get(), area.left, area.top, SRCCOPY) != FALSE;
    ::SelectObject(memory.get(), previous);
  }
  // On failure `out` is left as it was.
  if (!copied) return false;

  out.width = width;
  out.height = height;
  out.rgb.clear();
  out.rgb.reserve(static_cast<size_t>(width) * height * 3);
  const auto* pixels = static_cast<const unsigned char*>(bits);
  for (int i = 0; i < width * height; ++i) {
    // Bytes 2, 1 and 0 of each 4-byte pixel are red, green and blue.
    out.rgb.push_back(static_cast<char>(pixels[i * 4 + 2]));
    out.rgb.push_back(static_cast<char>(pixels[i * 4 + 1]));
    out.rgb.push_back(static_cast<char>(pixels[i * 4 + 0]));
  }
  return true;
}

void UiDriver::Repaint() {
  ::SetWindowPos(m_window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ::RedrawWindow(m_window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
  Settle();
}

std::wstring UiDriver::Screenshot(const std::wstring& name) {
  if (!m_window || !::IsWindow(m_window)) return {};
  Repaint();
  // The whole window rectangle, frame included, in screen coordinates.
  RECT area{};
  ::GetWindowRect(m_window, &area);
  Image image;
  if (!CaptureScreen(area, image)) return {};
  // Returns the written path, or an empty string when capturing or writing failed.
  const std::wstring path = ArtifactsFolder() + name + L".png";
  return WritePng(path, image.width, image.height, image.rgb) ? path : std::wstring();
}

bool UiDriver::CaptureClient(Image& out) {
  if (!m_window || !::IsWindow(m_window)) return false;
  Repaint();
  // The client rectangle is converted to screen coordinates by mapping its two corners.
  RECT client{};
  ::GetClientRect(m_window, &client);
  ::MapWindowPoints(m_window, nullptr, reinterpret_cast<POINT*>(&client), 2);
  return CaptureScreen(client, out);
}

bool UiDriver::Ended() const { return ::WaitForSingleObject(m_ended.get(), 0) == WAIT_OBJECT_0; }

bool UiDriver::WaitForEnd(INT_PTR& result, DWORD timeoutMs) {
  // `result` is set only when the thread ended within the time given.
  if (::WaitForSingleObject(m_ended.get(), timeoutMs) != WAIT_OBJECT_0) return false;
  result = m_result;
  return true;
}

}  // namespace trellan::testkit
