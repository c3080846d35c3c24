#pragma once
// Running the publishers' tools from the build's bin folder in the tests.
#include <string>
#include <vector>

#include "testkit/process.h"

namespace trellan::testkit {

// Runs bin\<tool> with the arguments, each quoted as the C runtime reads it back; "{dir}" in an argument is
// replaced by `folder` (which ends with a backslash).
inline CapturedRun RunTool(const std::wstring& tool, const std::vector<std::wstring>& arguments,
                           const std::wstring& folder) {
  std::wstring line = L"\"" + BinFolder() + tool + L"\"";
  for (std::wstring argument : arguments) {
    for (size_t at; (at = argument.find(L"{dir}")) != std::wstring::npos;) argument.replace(at, 5, folder);
    // Backslashes before the closing quote are doubled, or they would escape it.
    const size_t trailing = argument.size() - (argument.find_last_not_of(L'\\') + 1);
    line += L" \"" + argument + std::wstring(trailing, L'\\') + L"\"";
  }
  return RunAndCapture(line);
}

}  // namespace trellan::testkit
