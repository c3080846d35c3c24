/*
 * Reads and rewrites resources of a Windows executable and tests it for an Authenticode signature.
 * Reading goes through LoadAsData, which maps the file as data and never runs its code; writing
 * goes through the BeginUpdateResource family on the file itself. The module must be unloaded
 * before the file is rewritten, which is why RemoveResource copies every resource out first.
 * HasAuthenticodeSignature reads only the file's first 4 KiB and walks the PE headers by hand.
 */
#include "pe_resources.h"

namespace trellan::stamp {
namespace {

template <typename Integer>
Integer ReadLittleEndian(const std::vector<std::uint8_t>& bytes, size_t offset) {
  Integer value = 0;
  // No bounds check: callers make sure offset plus the integer's size is within `bytes`; e.g.
  // bytes 4D 5A at offset 0 read as a 16-bit value give 0x5A4D.
  for (size_t i = 0; i < sizeof(Integer); ++i) value |= static_cast<Integer>(bytes[offset + i]) << (8 * i);
  return value;
}

// A resource type or name: a number, or text.
struct ResourceKey {
  bool isNumber = true;
  WORD number = 0;
  std::wstring text;
  // Text keys are copied, so a key outlives the buffer that the resource enumeration passed in.
  static ResourceKey Of(LPCWSTR key) {
    ResourceKey result;
    if (IS_INTRESOURCE(key)) {
      result.number = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(key));
    } else {
      result.isNumber = false;
      result.text = key;
    }
    return result;
  }
  // The pointer stays valid only while this key exists and its text is unchanged.
  LPCWSTR Pointer() const { return isNumber ? MAKEINTRESOURCEW(number) : text.c_str(); }
};

struct StoredResource {
  ResourceKey type;
  ResourceKey name;
  WORD language = 0;
  std::vector<std::uint8_t> bytes;
};

// Every resource of a module loaded as data, with its bytes.
std::vector<StoredResource> AllResources(HMODULE module) {
  // Passed through every level of the nested enumeration as the LONG_PTR parameter, so the
  // innermost callback can append to `found`.
  struct Walk {
    HMODULE module;
    std::vector<StoredResource> found;
  } walk{module, {}};
  ::EnumResourceTypesW(
      module,
      [](HMODULE m, LPWSTR type, LONG_PTR w) -> BOOL {
        ::EnumResourceNamesW(
            m, type,
            [](HMODULE m2, LPCWSTR type2, LPWSTR name, LONG_PTR w2) -> BOOL {
              ::EnumResourceLanguagesW(
                  m2, type2, name,
                  [](HMODULE m3, LPCWSTR type3, LPCWSTR name3, WORD language, LONG_PTR w3) -> BOOL {
                    auto& into = *reinterpret_cast<Walk*>(w3);
                    const HRSRC info = ::FindResourceExW(m3, type3, name3, language);
                    const HGLOBAL loaded = info ? ::LoadResource(m3, info) : nullptr;
                    const auto* data = loaded ? static_cast<const std::uint8_t*>(::LockResource(loaded)) : nullptr;
                    StoredResource stored{ResourceKey::Of(type3), ResourceKey::Of(name3), language, {}};
                    // A resource that cannot be found or loaded is still recorded, with empty
                    // bytes.
                    if (data) stored.bytes.assign(data, data + ::SizeofResource(m3, info));
                    into.found.push_back(std::move(stored));
                    return TRUE;
                  },
                  w2);
              return TRUE;
            },
            w);
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&walk));
  return std::move(walk.found);
}

}  // namespace

