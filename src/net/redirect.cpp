/*
 * Turns a redirect answer's Location into the next request's UrlParts and a URL text fit for the
 * log. ResolveRedirect cuts any fragment, refuses blanks and control characters, builds an
 * absolute URL from the Location's form, parses it with ParseUrl, puts back the server's query and
 * refuses a step from https to http.
 */
#include "net/redirect.h"

namespace trellan {
namespace {

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

bool HasControlOrBlank(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return true;
  return false;
}

}  // namespace

bool IsRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string UrlText(const UrlParts& parts) {
  std::string text = parts.scheme == UrlScheme::kHttps ? "https://" : "http://";
  text.append(HostForHeader(parts.host));
  // A port of 0 means none was given, so none is written.
  if (parts.port != 0) text.append(":").append(std::to_string(parts.port));
  text.append(parts.path);
  text.append(parts.query);
  return text;
}

std::string UrlTextForLog(const UrlParts& parts) {
  UrlParts shown = parts;
  if (!shown.query.empty()) shown.query = "?..";
  return UrlText(shown);
}

RedirectVerdict ResolveRedirect(const UrlParts& from, std::string_view location, UrlParts& to, std::string& toUrl) {
  // With no '#', find gives npos and substr keeps the whole text.
  location = location.substr(0, location.find('#'));
  if (location.empty()) return RedirectVerdict::kNoLocation;
  // Blanks and control characters would reach the request line.
  if (HasControlOrBlank(location)) return RedirectVerdict::kBadLocation;

  std::string absolute;
  if (StartsWithIgnoringCase(location, "http://") || StartsWithIgnoringCase(location, "https://")) {
    absolute.assign(location);
  } else if (location.find("://") != std::string_view::npos) {
    return RedirectVerdict::kBadLocation;  // another scheme
  } else if (location.substr(0, 2) == "//") {
    absolute.assign(from.scheme == UrlScheme::kHttps ? "https:" : "http:");
    absolute.append(location);
  } else {
    UrlParts base = from;
    base.query.clear();  // the Location names its own
    if (location.front() == '/') {
      base.path.assign(location);
    } else {
      // rfind gives npos when the path has no '/', and npos + 1 wraps to 0, leaving an empty base;
      // from "/dl/app.exe", "v2/app.exe" becomes "/dl/v2/app.exe".
      base.path.assign(from.path, 0, from.path.rfind('/') + 1);
      base.path.append(location);
    }
    absolute = UrlText(base);
  }
  UrlParts parsed;
  if (!ParseUrl(absolute, parsed)) return RedirectVerdict::kBadLocation;
  // ParseUrl drops a query; the one the server named is asked for as it stands.
  const size_t query = location.find('?');
  // For "/f?a=b" the query becomes "?a=b", '?' included.
  if (query != std::string_view::npos) parsed.query.assign(location.substr(query));
  if (from.scheme == UrlScheme::kHttps && parsed.scheme == UrlScheme::kHttp) return RedirectVerdict::kDowngrade;
  to = parsed;
  toUrl = UrlTextForLog(parsed);
  return RedirectVerdict::kFollow;
}

const wchar_t* RedirectVerdictText(RedirectVerdict verdict) {
  switch (verdict) {
    case RedirectVerdict::kFollow: return L"followed";
    case RedirectVerdict::kNoLocation: return L"the answer names no Location";
    case RedirectVerdict::kBadLocation: return L"the Location is not a usable http or https URL";
    case RedirectVerdict::kDowngrade: return L"it leads from https to plain http";
  }
  return L"";
}

}  // namespace trellan
