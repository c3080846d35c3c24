#pragma once
// Move-only owners for Win32 handles. One template, one small traits policy
// per handle kind; reset() keeps GetLastError so that a caller can still read
// the error of the call that failed before the handle was released.
#include <winsock2.h>
#include <windows.h>

#include <utility>

namespace trellan {

template <typename Traits>
class UniqueHandle {
 public:
  using pointer = typename Traits::pointer;

  UniqueHandle() noexcept = default;
  explicit UniqueHandle(pointer handle) noexcept : m_handle(handle) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : m_handle(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueHandle() { reset(); }

  [[nodiscard]] pointer get() const noexcept { return m_handle; }
  [[nodiscard]] bool valid() const noexcept { return Traits::IsValid(m_handle); }
  explicit operator bool() const noexcept { return valid(); }

  pointer release() noexcept { return std::exchange(m_handle, Traits::Invalid()); }

  void reset(pointer handle = Traits::Invalid()) noexcept {
    if (Traits::IsValid(m_handle)) {
      const DWORD saved = ::GetLastError();
      Traits::Close(m_handle);
      ::SetLastError(saved);
    }
    m_handle = handle;
  }

  // For APIs that return the handle through an out parameter.
  pointer* put() noexcept {
    reset();
    return &m_handle;
  }

 private:
  pointer m_handle = Traits::Invalid();
};

// The traits of most handle kinds, from the type and the close function alone:
// nullptr means "none".
template <typename Handle, auto CloseFunction>
struct NullInvalidTraits {
  using pointer = Handle;
  static pointer Invalid() noexcept { return nullptr; }
  static bool IsValid(pointer h) noexcept { return h != nullptr; }
  static void Close(pointer h) noexcept { (void)CloseFunction(h); }  // nothing to do if closing fails
};

// Kernel and find handles: both nullptr and INVALID_HANDLE_VALUE mean "none";
// an empty owner holds `EmptyValue`, the value the creating call fails with.
template <auto CloseFunction, bool EmptyIsMinusOne>
struct KernelStyleTraits {
  using pointer = HANDLE;
  static pointer Invalid() noexcept { return EmptyIsMinusOne ? INVALID_HANDLE_VALUE : nullptr; }
  static bool IsValid(pointer h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(pointer h) noexcept { (void)CloseFunction(h); }  // nothing to do if closing fails
};

inline int CloseSocketHandle(SOCKET s) noexcept { return ::closesocket(s); }

struct SocketTraits {
  using pointer = SOCKET;
  static pointer Invalid() noexcept { return INVALID_SOCKET; }
  static bool IsValid(pointer s) noexcept { return s != INVALID_SOCKET; }
  static void Close(pointer s) noexcept { (void)CloseSocketHandle(s); }  // nothing to do if closing fails
};

using UniqueHandleKernel = UniqueHandle<KernelStyleTraits<&::CloseHandle, false>>;
using UniqueFile = UniqueHandleKernel;
using UniqueFind = UniqueHandle<KernelStyleTraits<&::FindClose, true>>;
using UniqueRegKey = UniqueHandle<NullInvalidTraits<HKEY, &::RegCloseKey>>;
using UniqueFont = UniqueHandle<NullInvalidTraits<HFONT, &::DeleteObject>>;
using UniqueBrush = UniqueHandle<NullInvalidTraits<HBRUSH, &::DeleteObject>>;
using UniqueBitmap = UniqueHandle<NullInvalidTraits<HBITMAP, &::DeleteObject>>;
using UniqueMemoryDc = UniqueHandle<NullInvalidTraits<HDC, &::DeleteDC>>;  // from CreateCompatibleDC
using UniqueIcon = UniqueHandle<NullInvalidTraits<HICON, &::DestroyIcon>>;
using UniqueLibrary = UniqueHandle<NullInvalidTraits<HMODULE, &::FreeLibrary>>;
using UniqueSocket = UniqueHandle<SocketTraits>;

// A window's device context from GetDC (nullptr: the screen), released with
// the window it came from.
class UniqueWindowDc {
 public:
  explicit UniqueWindowDc(HWND window) noexcept : m_window(window), m_dc(::GetDC(window)) {}
  ~UniqueWindowDc() {
    if (m_dc) (void)::ReleaseDC(m_window, m_dc);  // nothing to do if releasing fails
  }
  UniqueWindowDc(const UniqueWindowDc&) = delete;
  UniqueWindowDc& operator=(const UniqueWindowDc&) = delete;

  [[nodiscard]] HDC get() const noexcept { return m_dc; }
  explicit operator bool() const noexcept { return m_dc != nullptr; }

 private:
  HWND m_window;
  HDC m_dc;
};

}  // namespace trellan
