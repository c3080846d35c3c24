#pragma once
// Polling for the tests: what a test waits for is often only visible by
// looking again (a window's text, a file, a count on another thread).
#include <windows.h>

namespace trellan::testkit {

// Calls `condition` until it holds, every `intervalMs`; false when it still
// did not hold after `timeoutMs` (it is asked once more at the end).
template <typename Condition>
[[nodiscard]] bool WaitUntil(Condition condition, DWORD timeoutMs = 30'000, DWORD intervalMs = 10) {
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  while (!condition()) {
    if (::GetTickCount64() > deadline) return condition();
    ::Sleep(intervalMs);
  }
  return true;
}

}  // namespace trellan::testkit
