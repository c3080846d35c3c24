#include "net/url_parts.h"

namespace trellan {

bool ParseUrl(std::string_view url, UrlParts& parts) {
  const size_t slashes = url.find("//");
  if (slashes == std::string_view::npos) return false;
  const std::string_view rest = url.substr(slashes + 2);
  const size_t pathStart = rest.find('/');
  if (pathStart == std::string_view::npos) return false;

  const std::string_view authority = rest.substr(0, pathStart);
  const size_t colon = authority.find(':');
  const std::string_view host = authority.substr(0, colon);
  if (host.empty()) return false;
  unsigned port = 0;
  if (colon != std::string_view::npos) {
    const std::string_view portText = authority.substr(colon + 1);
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
  parts.fileName.assign(path.substr(path.rfind('/') + 1));
  return true;
}

}  // namespace trellan
