#pragma once
// Splitting a download URL into what the HTTP client needs. The URL is
// single-byte text in the system's ANSI code page and is sent as those bytes.
#include <string>
#include <string_view>

namespace trellan {

// How the connection to a server is made.
enum class UrlScheme {
  kHttp,   // plain TCP
  kHttps,  // TLS over TCP (net/tls_channel.h)
};

struct UrlParts {
  std::string host;      // without any port; an IPv6 literal without its brackets
  std::string path;      // from the first "/" after the host up to (not including) the first "?"
  std::string fileName;  // the text of path after its last "/"; empty when the path ends with "/"
  unsigned port = 0;     // the port the URL names; 0 when it names none (the scheme's port is used)
  UrlScheme scheme = UrlScheme::kHttp;
  // "?" and what follows it, sent after the path. Only a redirect's Location
  // brings one (net/redirect.h): a signed CDN address needs it, while the
  // installer's own URLs are sent without theirs.
  std::string query;
};

inline constexpr unsigned kDefaultHttpPort = 80;
inline constexpr unsigned kDefaultHttpsPort = 443;

// The port a connection for `scheme` uses when the URL names none (`port` 0).
unsigned EffectivePort(UrlScheme scheme, unsigned port);

// Fills `parts` and returns true; returns false and leaves `parts` unchanged
// when the URL has no "//", no "/" after the host, an empty host, an
// unclosed "[" of an IPv6 literal, or a port that is not a number from 1 to
// 65535. The scheme "https" (any letter case) asks for TLS; any other text
// before "//" is taken as plain HTTP. A query ("?" on) is dropped (`query`
// is left empty); an empty
// port ("host:/") counts as none.
bool ParseUrl(std::string_view url, UrlParts& parts);

// What the request line asks for: the path and any query.
std::string RequestTarget(const UrlParts& parts);

// The host as the "Host" line and a URL write it: an IPv6 literal in brackets.
std::string HostForHeader(const std::string& host);

}  // namespace trellan
