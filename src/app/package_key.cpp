/*
 * Supplies the package key in force: a process-wide override, read and written under one mutex,
 * wins over the key resource of the running executable (module null).
 */
#include "app/package_key.h"

#include <mutex>

#include "res/resource.h"
#include "support/resource_bytes.h"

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
  const std::optional<std::string_view> bytes = ResourceBytes(module, RT_RCDATA, IDR_PACKAGE_KEY);
  if (!bytes) return {};
  // Present but unreadable: not "no key", which would switch checking off.
  if (bytes->empty()) return std::string(1, '\0');
  return std::string(*bytes);
}

std::string PackagePublicKey() {
  std::lock_guard lock(KeyMutex());
  // An empty override counts as unset, so SetPackagePublicKey with empty text goes back to the
  // resource's key.
  if (!OverrideKey().empty()) return OverrideKey();
  return PackagePublicKeyOf(nullptr);
}

void SetPackagePublicKey(const std::string& pem) {
  std::lock_guard lock(KeyMutex());
  OverrideKey() = pem;
}

}  // namespace trellan
