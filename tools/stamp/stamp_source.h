#pragma once
// Where trellan-stamp takes the stamp from. A stamp file is read as UTF-8
// whatever the locale. On Windows the command line is UTF-16 and carries any
// stamp intact; under Wine it is decoded from the shell's bytes in the Unix
// locale, and a locale other than UTF-8 loses every character outside ASCII
// (it comes out as other ASCII, which nothing can repair), so a command-line
// stamp is then refused rather than written garbled.
#include <string>

namespace trellan::stamp {

struct StampSource {
  bool ok = false;
  std::wstring stamp;
  std::wstring problem;  // why not, for the user
  bool unreadable = false;  // the file could not be read at all
};

// The stamp in a UTF-8 file (a byte-order mark allowed): one line, its line
// end dropped; refused when the file is not UTF-8 or holds more lines.
StampSource StampFromFile(const std::wstring& path);

// Names the Unix locale when this process runs under Wine with one that is
// not UTF-8, so its command line cannot have carried non-ASCII text intact;
// empty otherwise. `environment` reads a variable (LC_ALL, LC_CTYPE, LANG).
std::wstring NonUtf8WineLocale(std::wstring (*environment)(const wchar_t* name) = nullptr);

}  // namespace trellan::stamp
