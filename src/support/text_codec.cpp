/*
 * Converts between wide strings and byte strings in a given code page. Code pages 1200 and 1201
 * are handled by byte shuffling in the two local helpers; every other code page goes through
 * WideCharToMultiByte or MultiByteToWideChar. An empty input, an input longer than INT_MAX, or any
 * failed call gives an empty result.
 */
#include "support/text_codec.h"

#include <windows.h>

#include <climits>

namespace trellan {
namespace {

// Each 16-bit unit becomes two bytes, low byte first unless swapPairs; L'A' (0x0041) gives 41 00,
// or 00 41 when swapped.
std::string Utf16Bytes(std::wstring_view text, bool swapPairs) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (wchar_t unit : text) {
    const char low = static_cast<char>(unit & 0xFF);
    const char high = static_cast<char>((unit >> 8) & 0xFF);
    if (swapPairs) {
      bytes.push_back(high);
      bytes.push_back(low);
    } else {
      bytes.push_back(low);
      bytes.push_back(high);
    }
  }
  return bytes;
}

// The reverse of Utf16Bytes: the bytes 41 00 read as 0x0041 unswapped and as 0x4100 swapped.
std::wstring Utf16Units(std::string_view bytes, bool swapPairs) {
  std::wstring text;
  text.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {  // an odd last byte is dropped
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    const unsigned unit = swapPairs ? (first << 8) | second : (second << 8) | first;
    text.push_back(static_cast<wchar_t>(unit));
  }
  return text;
}

}  // namespace

std::string WideToCodePage(std::wstring_view text, unsigned codePage) {
  // The INT_MAX bound exists because the system calls take the length as an int.
  if (text.empty() || text.size() > INT_MAX) return {};
  if (codePage == kCodePageUtf16LE) return Utf16Bytes(text, false);
  if (codePage == kCodePageUtf16BE) return Utf16Bytes(text, true);
  const int length = static_cast<int>(text.size());
  // The first call, with no buffer, only asks for the size; the second fills a string of exactly
  // that size, and any other count counts as failure.
  const int needed = ::WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string bytes(static_cast<size_t>(needed), '\0');
  if (::WideCharToMultiByte(codePage, 0, text.data(), length, bytes.data(), needed, nullptr, nullptr) != needed)
    return {};
  return bytes;
}

std::wstring CodePageToWide(std::string_view bytes, unsigned codePage) {
  if (bytes.empty() || bytes.size() > INT_MAX) return {};
  if (codePage == kCodePageUtf16LE) return Utf16Units(bytes, false);
  if (codePage == kCodePageUtf16BE) return Utf16Units(bytes, true);
  const int length = static_cast<int>(bytes.size());
  const int needed = ::MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
  if (needed <= 0) return {};
  std::wstring text(static_cast<size_t>(needed), L'\0');
  if (::MultiByteToWideChar(codePage, 0, bytes.data(), length, text.data(), needed) != needed) return {};
  return text;
}

unsigned AnsiCodePage() { return ::GetACP(); }

}  // namespace trellan
