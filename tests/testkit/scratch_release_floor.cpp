/*
 * Points the release-floor reads and writes at a per-process scratch key under HKEY_LOCAL_MACHINE
 * for the object's lifetime, and restores the previous key on destruction. Both the constructor
 * and the destructor clear the scratch key in both registry views. Read and Write reach the value
 * directly in one chosen view, so a test can set up or inspect each view apart from the code under
 * test. The shared parent key is left in place.
 */
#include "testkit/scratch_release_floor.h"

#include "app/release_floor.h"
#include "support/unique_handle.h"

namespace trellan::testkit {
namespace {

constexpr wchar_t kScratchParent[] = L"SOFTWARE\\TrellanTests";

}  // namespace

ScratchReleaseFloor::ScratchReleaseFloor()
    : m_previous(ReleaseFloorKey()), m_name(L"Release-" + std::to_wstring(::GetCurrentProcessId())) {
  Remove();
  SetReleaseFloorKey({HKEY_LOCAL_MACHINE, std::wstring(kScratchParent) + L"\\" + m_name});
}

ScratchReleaseFloor::~ScratchReleaseFloor() {
  Remove();
  SetReleaseFloorKey(m_previous);
}

std::uint64_t ScratchReleaseFloor::Read(REGSAM view) const {
  std::uint64_t value = 0;
  DWORD size = sizeof(value);
  const std::wstring subkey = std::wstring(kScratchParent) + L"\\" + m_name;
  // RRF_RT_REG_QWORD accepts only a 64-bit value, so a missing key, a missing value or a value of
  // another type all give 0, the same as a stored 0.
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, subkey.c_str(), kHighestReleaseValue, RRF_RT_REG_QWORD | view, nullptr,
                     &value, &size) != ERROR_SUCCESS)
    return 0;
  return value;
}

bool ScratchReleaseFloor::Write(std::uint64_t release, REGSAM view) const {
  UniqueRegKey key;
  const std::wstring subkey = std::wstring(kScratchParent) + L"\\" + m_name;
  if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, key.put(),
                        nullptr) != ERROR_SUCCESS)
    return false;
  // Stored as REG_QWORD, the type Read requires, and only in the view given.
  return ::RegSetValueExW(key.get(), kHighestReleaseValue, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&release),
                          sizeof(release)) == ERROR_SUCCESS;
}

void ScratchReleaseFloor::Remove() const {
  for (const REGSAM view : {REGSAM{KEY_WOW64_64KEY}, REGSAM{KEY_WOW64_32KEY}}) {
    UniqueRegKey parent;
    // A view without the parent key has nothing to remove and is skipped.
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kScratchParent, 0, KEY_ALL_ACCESS | view, parent.put()) != ERROR_SUCCESS)
      continue;
    (void)::RegDeleteTreeW(parent.get(), m_name.c_str());  // absent already: nothing to remove
  }
}

}  // namespace trellan::testkit
