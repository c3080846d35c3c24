#include "app/package_key.h"

#include <mutex>

#include "res/resource.h"

namespace trellan {

namespace {

std::mutex& KeyMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& OverrideKey() {
  static std::string pem;
  return pem;
}

}  // namespace

std::string PackagePublicKeyOf(HMODULE module) {
  const HRSRC info = ::FindResourceW(module, MAKEINTRESOURCEW(IDR_PACKAGE_KEY), RT_RCDATA);
  if (!info) return {};
  const HGLOBAL loaded = ::LoadResource(module, info);
  const DWORD size = ::SizeofResource(module, info);
  const auto* bytes = loaded ? static_cast<const char*>(::LockResource(loaded)) : nullptr;
  // Present but unreadable: not "no key", which would switch checking off.
  if (!bytes || size == 0) return std::string(1, '\0');
  return std::string(bytes, size);
}

std::string PackagePublicKey() {
  std::lock_guard lock(KeyMutex());
  if (!OverrideKey().empty()) return OverrideKey();
  return PackagePublicKeyOf(nullptr);
}

void SetPackagePublicKey(const std::string& pem) {
  std::lock_guard lock(KeyMutex());
  OverrideKey() = pem;
}

}  // namespace trellan
