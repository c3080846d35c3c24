/*
 * Finds the proxy, if any, that the current user's WinHTTP settings give for one URL, and says how
 * in `how` for the log. SystemProxyFor reads the settings; when auto-detection or a PAC script is
 * set, FromAutoProxy asks WinHTTP, and any answer it gets, a proxy or direct, is final. Only when
 * it gets none does the static proxy list apply, after the bypass list. The WinHTTP functions are
 * looked up at run time, and every string WinHTTP returns is freed through GlobalText.
 */
#include "net/system_proxy.h"

#include <windows.h>
#include <winhttp.h>

#include <vector>

#include "support/install_log.h"
#include "support/system_library.h"
#include "support/text_codec.h"

namespace trellan {
namespace {

using GetIeConfigFn = BOOL WINAPI(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG*);
using OpenFn = HINTERNET WINAPI(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD);
using GetProxyForUrlFn = BOOL WINAPI(HINTERNET, LPCWSTR, WINHTTP_AUTOPROXY_OPTIONS*, WINHTTP_PROXY_INFO*);
using CloseHandleFn = BOOL WINAPI(HINTERNET);

// A string WinHTTP allocated, freed with GlobalFree.
struct GlobalText {
  wchar_t* text = nullptr;
  ~GlobalText() {
    if (text) (void)::GlobalFree(text);  // nothing to do if it fails
  }
};

wchar_t Lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// ASCII letters compare without case; a '*' tries every length of text from none up, so
// "*.example.com" matches "a.b.example.com" but not "example.com", and an empty pattern matches
// only empty text.
bool WildcardMatch(std::wstring_view pattern, std::wstring_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == L'*') {
    for (size_t skip = 0; skip <= text.size(); ++skip)
      if (WildcardMatch(pattern.substr(1), text.substr(skip))) return true;
    return false;
  }
  return !text.empty() && Lower(pattern.front()) == Lower(text.front()) &&
         WildcardMatch(pattern.substr(1), text.substr(1));
}

// Splits on ';', space, tab, CR and LF; runs of separators give empty pieces, which are dropped,
// so "a; b" yields two entries.
std::vector<std::wstring_view> Entries(std::wstring_view list) {
  std::vector<std::wstring_view> entries;
  size_t start = 0;
  while (start < list.size()) {
    const size_t end = list.find_first_of(L"; \t\r\n", start);
    const std::wstring_view entry = list.substr(start, end == std::wstring_view::npos ? end : end - start);
    if (!entry.empty()) entries.push_back(entry);
    if (end == std::wstring_view::npos) break;
    start = end + 1;
  }
  return entries;
}

std::wstring_view WithoutScheme(std::wstring_view entry) {
  for (std::wstring_view scheme : {std::wstring_view(L"http://"), std::wstring_view(L"https://")}) {
    if (entry.size() >= scheme.size() && WildcardMatch(scheme, entry.substr(0, scheme.size())))
      return entry.substr(scheme.size());
  }
  return entry;
}

bool ParseEndpoint(std::wstring_view text, ProxyEndpoint& proxy) {
  text = WithoutScheme(text);
  while (!text.empty() && text.back() == L'/') text.remove_suffix(1);
  const std::string url = WideToCodePage(L"http://" + std::wstring(text) + L"/", AnsiCodePage());
  UrlParts parts;
  if (!ParseUrl(url, parts) || parts.path != "/") return false;
  proxy.host = parts.host;
  proxy.port = parts.port != 0 ? parts.port : kDefaultHttpPort;
  return true;
}

ProxyEndpoint FromAutoProxy(const std::wstring& url, const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& config,
                            UrlScheme scheme, std::wstring& how, bool& answered) {
  // Reset first, so that every early return lets the caller go on to the static settings.
  answered = false;
  auto* open = SystemFunction<OpenFn>(L"winhttp.dll", "WinHttpOpen");
  auto* getProxy = SystemFunction<GetProxyForUrlFn>(L"winhttp.dll", "WinHttpGetProxyForUrl");
  auto* close = SystemFunction<CloseHandleFn>(L"winhttp.dll", "WinHttpCloseHandle");
  if (!open || !getProxy || !close) return {};
  // Closes the session on every return below.
  struct Session {
    HINTERNET handle;
    CloseHandleFn* close;
    ~Session() {
      if (handle) (void)close(handle);  // nothing to do if it fails
    }
  } session{open(L"Trellan", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0), close};
  if (!session.handle) return {};
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (config.fAutoDetect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (config.lpszAutoConfigUrl) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = config.lpszAutoConfigUrl;
  }
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  if (!getProxy(session.handle, url.c_str(), &options, &info)) {
    how = L"the PAC script or auto-detection gave no answer, " + Win32ErrorText(::GetLastError());
    return {};
  }
  const GlobalText proxyList{info.lpszProxy};
  const GlobalText bypass{info.lpszProxyBypass};
  // From here the answer is final, even when it is direct or names no usable proxy for the scheme.
  answered = true;
  ProxyEndpoint proxy;
  if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && proxyList.text &&
      PickProxy(proxyList.text, scheme, proxy)) {
    how = config.lpszAutoConfigUrl ? L"from the PAC script" : L"from auto-detection";
    return proxy;
  }
  how = L"direct, by the PAC script or auto-detection";
  return {};
}

}  // namespace

