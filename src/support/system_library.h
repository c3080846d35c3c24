#pragma once
// DLLs that are not among Windows' KnownDLLs are loaded at run time from the
// system folder only, never from the program's own folder (a browser's
// download folder, where any web page can leave a "version.dll"). Callers ask
// for a typed function and check it before use:
//
//   using VerifyFn = NTSTATUS WINAPI(BCRYPT_KEY_HANDLE, void*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
//   auto* verify = SystemFunction<VerifyFn>(L"bcrypt.dll", "BCryptVerifySignature");
//   if (!verify) return false;
//
// Thread-safe. A library, once loaded, stays loaded until the process ends.
#include <windows.h>

namespace trellan {

// The module of `dllName` from the system folder (loaded on the first call,
// then kept), or nullptr when it cannot be loaded from there.
HMODULE SystemLibrary(const wchar_t* dllName);

// The exported function `procName` of the system folder's `dllName`, or
// nullptr when the library or the function is missing.
FARPROC SystemProcedure(const wchar_t* dllName, const char* procName);

template <typename Function>
Function* SystemFunction(const wchar_t* dllName, const char* procName) {
  return reinterpret_cast<Function*>(reinterpret_cast<void*>(SystemProcedure(dllName, procName)));
}

// Restricts the process's own DLL search, and the loads system libraries make
// on its behalf, to the system folder. The entry point calls it first of all.
// False when the system cannot (a Windows 7 without KB2533623).
[[nodiscard]] bool RestrictDllSearchToSystemFolder();

}  // namespace trellan
