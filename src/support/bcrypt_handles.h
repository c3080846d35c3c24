#pragma once
// CNG (bcrypt.dll), reached from the system folder like every other DLL: its
// functions by name, and owners for the handles the hash and the signature
// check open. Only handles this library opened reach the close functions, so
// it is loaded by then.
#include <windows.h>
#include <bcrypt.h>

#include "support/system_library.h"
#include "support/unique_handle.h"

namespace trellan {

inline constexpr wchar_t kBcryptLibrary[] = L"bcrypt.dll";

// A bcrypt function, or nullptr when the system has none by that name.
template <typename Function>
Function* BcryptFunction(const char* name) {
  return SystemFunction<Function>(kBcryptLibrary, name);
}

// STATUS_NOT_FOUND: the close function itself is missing.
inline constexpr NTSTATUS kBcryptFunctionMissing = static_cast<NTSTATUS>(0xC0000225);

inline NTSTATUS CloseBcryptAlgorithm(BCRYPT_ALG_HANDLE handle) noexcept {
  using CloseAlgorithmFn = NTSTATUS WINAPI(BCRYPT_ALG_HANDLE, ULONG);
  auto* close = BcryptFunction<CloseAlgorithmFn>("BCryptCloseAlgorithmProvider");
  return close ? close(handle, 0) : kBcryptFunctionMissing;
}

using UniqueBcryptAlgorithm = UniqueHandle<NullInvalidTraits<BCRYPT_ALG_HANDLE, &CloseBcryptAlgorithm>>;

}  // namespace trellan
