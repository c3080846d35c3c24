/*
 * Reads a file's version resource through version.dll functions resolved from the system folder.
 * Create clears every value, loads the whole version block, collects the translation table and
 * passes its first entry to ReadStrings. ReadStrings loads the block again and fills the twelve
 * string values by querying each key under a language and code-page path. Each value is copied
 * with a bound, so a string without a terminator never reads past the block.
 */
#include "app/file_version_info.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "support/system_library.h"

namespace trellan {
namespace {

// version.dll is no KnownDLL: it is reached from the system folder only.
using GetFileVersionInfoSizeFn = DWORD WINAPI(LPCWSTR, LPDWORD);
using GetFileVersionInfoFn = BOOL WINAPI(LPCWSTR, DWORD, DWORD, LPVOID);
using VerQueryValueFn = BOOL WINAPI(LPCVOID, LPCWSTR, LPVOID*, PUINT);

// False when VerQueryValueW cannot be resolved or the sub-block is not in the block.
bool QueryValue(const std::vector<BYTE>& block, const wchar_t* subBlock, void** value, UINT* length) {
  auto* query = SystemFunction<VerQueryValueFn>(L"version.dll", "VerQueryValueW");
  return query && query(block.data(), subBlock, value, length);
}

// The whole version block of a file; empty when it cannot be loaded.
std::vector<BYTE> LoadVersionBlock(const std::wstring& path) {
  std::wstring file = path;
  // An empty path reads the running executable itself.
  if (file.empty()) {
    wchar_t own[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, own, MAX_PATH);
    file = own;
  }
  auto* sizeOf = SystemFunction<GetFileVersionInfoSizeFn>(L"version.dll", "GetFileVersionInfoSizeW");
  auto* read = SystemFunction<GetFileVersionInfoFn>(L"version.dll", "GetFileVersionInfoW");
  if (!sizeOf || !read) return {};
  DWORD ignored = 0;
  const DWORD size = sizeOf(file.c_str(), &ignored);
  // A size of 0 means the file has no version resource or cannot be read.
  if (size == 0) return {};
  std::vector<BYTE> block(size);
  if (!read(file.c_str(), 0, size, block.data())) return {};
  return block;
}

}  // namespace

const wchar_t* CFileVersionInfo::KeyName(Key key) {
  static const wchar_t* const names[kKeyCount] = {
      L"Comments",         L"CompanyName",     L"FileDescription", L"FileVersion",
      L"InternalName",     L"LegalCopyright",  L"LegalTrademarks", L"OriginalFilename",
      L"PrivateBuild",     L"ProductName",     L"ProductVersion",  L"SpecialBuild"};
  // The key must be below kKeyCount; the names follow the order of the Key enum.
  return names[key];
}

HRESULT CFileVersionInfo::Create(const std::wstring& path) {
  for (auto& value : m_values) value.clear();
  m_translations.clear();

  std::vector<BYTE> block = LoadVersionBlock(path);
  if (block.empty()) return E_OUTOFMEMORY;

  void* table = nullptr;
  UINT bytes = 0;
  if (!QueryValue(block, L"\\VarFileInfo\\Translation", &table, &bytes) || !table) return E_FAIL;
  const auto* words = static_cast<const WORD*>(table);
  // Each entry takes four bytes, a language WORD then a code-page WORD: words 0x0804 and 0x04B0
  // give 0x04B00804. A trailing remainder under four bytes is ignored.
  for (UINT i = 0; i < bytes / 4; ++i)
    m_translations.push_back(static_cast<Translation>(words[2 * i]) |
                            (static_cast<Translation>(words[2 * i + 1]) << 16));
  if (m_translations.empty()) return E_FAIL;
  return ReadStrings(path, m_translations.front());
}

HRESULT CFileVersionInfo::ReadStrings(const std::wstring& path, Translation translation) {
  std::vector<BYTE> block = LoadVersionBlock(path);
  if (block.empty()) return E_OUTOFMEMORY;

  // Example: 0x04B00804 splits into language 0x0804 and code page 0x04B0, which gives the query
  // \StringFileInfo\080404b0\Comments.
  const unsigned language = translation & 0xFFFF;
  const unsigned codePage = translation >> 16;
  for (size_t key = 0; key < kKeyCount; ++key) {
    m_values[key].clear();
    wchar_t query[256];
    std::swprintf(query, 256, L"\\StringFileInfo\\%04x%04x\\%ls", language, codePage,
                  KeyName(static_cast<Key>(key)));
    void* value = nullptr;
    UINT length = 0;
    if (!QueryValue(block, query, &value, &length) || !value) continue;
    // A value need not end with a terminator: it has `length` characters at
    // most, and never more than the block holds after it.
    const auto* text = static_cast<const wchar_t*>(value);
    const auto* blockEnd = reinterpret_cast<const wchar_t*>(block.data() + block.size());
    if (text >= blockEnd) continue;
    // Example: a reported length of 10 with only 6 characters left in the block gives a limit of
    // 6. wcsnlen then stops at the first terminator within that limit.
    const size_t limit = std::min<size_t>(length, static_cast<size_t>(blockEnd - text));
    m_values[key].assign(text, ::wcsnlen(text, limit));
  }
  return S_OK;
}

}  // namespace trellan
