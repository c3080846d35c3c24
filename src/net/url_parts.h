#pragma once
// Splitting a download URL into what the HTTP client needs. The URL is
// single-byte text in the system's ANSI code page and is sent as those bytes.
#include <string>
#include <string_view>

namespace trellan {

struct UrlParts {
  std::string host;      // without any port
  std::string path;      // from the first "/" after the host up to (not including) the first "?"
  std::string fileName;  // the text of path after its last "/"; empty when the path ends with "/"
  unsigned port = 0;     // the port the URL names; 0 when it names none (port 80 is used)
};

inline constexpr unsigned kDefaultHttpPort = 80;

// Fills `parts` and returns true; returns false and leaves `parts` unchanged
// when the URL has no "//", no "/" after the host, an empty host, or a port
// that is not a number from 1 to 65535. The scheme before "//" is not examined;
// a query ("?" on) is dropped; an empty port ("host:/") counts as none.
bool ParseUrl(std::string_view url, UrlParts& parts);

}  // namespace trellan
