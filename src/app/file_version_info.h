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

  const std::vector<Translation>& Translations() const { return translations_; }
  std::wstring GetValue(Key key) const { return values_[key]; }

  std::wstring GetComments() const { return values_[kComments]; }
  std::wstring GetCompanyName() const { return values_[kCompanyName]; }
  std::wstring GetFileDescription() const { return values_[kFileDescription]; }
  std::wstring GetFileVersion() const { return values_[kFileVersion]; }
  std::wstring GetInternalName() const { return values_[kInternalName]; }
  std::wstring GetLegalCopyright() const { return values_[kLegalCopyright]; }
  std::wstring GetLegalTrademarks() const { return values_[kLegalTrademarks]; }
  std::wstring GetOriginalFilename() const { return values_[kOriginalFilename]; }
  std::wstring GetPrivateBuild() const { return values_[kPrivateBuild]; }
  std::wstring GetProductName() const { return values_[kProductName]; }
  std::wstring GetProductVersion() const { return values_[kProductVersion]; }
  std::wstring GetSpecialBuild() const { return values_[kSpecialBuild]; }

 private:
  std::array<std::wstring, kKeyCount> values_;
  std::vector<Translation> translations_;
};

}  // namespace trellan