bool PickProxy(std::wstring_view list, UrlScheme scheme, ProxyEndpoint& proxy) {
  const std::wstring_view wanted = scheme == UrlScheme::kHttps ? L"https=" : L"http=";
  bool found = false;
  for (std::wstring_view entry : Entries(list)) {
    const size_t equals = entry.find(L'=');
    if (equals == std::wstring_view::npos) {
      // An entry without '=' serves every scheme; the first one that parses is kept, and a
      // matching scheme entry later overrides it: "p:80;https=s:443" gives s:443 for https and
      // p:80 for http.
      if (!found) found = ParseEndpoint(entry, proxy);  // an entry for every scheme, unless a scheme's own comes
      continue;
    }
    // The key, '=' included, must equal the wanted one without case, so "http=" never matches
    // "https=".
    if (WildcardMatch(wanted, entry.substr(0, equals + 1)) && ParseEndpoint(entry.substr(equals + 1), proxy))
      return true;
  }
  return found;
}

bool ProxyBypassed(std::wstring_view bypassList, std::wstring_view host) {
  for (std::wstring_view entry : Entries(bypassList)) {
    if (WildcardMatch(L"<local>", entry)) {
      // "<local>" covers only names with no dot or colon, such as "intranet".
      if (host.find(L'.') == std::wstring_view::npos && host.find(L':') == std::wstring_view::npos) return true;
      continue;
    }
    // A scheme on the entry is stripped, and the rest is matched against the host alone.
    if (WildcardMatch(WithoutScheme(entry), host)) return true;
  }
  return false;
}

ProxyEndpoint SystemProxyFor(const std::wstring& url, std::wstring& how) {
  how = L"direct";
  UrlParts parts;
  if (!ParseUrl(WideToCodePage(url, AnsiCodePage()), parts)) return {};
  auto* getConfig = SystemFunction<GetIeConfigFn>(L"winhttp.dll", "WinHttpGetIEProxyConfigForCurrentUser");
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!getConfig || !getConfig(&config)) {
    how = L"direct: the system's proxy settings cannot be read";
    return {};
  }
  const GlobalText autoConfig{config.lpszAutoConfigUrl};
  const GlobalText proxyList{config.lpszProxy};
  const GlobalText bypass{config.lpszProxyBypass};
  // The static list is read only when auto-detection or the PAC script gave no answer.
  if (config.fAutoDetect || config.lpszAutoConfigUrl) {
    bool answered = false;
    ProxyEndpoint proxy = FromAutoProxy(url, config, parts.scheme, how, answered);
    if (answered) return proxy;
  }
  // Direct, and `how` keeps any failure text from the PAC step.
  if (!proxyList.text) return {};
  const std::wstring host = CodePageToWide(parts.host, AnsiCodePage());
  if (bypass.text && ProxyBypassed(bypass.text, host)) {
    how = L"direct: the host is on the proxy bypass list";
    return {};
  }
  ProxyEndpoint proxy;
  // Direct when no entry fits the scheme, keeping the earlier `how`.
  if (!PickProxy(proxyList.text, parts.scheme, proxy)) return {};
  how = L"the system's proxy setting";
  return proxy;
}

}  // namespace trellan
