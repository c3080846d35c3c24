#pragma once
// The highest release number of a signed release manifest this machine has
// accepted, kept under the installer's own key in HKEY_LOCAL_MACHINE so that
// an older release, once replaced, is never accepted again (a replay of a
// release with a known hole). A 32-bit and a 64-bit installer share it: the
// value is written in both registry views and read as the larger of the two,
// as the registered install path is looked for in both.
#include <cstdint>

#include "app/system_ops.h"

namespace trellan {

inline constexpr wchar_t kInstallerKeyPath[] = L"SOFTWARE\\Kavomi\\TrellanSetup";
inline constexpr wchar_t kHighestReleaseValue[] = L"highestRelease";

// Where the value lives: HKEY_LOCAL_MACHINE kInstallerKeyPath unless replaced.
RegistryKeyPath ReleaseFloorKey();
// Replaces that key for this process (tests use a scratch key).
void SetReleaseFloorKey(const RegistryKeyPath& key);

// The highest release recorded in either view; 0 when none is (or neither
// can be read: a machine that never installed accepts any release).
std::uint64_t ReadHighestRelease();

// Records `release` in both views where it is higher than what the view
// holds. False when no view could be written.
[[nodiscard]] bool RecordHighestRelease(std::uint64_t release);

}  // namespace trellan
