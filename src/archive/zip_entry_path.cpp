/*
 * Checks entry names level by level for ways out of the destination folder, and resolves paths
 * through the system for the prefix check that callers make.
 */
#include "archive/zip_entry_path.h"

#include <windows.h>

namespace trellan {
namespace {

bool IsClimbingLevel(std::wstring_view level) {
  // An empty level (from "a//b") and "." stay put, while "..", "..." or ". ." climb.
  if (level.empty() || level == L".") return false;
  return level.find_first_not_of(L". ") == std::wstring_view::npos;
}

}  // namespace

bool IsContainedEntryName(const std::wstring& name) {
  if (name.empty() || name.front() == L'\\' || name.front() == L'/') return false;
  if (name.find(L':') != std::wstring::npos) return false;
  const std::wstring_view rest(name);
  size_t start = 0;
  for (;;) {
    const size_t end = rest.find_first_of(L"\\/", start);
    if (IsClimbingLevel(rest.substr(start, end == std::wstring_view::npos ? rest.npos : end - start))) return false;
    if (end == std::wstring_view::npos) return true;
    start = end + 1;
  }
}

std::wstring ResolvedPath(const std::wstring& path) {
  const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return {};
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  // A result at least as long as the buffer means the path did not fit, so it is treated like a
  // failure.
  if (length == 0 || length >= needed) return {};
  full.resize(length);
  return full;
}

}  // namespace trellan
