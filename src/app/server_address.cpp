#include "app/server_address.h"

#include <windows.h>

#include <cstring>
#include <mutex>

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
  if (!bytes || bytes->size() < sizeof(wchar_t)) return {};
  std::wstring url(bytes->size() / sizeof(wchar_t), L'\0');
  std::memcpy(url.data(), bytes->data(), url.size() * sizeof(wchar_t));
  url.resize(url.find(L'\0') == std::wstring::npos ? url.size() : url.find(L'\0'));
  return url;
}

}  // namespace

std::wstring ServerBaseUrl() {
  std::lock_guard lock(UrlMutex());
  if (!OverrideUrl().empty()) return OverrideUrl();
  std::wstring url = UrlFromResources();
  return url.empty() ? std::wstring(kDefaultServerBaseUrl) : url;
}

void SetServerBaseUrl(const std::wstring& url) {
  std::lock_guard lock(UrlMutex());
  OverrideUrl() = url;
}

}  // namespace trellan
