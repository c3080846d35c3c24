#pragma once
// The highest accepted release at a scratch key: while an object lives,
// app/release_floor.h reads and writes HKEY_LOCAL_MACHINE
// "SOFTWARE\TrellanTests\Release-<process id>" (in both registry views)
// instead of the installer's own key. The scratch key is removed in both
// views at the start and the end.
#include <windows.h>

#include <cstdint>
#include <string>

#include "app/system_ops.h"

namespace trellan::testkit {

class ScratchReleaseFloor {
 public:
  ScratchReleaseFloor();
  ~ScratchReleaseFloor();
  ScratchReleaseFloor(const ScratchReleaseFloor&) = delete;
  ScratchReleaseFloor& operator=(const ScratchReleaseFloor&) = delete;

  // The highestRelease value in `view` (KEY_WOW64_64KEY or KEY_WOW64_32KEY); 0 when absent.
  std::uint64_t Read(REGSAM view) const;
  // Writes highestRelease = `release` in `view` alone.
  [[nodiscard]] bool Write(std::uint64_t release, REGSAM view) const;
  void Remove() const;

 private:
  RegistryKeyPath m_previous;
  std::wstring m_name;
};

}  // namespace trellan::testkit
