#pragma once
// The end of a bounded job on the tick count: what is left of its time, for
// each step that takes a time-out of its own.
#include <windows.h>

namespace trellan {

class CDeadline {
 public:
  explicit CDeadline(DWORD fromNowMs) : m_at(::GetTickCount64() + fromNowMs) {}

  // Milliseconds left; 0 once the deadline has passed.
  DWORD Left() const {
    const ULONGLONG now = ::GetTickCount64();
    return now < m_at ? static_cast<DWORD>(m_at - now) : DWORD{0};
  }

 private:
  ULONGLONG m_at;
};

}  // namespace trellan
