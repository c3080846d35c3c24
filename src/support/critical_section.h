#pragma once
// A Win32 critical section that lives and dies with its owner, and a scoped
// hold of it. A critical section rather than std::mutex where a thread must
// try to take it (TryEnter) while it keeps serving messages sent to it.
#include <windows.h>

namespace trellan {

class CriticalSection {
 public:
  CriticalSection() noexcept { ::InitializeCriticalSection(&section_); }
  ~CriticalSection() { ::DeleteCriticalSection(&section_); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter() noexcept { ::EnterCriticalSection(&section_); }
  [[nodiscard]] bool TryEnter() noexcept { return ::TryEnterCriticalSection(&section_) != FALSE; }
  void Leave() noexcept { ::LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_;
};

// Holds a critical section from construction to destruction. Constructed
// with AlreadyEntered, it takes over a hold the caller made (after TryEnter).
class ScopedCriticalSection {
 public:
  struct AlreadyEntered {};
  explicit ScopedCriticalSection(CriticalSection& section) noexcept : section_(section) { section_.Enter(); }
  ScopedCriticalSection(CriticalSection& section, AlreadyEntered) noexcept : section_(section) {}
  ~ScopedCriticalSection() { section_.Leave(); }
  ScopedCriticalSection(const ScopedCriticalSection&) = delete;
  ScopedCriticalSection& operator=(const ScopedCriticalSection&) = delete;

 private:
  CriticalSection& section_;
};

}  // namespace trellan
