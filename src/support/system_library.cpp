#include "support/system_library.h"

#include <map>
#include <mutex>
#include <string>

namespace trellan {

HMODULE SystemLibrary(const wchar_t* dllName) {
  // Loaded modules are kept for the life of the process: function pointers
  // handed out must never dangle.
  static std::mutex mutex;
  static std::map<std::wstring, HMODULE> loaded;
  std::lock_guard lock(mutex);
  const auto found = loaded.find(dllName);
  if (found != loaded.end()) return found->second;
  HMODULE module = ::LoadLibraryExW(dllName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module) loaded.emplace(dllName, module);
  return module;
}

FARPROC SystemProcedure(const wchar_t* dllName, const char* procName) {
  const HMODULE module = SystemLibrary(dllName);
  return module ? ::GetProcAddress(module, procName) : nullptr;
}

bool RestrictDllSearchToSystemFolder() {
  return ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
}

}  // namespace trellan
