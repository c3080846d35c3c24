#pragma once
// Every conversion between wide text and single-byte text goes through these
// two functions. Code page 1200 means raw UTF-16 little-endian bytes, 1201 the
// same with each byte pair swapped; any other value is the system conversion
// in that code page. An empty input or a failed conversion gives an empty result.
#include <string>
#include <string_view>

namespace trellan {

inline constexpr unsigned kCodePageUtf8 = 65001;
inline constexpr unsigned kCodePageUtf16LE = 1200;
inline constexpr unsigned kCodePageUtf16BE = 1201;

std::string WideToCodePage(std::wstring_view text, unsigned codePage);
std::wstring CodePageToWide(std::string_view bytes, unsigned codePage);

// The system's ANSI code page (GetACP).
unsigned AnsiCodePage();

}  // namespace trellan
