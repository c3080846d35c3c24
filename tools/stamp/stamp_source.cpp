/*
 * Supplies the stamp text from a file and detects a command line that could not carry non-ASCII
 * text. StampFromFile reads at most 64 KiB, drops a byte-order mark and trailing line ends, then
 * requires one line of strict UTF-8. NonUtf8WineLocale checks the locale variables only when
 * running under Wine.
 */
#include "stamp_source.h"

#include <windows.h>

#include <initializer_list>

#include "tool_files.h"

namespace trellan::stamp {
namespace {

constexpr size_t kStampFileLimit = 64 * 1024;

std::wstring ProcessVariable(const wchar_t* name) {
  wchar_t value[512] = {};
  // The call returns 0 when the variable is unset and the needed size when 512 units are too few;
  // both give an empty value.
  const DWORD length = ::GetEnvironmentVariableW(name, value, 512);
  return length > 0 && length < 512 ? std::wstring(value, length) : std::wstring();
}

bool RunsUnderWine() {
  // Only Wine's ntdll exports wine_get_version, so its presence decides.
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");  // always loaded; not owned
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool NamesUtf8(std::wstring locale) {
  // Lowercases ASCII only, so "UTF-8" and "en_US.utf8" both match.
  for (wchar_t& c : locale) c = (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
  return locale.find(L"utf-8") != std::wstring::npos || locale.find(L"utf8") != std::wstring::npos;
}

}  // namespace

StampSource StampFromFile(const std::wstring& path) {
  StampSource source;
  std::string bytes;
  if (!tools::ReadWholeFile(path, bytes, kStampFileLimit)) {
    source.problem = L"cannot read the stamp file " + path;
    source.unreadable = true;
    return source;
  }
  // Drops a leading UTF-8 byte-order mark.
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
  if (bytes.empty()) {
    source.problem = L"the stamp file " + path + L" is empty";
    return source;
  }
  // Line ends only at the end were stripped above, so any left mark a second line.
  if (bytes.find_first_of("\r\n") != std::string::npos) {
    source.problem = L"the stamp file " + path + L" holds more than one line";
    return source;
  }
  // Strict: invalid UTF-8 fails rather than becoming U+FFFD.
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                                           nullptr, 0);
  // MB_ERR_INVALID_CHARS makes any invalid sequence return 0 here.
  if (length <= 0) {
    source.problem = L"the stamp file " + path + L" is not UTF-8 text";
    return source;
  }
  source.stamp.resize(static_cast<size_t>(length));
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), source.stamp.data(),
                        length);
  source.ok = true;
  return source;
}

std::wstring NonUtf8WineLocale(std::wstring (*environment)(const wchar_t* name)) {
  if (!RunsUnderWine()) return {};
  auto read = environment ? environment : &ProcessVariable;
  // The C library's order: LC_ALL, then LC_CTYPE, then LANG; none is "C".
  for (const wchar_t* name : {L"LC_ALL", L"LC_CTYPE", L"LANG"}) {
    const std::wstring value = read(name);
    if (value.empty()) continue;
    return NamesUtf8(value) ? std::wstring() : std::wstring(name) + L"=" + value;
  }
  // All three unset means the C locale, which is not UTF-8.
  return L"no LANG (the C locale)";
}

}  // namespace trellan::stamp
