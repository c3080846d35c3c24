/*
 * Redirects where the app looks for its registered install path to a per-process key under
 * HKEY_LOCAL_MACHINE for the object's lifetime. The constructor saves the current location, clears
 * any scratch key left under the same process id and points SetInstallPathKey at the new one; the
 * destructor clears it again, tries to delete the shared parent and restores the saved location.
 */
#include "testkit/scratch_install_key.h"

#include "support/unique_handle.h"

namespace trellan::testkit {
namespace {

constexpr wchar_t kScratchParent[] = L"SOFTWARE\\TrellanTests";

}  // namespace

ScratchInstallKey::ScratchInstallKey()
    : m_previous(InstallPathKey()),
      m_subkey(std::wstring(kScratchParent) + L"\\Install-" + std::to_wstring(::GetCurrentProcessId())) {
  Remove();
  SetInstallPathKey({HKEY_LOCAL_MACHINE, m_subkey});
}

ScratchInstallKey::~ScratchInstallKey() {
  Remove();
  // This runs after Remove, because RegDeleteKeyExW deletes only a key that has no subkeys.
  for (const REGSAM view : {REGSAM{KEY_WOW64_64KEY}, REGSAM{KEY_WOW64_32KEY}})
    (void)::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kScratchParent, view, 0);  // fails while another program uses it
  SetInstallPathKey(m_previous);
}

bool ScratchInstallKey::Write(const std::wstring& value, REGSAM view) const {
  UniqueRegKey key;
  if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, m_subkey.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, key.put(),
                        nullptr) != ERROR_SUCCESS)
    return false;
  // The byte count includes the terminating null: a 4-character path writes 10 bytes.
  return ::RegSetValueExW(key.get(), kInstallPathValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

void ScratchInstallKey::Remove() const {
  for (const REGSAM view : {REGSAM{KEY_WOW64_64KEY}, REGSAM{KEY_WOW64_32KEY}}) {
    UniqueRegKey parent;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kScratchParent, 0, KEY_ALL_ACCESS | view, parent.put()) != ERROR_SUCCESS)
      continue;
    const std::wstring name = L"Install-" + std::to_wstring(::GetCurrentProcessId());
    (void)::RegDeleteTreeW(parent.get(), name.c_str());  // absent already: nothing to remove
  }
}

}  // namespace trellan::testkit
