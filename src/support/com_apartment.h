#pragma once
// Joins the calling thread to a single-threaded COM apartment for the owner's
// lifetime. A thread already in one joins again (balanced on destruction); a
// thread already in the multithreaded apartment stays there, where COM works
// all the same, and nothing is undone.
#include <objbase.h>

namespace trellan {

class ScopedComApartment {
 public:
  ScopedComApartment() noexcept : m_joined(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ScopedComApartment() {
    if (m_joined) ::CoUninitialize();
  }
  ScopedComApartment(const ScopedComApartment&) = delete;
  ScopedComApartment& operator=(const ScopedComApartment&) = delete;

 private:
  bool m_joined;
};

}  // namespace trellan
