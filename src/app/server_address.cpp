/*
 * Resolves the distribution server list and checks server addresses. The text comes from a
 * process-wide override under one mutex, else the UTF-16 resource, else the compiled default. The
 * first entry is the base every URL is built on; the others are mirrors.
 */
#include "app/server_address.h"

#include <windows.h>

#include <cstring>
#include <mutex>
#include <string_view>

#include "app/server_address_default.h"
#include "res/resource.h"
#include "support/resource_bytes.h"

namespace trellan {
namespace {

std::mutex& UrlMutex() {
  static std::mutex mutex;
  return mutex;
}

std::wstring& OverrideUrl() {
  static std::wstring url;
  return url;
}

std::wstring UrlFromResources() {
  const std::optional<std::string_view> bytes = ResourceBytes(nullptr, RT_RCDATA, IDR_SERVER_URL);
  // Fewer bytes than one wchar_t give no text; an odd trailing byte is dropped by the division,
  // and anything from the first null on is cut off.
  if (!bytes || bytes->size() < sizeof(wchar_t)) return {};
  std::wstring url(bytes->size() / sizeof(wchar_t), L'\0');
  std::memcpy(url.data(), bytes->data(), url.size() * sizeof(wchar_t));
  url.resize(url.find(L'\0') == std::wstring::npos ? url.size() : url.find(L'\0'));
  return url;
}

std::vector<std::wstring> SplitServerList(const std::wstring& text) {
  std::vector<std::wstring> urls;
  size_t start = 0;
  for (;;) {
    // Each separator starts a new entry and blanks are not collapsed: "a  b" gives "a", "" and
    // "b", and empty text gives one empty entry, which keeps the list non-empty.
    const size_t end = text.find(kServerUrlSeparator, start);
    urls.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    if (end == std::wstring::npos) return urls;
    start = end + 1;
  }
}

std::wstring ServerListText() {
  std::lock_guard lock(UrlMutex());
  if (!OverrideUrl().empty()) return OverrideUrl();
  std::wstring url = UrlFromResources();
  return url.empty() ? std::wstring(kDefaultServerBaseUrl) : url;
}

}  // namespace

std::vector<std::wstring> ServerBaseUrls() { return SplitServerList(ServerListText()); }

std::wstring ServerBaseUrl() { return ServerBaseUrls().front(); }

std::vector<std::wstring> MirrorUrls(const std::wstring& url) {
  const std::vector<std::wstring> servers = ServerBaseUrls();
  std::vector<std::wstring> urls{url};
  const std::wstring& first = servers.front();
  if (first.empty() || url.compare(0, first.size(), first) != 0 || url.size() <= first.size() ||
      url[first.size()] != L'/')
    return urls;
  for (size_t i = 1; i < servers.size(); ++i) urls.push_back(servers[i] + url.substr(first.size()));
  return urls;
}

bool IsValidServerUrlList(const std::wstring& text) {
  for (const std::wstring& url : SplitServerList(text))
    if (!IsValidServerUrl(url)) return false;
  return true;
}

bool IsValidServerUrl(const std::wstring& url) {
  constexpr std::wstring_view kHttp = L"http://";
  constexpr std::wstring_view kHttps = L"https://";
  size_t schemeSize = 0;
  if (url.compare(0, kHttp.size(), kHttp) == 0) schemeSize = kHttp.size();
  else if (url.compare(0, kHttps.size(), kHttps) == 0) schemeSize = kHttps.size();
  else return false;
  const std::wstring_view authority = std::wstring_view(url).substr(schemeSize);
  // Everything after the scheme up to the first colon is the host, so a path, a trailing slash or
  // a query fails the character check of the host or of the port.
  const size_t colon = authority.find(L':');
  const std::wstring_view host = authority.substr(0, colon);
  auto isHostCharacter = [](wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'.' ||
           c == L'-' || c == L'_';
  };
  if (host.empty()) return false;
  for (wchar_t c : host) {
    if (!isHostCharacter(c)) return false;
  }
  if (colon == std::wstring_view::npos) return true;
  const std::wstring_view port = authority.substr(colon + 1);
  // At most five digits keep the number from overflowing before the range check; "0" and "65536"
  // are both refused.
  if (port.empty() || port.size() > 5) return false;
  unsigned number = 0;
  for (wchar_t c : port) {
    if (c < L'0' || c > L'9') return false;
    number = number * 10 + static_cast<unsigned>(c - L'0');
  }
  return number >= 1 && number <= 65535;
}

void SetServerBaseUrl(const std::wstring& url) {
  std::lock_guard lock(UrlMutex());
  OverrideUrl() = url;
}

}  // namespace trellan
