#include "app/server_address.h"

#include <windows.h>

#include <mutex>

#include "app/server_address_default.h"
#include "res/resource.h"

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
  const HRSRC info = ::FindResourceW(nullptr, MAKEINTRESOURCEW(IDR_SERVER_URL), RT_RCDATA);
  if (!info) return {};
  const HGLOBAL loaded = ::LoadResource(nullptr, info);
  const DWORD size = ::SizeofResource(nullptr, info);
  const auto* text = loaded ? static_cast<const wchar_t*>(::LockResource(loaded)) : nullptr;
  if (!text || size < sizeof(wchar_t)) return {};
  std::wstring url(text, size / sizeof(wchar_t));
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
