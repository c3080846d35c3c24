/*
 * Keeps the highest accepted release number as a REG_QWORD under a key that tests may replace, in
 * both the 64-bit and 32-bit registry views. Reading takes the larger of the two views. Writing
 * fills in each view that holds less, so the views move toward the highest value either has seen.
 */
#include "app/release_floor.h"

#include <windows.h>

#include <algorithm>

#include "support/unique_handle.h"

namespace trellan {
namespace {

CRegistryKeySetting& FloorKeySetting() {
  static CRegistryKeySetting setting({HKEY_LOCAL_MACHINE, kInstallerKeyPath});
  return setting;
}

constexpr REGSAM kViews[] = {KEY_WOW64_64KEY, KEY_WOW64_32KEY};

// Any failure (key absent, value absent, wrong type or size) reads as 0, the same as no record.
std::uint64_t ReadView(const RegistryKeyPath& location, REGSAM view) {
  UniqueRegKey key;
  if (::RegOpenKeyExW(location.root, location.subkey.c_str(), 0, KEY_QUERY_VALUE | view, key.put()) != ERROR_SUCCESS)
    return 0;
  std::uint64_t value = 0;
  DWORD type = 0;
  DWORD size = sizeof(value);
  if (::RegQueryValueExW(key.get(), kHighestReleaseValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_QWORD || size != sizeof(value))
    return 0;  // another type was not written by this program
  return value;
}

}  // namespace

RegistryKeyPath ReleaseFloorKey() { return FloorKeySetting().Get(); }

void SetReleaseFloorKey(const RegistryKeyPath& key) { FloorKeySetting().Set(key); }

std::uint64_t ReadHighestRelease() {
  const RegistryKeyPath location = ReleaseFloorKey();
  std::uint64_t highest = 0;
  for (const REGSAM view : kViews) highest = std::max(highest, ReadView(location, view));
  return highest;
}

bool RecordHighestRelease(std::uint64_t release) {
  const RegistryKeyPath location = ReleaseFloorKey();
  bool written = false;
  for (const REGSAM view : kViews) {
    // A view already at this release or above counts as written and is left alone, so a stored
    // value never goes down: with views holding 7 and 0 and release 5, only the second is written.
    if (ReadView(location, view) >= release) {
      written = true;
      continue;
    }
    UniqueRegKey key;
    if (::RegCreateKeyExW(location.root, location.subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_SET_VALUE | KEY_QUERY_VALUE | view, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
      continue;
    if (::RegSetValueExW(key.get(), kHighestReleaseValue, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&release),
                         sizeof(release)) == ERROR_SUCCESS)
      written = true;
  }
  return written;
}

}  // namespace trellan
