#pragma once
// The proxy the user's system is set to, per URL, as WinHTTP reads it: the
// user's Internet settings (WinHttpGetIEProxyConfigForCurrentUser), a PAC
// script or auto-detection (WinHttpGetProxyForUrl), and the bypass list.
// winhttp.dll is loaded from the system folder.
#include <string>
#include <string_view>

#include "net/url_parts.h"

namespace trellan {

// Where a connection goes: straight to the server (host empty) or to a proxy.
struct ProxyEndpoint {
  std::string host;  // ANSI code page text, an IPv6 literal without brackets
  unsigned port = 0;
  bool direct() const { return host.empty(); }
};

// The proxy for `url`; direct when the system names none, bypasses it for
// this host, or cannot say. `how` tells the log where the answer came from.
ProxyEndpoint SystemProxyFor(const std::wstring& url, std::wstring& how);

// The entry of a proxy list ("host:port", "http=host:port;https=host:port",
// several separated by ";" or blanks, each may start with "http://") that
// serves `scheme`: the one for that scheme, else the first without one. False
// when none does.
bool PickProxy(std::wstring_view list, UrlScheme scheme, ProxyEndpoint& proxy);

// Whether `host` is on a bypass list: entries separated by ";" or blanks,
// "*" matching any run of characters, letter case ignored, an optional
// "http://" or "https://" before an entry ignored; "<local>" matches a host
// without a dot.
bool ProxyBypassed(std::wstring_view bypassList, std::wstring_view host);

}  // namespace trellan
