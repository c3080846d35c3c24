#pragma once
// Reads the string values of a file's version resource under the first entry
// of its translation table. The product's stamp is the Comments value.
#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace trellan {

class CFileVersionInfo {
 public:
  // The twelve standard keys, in alphabetical order.
  enum Key : size_t {
    kComments, kCompanyName, kFileDescription, kFileVersion, kInternalName, kLegalCopyright,
    kLegalTrademarks, kOriginalFilename, kPrivateBuild, kProductName, kProductVersion, kSpecialBuild,
    kKeyCount
  };
  static const wchar_t* KeyName(Key key);

  // One translation: language in the low 16 bits, code page in the high 16 bits.
  using Translation = std::uint32_t;

  CFileVersionInfo() = default;
  virtual ~CFileVersionInfo() = default;

  // Reads the translation table and the strings of its first entry. An empty
  // path means the program's own executable. 0 on success; E_OUTOFMEMORY when
  // the version block cannot be loaded; E_FAIL when the table is missing or
  // empty. On failure every value is empty.
  [[nodiscard]] HRESULT Create(const std::wstring& path = {});

  // Reads the twelve values under `translation`; a missing key leaves its
  // value empty. 0, or E_OUTOFMEMORY when the version block cannot be loaded.
  [[nodiscard]] HRESULT ReadStrings(const std::wstring& path, Translation translation);

  const std::vector<Translation>& Translations() const { return m_translations; }
  std::wstring GetValue(Key key) const { return m_values[key]; }

  std::wstring GetComments() const { return m_values[kComments]; }
  std::wstring GetCompanyName() const { return m_values[kCompanyName]; }
  std::wstring GetFileDescription() const { return m_values[kFileDescription]; }
  std::wstring GetFileVersion() const { return m_values[kFileVersion]; }
  std::wstring GetInternalName() const { return m_values[kInternalName]; }
  std::wstring GetLegalCopyright() const { return m_values[kLegalCopyright]; }
  std::wstring GetLegalTrademarks() const { return m_values[kLegalTrademarks]; }
  std::wstring GetOriginalFilename() const { return m_values[kOriginalFilename]; }
  std::wstring GetPrivateBuild() const { return m_values[kPrivateBuild]; }
  std::wstring GetProductName() const { return m_values[kProductName]; }
  std::wstring GetProductVersion() const { return m_values[kProductVersion]; }
  std::wstring GetSpecialBuild() const { return m_values[kSpecialBuild]; }

 private:
  std::array<std::wstring, kKeyCount> m_values;
  std::vector<Translation> m_translations;
};

}  // namespace trellan
