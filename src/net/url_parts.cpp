/*
 * Splits a download URL into host, port, path, file name and scheme for the HTTP client, and
 * rebuilds the request target and Host value from those parts. ParseUrl writes to a UrlParts only
 * after every check has passed, so a false return leaves the caller's parts untouched.
 * EffectivePort, RequestTarget and HostForHeader then read those fields when the connection and
 * request are made.
 */
#include "net/url_parts.h"

namespace trellan {
namespace {

// Compares the text before "//" with "https:" one character at a time, lowering ASCII capitals
// only, so "HTTPS:" matches and "https" without its colon does not.
bool IsHttpsScheme(std::string_view scheme) {
  constexpr std::string_view kHttps = "https:";
  if (scheme.size() != kHttps.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    const char c = scheme[i] >= 'A' && scheme[i] <= 'Z' ? static_cast<char>(scheme[i] - 'A' + 'a') : scheme[i];
    if (c != kHttps[i]) return false;
  }
  return true;
}

}  // namespace

unsigned EffectivePort(UrlScheme scheme, unsigned port) {
  if (port != 0) return port;
  return scheme == UrlScheme::kHttps ? kDefaultHttpsPort : kDefaultHttpPort;
}

bool ParseUrl(std::string_view url, UrlParts& parts) {
  const size_t slashes = url.find("//");
  if (slashes == std::string_view::npos) return false;
  const std::string_view rest = url.substr(slashes + 2);
  const size_t pathStart = rest.find('/');
  if (pathStart == std::string_view::npos) return false;

  const std::string_view authority = rest.substr(0, pathStart);
  std::string_view host;
  std::string_view afterHost;
  if (!authority.empty() && authority.front() == '[') {
    // An IPv6 literal: its colons are no port separator.
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    afterHost = authority.substr(close + 1);
    if (!afterHost.empty() && afterHost.front() != ':') return false;
  } else {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    afterHost = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  if (host.empty()) return false;
  unsigned port = 0;
  if (!afterHost.empty()) {
    const std::string_view portText = afterHost.substr(1);
    // Five digits at most keeps the sum from overflowing before the range test. An empty port text
    // leaves port 0, which means none.
    if (portText.size() > 5) return false;
    for (char c : portText) {
      if (c < '0' || c > '9') return false;
      port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (!portText.empty() && (port == 0 || port > 65535)) return false;
  }

  const std::string_view pathPart = rest.substr(pathStart);
  const std::string_view path = pathPart.substr(0, pathPart.find('?'));
  parts.host.assign(host);
  parts.port = port;
  parts.path.assign(path);
  // The path always starts with "/", so rfind always finds one and the +1 never wraps.
  parts.fileName.assign(path.substr(path.rfind('/') + 1));
  parts.query.clear();
  parts.scheme = IsHttpsScheme(url.substr(0, slashes)) ? UrlScheme::kHttps : UrlScheme::kHttp;
  return true;
}

std::string RequestTarget(const UrlParts& parts) { return parts.path + parts.query; }

// ParseUrl strips any port, so a colon left in the host can only come from an IPv6 literal.
std::string HostForHeader(const std::string& host) {
  return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

}  // namespace trellan