// UniqueLibrary frees the module, so any pointer obtained through LockResource is valid only while
// it is held.
UniqueLibrary LoadAsData(const std::wstring& file) {
  return UniqueLibrary(
      ::LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
}

std::optional<std::uint16_t> ResourceLanguage(HMODULE module, const wchar_t* type, int id) {
  std::optional<std::uint16_t> found;
  ::EnumResourceLanguagesW(
      module, type, MAKEINTRESOURCEW(id),
      [](HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) -> BOOL {
        *reinterpret_cast<std::optional<std::uint16_t>*>(param) = language;
        // Returning FALSE stops the enumeration after the first language, so a resource present in
        // several languages yields only the first one reported.
        return FALSE;  // the first one is enough
      },
      reinterpret_cast<LONG_PTR>(&found));
  return found;
}

bool HasAuthenticodeSignature(const std::wstring& file) {
  // DOS header (e_lfanew at 0x3C), "PE\0\0", the 20-byte file header, then
  // the optional header: PE32 (0x10B) or PE32+ (0x20B), whose data
  // directories start at offset 96 or 112; the security directory is entry 4.
  constexpr size_t kHeadBytes = 4096;
  constexpr size_t kSecurityDirectory = 4;
  UniqueFile handle(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  std::vector<std::uint8_t> head(kHeadBytes);
  DWORD got = 0;
  if (!handle || !::ReadFile(handle.get(), head.data(), kHeadBytes, &got, nullptr)) return false;
  head.resize(got);
  // 0x40 bytes are needed to read e_lfanew at 0x3C.
  if (head.size() < 0x40 || head[0] != 'M' || head[1] != 'Z') return false;
  const size_t pe = ReadLittleEndian<std::uint32_t>(head, 0x3C);
  // The optional header starts 24 bytes after the "PE\0\0" signature: 4 bytes of signature plus
  // the 20-byte file header.
  const size_t optional = pe + 24;
  if (optional + 2 > head.size() || ReadLittleEndian<std::uint32_t>(head, pe) != 0x00004550) return false;
  const std::uint16_t magic = ReadLittleEndian<std::uint16_t>(head, optional);
  if (magic != 0x10B && magic != 0x20B) return false;
  // NumberOfRvaAndSizes sits just before the directories; e.g. a PE32+ header at 0x80 puts the
  // optional header at 0x98, the count at 0x104, the directories at 0x108 and the security entry
  // at 0x128.
  const size_t countAt = optional + (magic == 0x10B ? 92 : 108);
  const size_t directories = countAt + 4;
  const size_t securityAt = directories + kSecurityDirectory * 8;
  if (securityAt + 8 > head.size()) return false;
  // Entry 4 exists only when the count exceeds 4.
  if (ReadLittleEndian<std::uint32_t>(head, countAt) <= kSecurityDirectory) return false;
  // Only the size of the security directory entry is tested; the signature itself is not read.
  return ReadLittleEndian<std::uint32_t>(head, securityAt + 4) != 0;
}

bool ReadVersionResource(const std::wstring& file, std::vector<std::uint8_t>& bytes, std::uint16_t& language) {
  UniqueLibrary module = LoadAsData(file);
  if (!module) return false;
  // The version resource is read in the first language reported, which is returned so a rewrite
  // can keep it.
  const std::optional<std::uint16_t> found = ResourceLanguage(module.get(), RT_VERSION, kVersionResourceId);
  if (!found) return false;
  const HRSRC info = ::FindResourceExW(module.get(), RT_VERSION, MAKEINTRESOURCEW(kVersionResourceId), *found);
  const HGLOBAL loaded = info ? ::LoadResource(module.get(), info) : nullptr;
  const auto* data = loaded ? static_cast<const std::uint8_t*>(::LockResource(loaded)) : nullptr;
  if (!data) return false;
  bytes.assign(data, data + ::SizeofResource(module.get(), info));
  language = *found;
  return true;
}

bool WriteResource(const std::wstring& file, const wchar_t* type, int id, std::uint16_t language,
                   const std::vector<std::uint8_t>& bytes) {
  // FALSE keeps the existing resources, so only this one entry is added or replaced.
  HANDLE update = ::BeginUpdateResourceW(file.c_str(), FALSE);
  if (!update) return false;
  const bool written = ::UpdateResourceW(update, type, MAKEINTRESOURCEW(id), language,
                                         const_cast<std::uint8_t*>(bytes.data()), static_cast<DWORD>(bytes.size()));
  // EndUpdateResource both commits and releases the update handle.
  return ::EndUpdateResourceW(update, written ? FALSE : TRUE) && written;
}

bool RemoveResource(const std::wstring& file, const wchar_t* type, int id) {
  std::vector<StoredResource> resources;
  {
    UniqueLibrary module = LoadAsData(file);
    if (!module) return false;
    resources = AllResources(module.get());
  }  // unloaded: the file is about to be rewritten
  // TRUE starts from an empty resource table, so every resource except the removed one is written
  // back from the copies.
  HANDLE update = ::BeginUpdateResourceW(file.c_str(), TRUE);
  if (!update) return false;
  bool ok = true;
  const ResourceKey removedType = ResourceKey::Of(type);
  for (StoredResource& resource : resources) {
    // Only a numeric type and numeric name equal to the given pair are dropped, in every language;
    // a resource with a text type or name is always written back.
    const bool removed = resource.type.isNumber && removedType.isNumber && resource.type.number == removedType.number &&
                         resource.name.isNumber && resource.name.number == id;
    if (removed) continue;
    ok = ok && ::UpdateResourceW(update, resource.type.Pointer(), resource.name.Pointer(), resource.language,
                                 resource.bytes.data(), static_cast<DWORD>(resource.bytes.size()));
  }
  // EndUpdateResource both commits and releases the update handle.
  return ::EndUpdateResourceW(update, ok ? FALSE : TRUE) && ok;
}

}  // namespace trellan::stamp
