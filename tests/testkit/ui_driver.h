#pragma once
// Drives a modal dialog the way a user would, from a test. The dialog runs on
// its own user-interface thread (the function given to the driver calls
// DoModal there); the test finds it by caption, reads control texts and
// states, clicks buttons, types, posts messages, and waits until the dialog
// has handled everything it was given (Settle). A test that fails while a
// driver exists gets a screenshot of the dialog in the artefacts folder.
//
// One driver at a time per process.
#include <windows.h>

#include <functional>
#include <string>
#include <thread>

#include "support/unique_handle.h"

namespace trellan::testkit {

// <build folder>\artifacts\ (the folder beside the test program's bin\),
// created on demand. Screenshots and other artefacts of test runs go there.
std::wstring ArtifactsFolder();

// Writes a 24-bit top-down RGB image as a PNG file. False when it failed.
bool WritePng(const std::wstring& path, int width, int height, const std::string& rgb);

// A 24-bit top-down RGB image.
struct Image {
  int width = 0;
  int height = 0;
  std::string rgb;
  COLORREF At(int x, int y) const;
};

// Copies a rectangle of the screen. False when it failed.
[[nodiscard]] bool CaptureScreen(const RECT& area, Image& out);

class UiDriver {
 public:
  // Starts `runModal` on a new user-interface thread; it must run the dialog
  // (DoModal) and return its result.
  explicit UiDriver(std::function<INT_PTR()> runModal);
  // Saves a screenshot when the current test has failed, ends a dialog that
  // still runs (result -2), and joins the thread.
  ~UiDriver();
  UiDriver(const UiDriver&) = delete;
  UiDriver& operator=(const UiDriver&) = delete;

  // Waits until a top-level window of the user-interface thread has exactly
  // `caption`, and makes it the driven window. False on time-out.
  [[nodiscard]] bool FindByCaption(const std::wstring& caption, DWORD timeoutMs = 10000);
  HWND Window() const { return m_window; }

  // A control of the driven window itself.
  HWND Control(int id) const;
  // The visible child dialog (the page currently shown), or null.
  HWND Page() const;
  // A control of the page currently shown.
  HWND PageControl(int id) const;
  // The one other visible dialog window of the user-interface thread (such as
  // a dialog the driven window opened), or null.
  HWND OtherDialog() const;

  static std::wstring Text(HWND window);
  // The window's own WS_VISIBLE style, whatever its parents' state.
  static bool Visible(HWND window);
  static bool Checked(HWND button);

  // Clicks a button as a user would: only a visible, enabled button can be
  // clicked. Waits until the click and everything it posted have been handled.
  [[nodiscard]] bool Click(HWND button);
  // Clicks without waiting; for a button that opens a modal dialog.
  [[nodiscard]] bool ClickAsync(HWND button);
  // Replaces an edit box's text by clearing it and typing `text` character
  // by character (each change notifies the owner), then settles.
  void Type(HWND edit, const std::wstring& text);
  // Posts a message to the driven window, then settles.
  void Post(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  // Returns once the user-interface thread has handled every message posted
  // so far, including messages those handlers posted in turn.
  void Settle();

  // Repaints the driven window and saves it as <name>.png in the artefacts
  // folder. Returns the file's path, or empty when it failed.
  std::wstring Screenshot(const std::wstring& name);
  // Repaints the driven window and copies its client area from the screen.
  [[nodiscard]] bool CaptureClient(Image& out);

  // Waits until the dialog has ended. False on time-out.
  [[nodiscard]] bool WaitForEnd(INT_PTR& result, DWORD timeoutMs = 10000);
  bool Ended() const;

 private:
  void SettleOnce();
  void Repaint();

  std::thread m_thread;
  UniqueHandleKernel m_ended;
  DWORD m_threadId = 0;
  INT_PTR m_result = -1;
  HWND m_window = nullptr;
  HHOOK m_hook = nullptr;
};

}  // namespace trellan::testkit
