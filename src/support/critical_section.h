#pragma once
// A Win32 critical section that lives and dies with its owner, and a scoped
// hold of it. A critical section rather than std::mutex where a thread must
// try to take it (TryEnter) while it keeps serving messages sent to it.
#include <windows.h>

namespace trellan {

class CriticalSection {
 public:
  CriticalSection() noexcept { ::InitializeCriticalSection(&m_section); }
  ~CriticalSection() { ::DeleteCriticalSection(&m_section); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter() noexcept { ::EnterCriticalSection(&m_section); }
  [[nodiscard]] bool TryEnter() noexcept { return ::TryEnterCriticalSection(&m_section) != FALSE; }
  void Leave() noexcept { ::LeaveCriticalSection(&m_section); }

 private:
  CRITICAL_SECTION m_section;
};

// Holds a critical section from construction to destruction. Constructed
// with AlreadyEntered, it takes over a hold the caller made (after TryEnter).
class ScopedCriticalSection {
 public:
  struct AlreadyEntered {};
  explicit ScopedCriticalSection(CriticalSection& section) noexcept : m_section(section) { m_section.Enter(); }
  ScopedCriticalSection(CriticalSection& section, AlreadyEntered) noexcept : m_section(section) {}
  ~ScopedCriticalSection() { m_section.Leave(); }
  ScopedCriticalSection(const ScopedCriticalSection&) = delete;
  ScopedCriticalSection& operator=(const ScopedCriticalSection&) = delete;

 private:
  CriticalSection& m_section;
};

}  // namespace trellan
