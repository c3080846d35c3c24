#pragma once
// Following an HTTP redirect: which answers are followed, and where to.
// 301, 302, 303, 307 and 308 are followed for GET, at most kMaxRedirects in
// a row, to the same scheme or from http to https; never from https down to
// http (a redirect must not strip the transport's protection).
#include <string>
#include <string_view>

#include "net/url_parts.h"

namespace trellan {

inline constexpr int kMaxRedirects = 5;

bool IsRedirectStatus(int status);

enum class RedirectVerdict {
  kFollow,
  kNoLocation,   // the answer names no Location
  kBadLocation,  // the Location does not make a usable URL
  kDowngrade,    // from https to http
};

// Where the Location of an answer to `from` leads: an absolute URL, a
// scheme-relative one ("//host/path"), an absolute path ("/path") or a path
// relative to `from`'s folder. A fragment is dropped; a query is kept in
// `to.query` and asked for as the server wrote it. `to` and `toUrl` (the
// URL text for the log, see UrlTextForLog) are written only for kFollow.
RedirectVerdict ResolveRedirect(const UrlParts& from, std::string_view location, UrlParts& to, std::string& toUrl);

// For the log: "no Location", "to http from https"...
const wchar_t* RedirectVerdictText(RedirectVerdict verdict);

// The URL text of `parts` ("https://host:port/path?query").
std::string UrlText(const UrlParts& parts);

// The same for the install log, with a query written as "?..": the query of
// a signed address is an access token, and the log is no place for it.
std::string UrlTextForLog(const UrlParts& parts);

}  // namespace trellan
