/*
 * Sends wide text to the process's standard output or error. A console handle takes UTF-16 through
 * WriteConsoleW; any other handle gets UTF-8 bytes. Empty text or an absent handle writes nothing,
 * and write failures are ignored.
 */
#include "tool_output.h"

#include <windows.h>

#include "support/text_codec.h"

namespace trellan::tools {
namespace {

void WriteTo(DWORD which, const std::wstring& text) {
  const HANDLE stream = ::GetStdHandle(which);  // not owned: the process's own handle
  if (stream == nullptr || stream == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode = 0;
  DWORD written = 0;
  // GetConsoleMode succeeds only on a console handle, which selects the path.
  if (::GetConsoleMode(stream, &mode)) {
    (void)::WriteConsoleW(stream, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);  // nowhere to report
    return;
  }
  const std::string bytes = WideToCodePage(text, kCodePageUtf8);
  (void)::WriteFile(stream, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);  // nowhere to report
}

}  // namespace

void PrintOut(const std::wstring& text) { WriteTo(STD_OUTPUT_HANDLE, text); }
void PrintError(const std::wstring& text) { WriteTo(STD_ERROR_HANDLE, text); }

// Copies each char into one wchar_t, so only ASCII text keeps its meaning.
std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

}  // namespace trellan::tools
