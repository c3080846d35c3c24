#include "stamp_copy.h"

#include <windows.h>

#include <cstring>

#include "app/package_key.h"
#include "app/server_address.h"
#include "app/stamp.h"
#include "res/resource.h"
#include "support/package_signature.h"
#include "support/resource_bytes.h"
#include "support/unique_handle.h"
#include "tool_files.h"
#include "tool_output.h"
#include "version_block.h"

namespace trellan::stamp {
namespace {

constexpr int kVersionResourceId = 1;

// The first language under which `type`/`id` exists in a loaded module.
std::optional<std::uint16_t> ResourceLanguage(HMODULE module, const wchar_t* type, int id) {
  std::optional<std::uint16_t> found;
  ::EnumResourceLanguagesW(
      module, type, MAKEINTRESOURCEW(id),
      [](HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) -> BOOL {
        *reinterpret_cast<std::optional<std::uint16_t>*>(param) = language;
        return FALSE;  // the first one is enough
      },
      reinterpret_cast<LONG_PTR>(&found));
  return found;
}

UniqueLibrary LoadAsData(const std::wstring& file) {
  return UniqueLibrary(
      ::LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
}

std::vector<std::uint8_t> UrlResourceBytes(const std::wstring& url) {
  std::vector<std::uint8_t> bytes;
  for (wchar_t unit : url + L'\0') {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
  }
  return bytes;
}

// A resource type or name: a number, or text.
struct ResourceKey {
  bool isNumber = true;
  WORD number = 0;
  std::wstring text;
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

// Removes resource `id` of `type` (every language) by writing the file's
// resources anew without it: UpdateResource's own removal (no data) is not
// honoured everywhere.
bool RemoveResource(const std::wstring& file, const wchar_t* type, int id) {
  std::vector<StoredResource> resources;
  {
    UniqueLibrary module = LoadAsData(file);
    if (!module) return false;
    resources = AllResources(module.get());
  }  // unloaded: the file is about to be rewritten
  HANDLE update = ::BeginUpdateResourceW(file.c_str(), TRUE);
  if (!update) return false;
  bool ok = true;
  const ResourceKey removedType = ResourceKey::Of(type);
  for (StoredResource& resource : resources) {
    const bool removed = resource.type.isNumber && removedType.isNumber && resource.type.number == removedType.number &&
                         resource.name.isNumber && resource.name.number == id;
    if (removed) continue;
    ok = ok && ::UpdateResourceW(update, resource.type.Pointer(), resource.name.Pointer(), resource.language,
                                 resource.bytes.data(), static_cast<DWORD>(resource.bytes.size()));
  }
  // EndUpdateResource both commits and releases the update handle.
  return ::EndUpdateResourceW(update, ok ? FALSE : TRUE) && ok;
}

StampResult Fail(StampOutcome outcome, const std::wstring& message) { return {false, message, outcome, {}}; }

// Reads a whole small file; false when it cannot be read or exceeds `limit`.
bool ReadSmallFile(const std::wstring& path, size_t limit, std::string& bytes) {
  UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!file || !::GetFileSizeEx(file.get(), &size) || size.QuadPart > static_cast<LONGLONG>(limit)) return false;
  bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
  DWORD got = 0;
  return bytes.empty() || (::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) &&
                           got == bytes.size());
}

template <typename Integer>
Integer ReadLittleEndian(const std::vector<std::uint8_t>& bytes, size_t offset) {
  Integer value = 0;
  for (size_t i = 0; i < sizeof(Integer); ++i) value |= static_cast<Integer>(bytes[offset + i]) << (8 * i);
  return value;
}

}  // namespace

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
  if (head.size() < 0x40 || head[0] != 'M' || head[1] != 'Z') return false;
  const size_t pe = ReadLittleEndian<std::uint32_t>(head, 0x3C);
  const size_t optional = pe + 24;
  if (optional + 2 > head.size() || ReadLittleEndian<std::uint32_t>(head, pe) != 0x00004550) return false;
  const std::uint16_t magic = ReadLittleEndian<std::uint16_t>(head, optional);
  if (magic != 0x10B && magic != 0x20B) return false;
  const size_t countAt = optional + (magic == 0x10B ? 92 : 108);
  const size_t directories = countAt + 4;
  const size_t securityAt = directories + kSecurityDirectory * 8;
  if (securityAt + 8 > head.size()) return false;
  if (ReadLittleEndian<std::uint32_t>(head, countAt) <= kSecurityDirectory) return false;
  return ReadLittleEndian<std::uint32_t>(head, securityAt + 4) != 0;
}

bool ReadVersionResource(const std::wstring& file, std::vector<std::uint8_t>& bytes, std::uint16_t& language) {
  UniqueLibrary module = LoadAsData(file);
  if (!module) return false;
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
  HANDLE update = ::BeginUpdateResourceW(file.c_str(), FALSE);
  if (!update) return false;
  const bool written = ::UpdateResourceW(update, type, MAKEINTRESOURCEW(id), language,
                                         const_cast<std::uint8_t*>(bytes.data()), static_cast<DWORD>(bytes.size()));
  // EndUpdateResource both commits and releases the update handle.
  return ::EndUpdateResourceW(update, written ? FALSE : TRUE) && written;
}

// The copy's server address resource as text.
std::wstring UrlOf(HMODULE module) {
  const std::optional<std::string_view> bytes = ResourceBytes(module, RT_RCDATA, IDR_SERVER_URL);
  if (!bytes || bytes->size() < sizeof(wchar_t)) return {};
  std::wstring url(bytes->size() / sizeof(wchar_t), L'\0');
  std::memcpy(url.data(), bytes->data(), url.size() * sizeof(wchar_t));
  return url.substr(0, url.find(L'\0'));
}

StampResult ReadCopy(const std::wstring& file) {
  if (!tools::PathExists(file)) return Fail(StampOutcome::kFileMissing, L"cannot find " + file);
  const std::wstring notOurs = file + L" is not a build of the Trellan installer";
  UniqueLibrary module = LoadAsData(file);
  if (!module) return Fail(StampOutcome::kNotAnInstaller, notOurs + L" (not a Windows program)");
  std::vector<std::uint8_t> versionBytes;
  std::uint16_t language = 0;
  std::optional<VersionBlock> root;
  if (ReadVersionResource(file, versionBytes, language)) root = ParseVersionResource(versionBytes);
  if (!root) return Fail(StampOutcome::kNotAnInstaller, notOurs + L" (no readable version resource)");
  const std::vector<std::uint32_t> translations = Translations(*root);
  VersionBlock* strings = root->Child(L"StringFileInfo");
  VersionBlock* table =
      strings && !translations.empty() ? strings->Child(StringTableKey(translations.front()), true) : nullptr;
  VersionBlock* internalName = table ? table->Child(L"InternalName") : nullptr;
  if (!internalName || internalName->Text() != L"TrellanSetup" ||
      !ResourceLanguage(module.get(), RT_RCDATA, IDR_SERVER_URL))
    return Fail(StampOutcome::kNotAnInstaller, notOurs + L" (no TrellanSetup version resource with a server address)");

  StampResult result{true, {}, StampOutcome::kDone, {}};
  VersionBlock* comments = table->Child(L"Comments");
  result.written.stamp = comments ? comments->Text() : std::wstring();
  result.written.serverUrl = UrlOf(module.get());
  result.written.packageKey = PackagePublicKeyOf(module.get());
  return result;
}

std::wstring DescribeCopy(const CopyContents& contents) {
  std::wstring text;
  StampFields fields;
  const bool accepted = ParseStamp(contents.stamp, fields);
  if (contents.stamp.find_first_not_of(L" \t") == std::wstring::npos) {
    text += L"  stamp:        none (the unstamped build: it refuses to run until stamped)\n";
  } else {
    text += L"  stamp:        " + contents.stamp + L"\n";
    if (!accepted) {
      text += L"                the installer refuses it (fewer than five fields): the copy shows its error box\n";
    } else if (const std::optional<StampProblem> problem = FindStampProblem(contents.stamp)) {
      text += L"                trellan-stamp would refuse it: the " + problem->field + L" " + problem->rule + L"\n";
    }
  }
  if (accepted) {
    text += L"  product:      " + fields.gameId + L"_" + fields.toolId + L" \"" + fields.toolName +
            L"\", tool executable " + (fields.toolExeName.empty() ? L"(none)" : fields.toolExeName) + L"\n";
  }
  text += L"  server:       " + contents.serverUrl + L"\n";
  text += L"  tool list:    " + contents.serverUrl + kLocalToolListPath + L"\n";
  text += L"  core package: " + contents.serverUrl + kCorePackagePath + L"\n";
  if (accepted)
    text += L"  tool package: " + contents.serverUrl + kToolPackageFolderPath + fields.gameId + L"_" + fields.toolId +
            L".zip\n";
  if (contents.packageKey.empty()) {
    text += L"  package key:  none (downloads are not checked)\n";
  } else {
    const std::string fingerprint = PackageKeyFingerprint(contents.packageKey);
    text += L"  package key:  " +
            (fingerprint.empty() ? std::wstring(L"present but unusable: every download fails its check")
                                 : L"SHA-256 " + tools::Widen(fingerprint) + L" (downloads are checked)") +
            L"\n";
  }
  return text;
}

StampResult StampCopy(const StampRequest& request) {
  // The input first: what it is decides what else can be said.
  StampResult input = ReadCopy(request.input);
  if (!input.ok) return input;
  if (HasAuthenticodeSignature(request.input))
    return Fail(StampOutcome::kSignedInput,
                L"the input carries an Authenticode signature, which stamping would break; stamp the unsigned "
                L"build first, then sign the stamped copy");

  std::wstring notes;
  if (const std::optional<StampProblem> problem = FindStampProblem(request.stamp)) {
    const std::wstring refusal = L"the " + problem->field + L" " + problem->rule;
    if (!request.force) return Fail(StampOutcome::kBadStamp, L"bad stamp: " + refusal + L"; use --force to write it anyway");
    notes += L"written as forced, though " + refusal + L"\n";
  }
  if (request.stamp.find(L'\uFFFD') != std::wstring::npos || request.stamp.find_first_of(L"\r\n") != std::wstring::npos)
    return Fail(StampOutcome::kBadStamp, L"bad stamp: it holds U+FFFD or a line break, which no stamp carries (a "
                                         L"text that did not arrive intact); nothing written");
  if (request.serverUrl && !IsValidServerUrl(*request.serverUrl))
    return Fail(StampOutcome::kBadServer, L"the server address \"" + *request.serverUrl +
                                              L"\" must be http://host or http://host:port (plain HTTP, nothing after it)");
  if (tools::SameFile(request.input, request.output))
    return Fail(StampOutcome::kOutputExists, L"the output must not be the input file");
  if (tools::PathExists(request.output) && !request.force)
    return Fail(StampOutcome::kOutputExists, request.output + L" exists already; use --force to replace it");

  std::string packageKey = input.written.packageKey;
  if (request.packageKeyFile) {
    constexpr size_t kKeyFileLimit = 64 * 1024;
    if (!ReadSmallFile(*request.packageKeyFile, kKeyFileLimit, packageKey))
      return Fail(StampOutcome::kFileMissing, L"cannot read the package key file " + *request.packageKeyFile);
    if (!IsUsablePackageKey(packageKey))
      return Fail(StampOutcome::kBadPackageKey,
                  L"the package key must be an ECDSA P-256 public key in PEM form, as "
                  L"\"openssl ec -in private.pem -pubout -out public.pem\" writes it");
  }
  if (request.removePackageKey) packageKey.clear();

  std::vector<std::uint8_t> versionBytes;
  std::uint16_t versionLanguage = 0;
  if (!ReadVersionResource(request.input, versionBytes, versionLanguage))
    return Fail(StampOutcome::kNotAnInstaller, L"the input has no readable version resource");
  std::optional<VersionBlock> root = ParseVersionResource(versionBytes);
  const std::vector<std::uint32_t> translations = root ? Translations(*root) : std::vector<std::uint32_t>{};
  if (translations.empty()) return Fail(StampOutcome::kNotAnInstaller, L"the input's version resource has no translation table");

  std::optional<std::uint16_t> urlLanguage;
  std::optional<std::uint16_t> keyLanguage;
  {
    UniqueLibrary module = LoadAsData(request.input);
    if (module) urlLanguage = ResourceLanguage(module.get(), RT_RCDATA, IDR_SERVER_URL);
    if (module) keyLanguage = ResourceLanguage(module.get(), RT_RCDATA, IDR_PACKAGE_KEY);
  }
  if (!urlLanguage) return Fail(StampOutcome::kNotAnInstaller, L"the input holds no server address to replace");
  // A key already there is replaced (or removed) under its own language; a
  // build without one gets it under the server address's language.
  const bool hadKey = keyLanguage.has_value();
  if (!keyLanguage) keyLanguage = urlLanguage;

  // The stamp goes where the installer reads it: the first translation.
  SetStringValue(*root, translations.front(), L"Comments", request.stamp);
  const std::vector<std::uint8_t> stamped = SerializeVersionResource(*root);
  if (stamped.empty())
    return Fail(StampOutcome::kBadStamp,
                L"the stamp is too long: the version resource would hold a block over 65535 bytes");

  if (!::CopyFileW(request.input.c_str(), request.output.c_str(), FALSE))
    return Fail(StampOutcome::kWriteFailed, L"cannot write the output file " + request.output);
  bool written = WriteResource(request.output, RT_VERSION, kVersionResourceId, versionLanguage, stamped);
  if (written && request.serverUrl)
    written = WriteResource(request.output, RT_RCDATA, IDR_SERVER_URL, *urlLanguage,
                            UrlResourceBytes(*request.serverUrl));
  if (written && request.packageKeyFile && !request.removePackageKey)
    written = WriteResource(request.output, RT_RCDATA, IDR_PACKAGE_KEY, *keyLanguage,
                            std::vector<std::uint8_t>(packageKey.begin(), packageKey.end()));
  if (written && request.removePackageKey && hadKey) written = RemoveResource(request.output, RT_RCDATA, IDR_PACKAGE_KEY);
  if (!written) {
    (void)::DeleteFileW(request.output.c_str());  // never leave a half-stamped copy; nothing more to do if it stays
    return Fail(StampOutcome::kWriteFailed, L"cannot update the output's resources");
  }
  // What the copy carries now, read back from it.
  StampResult result = ReadCopy(request.output);
  if (!result.ok || result.written.packageKey != packageKey) {
    (void)::DeleteFileW(request.output.c_str());  // as above
    return Fail(StampOutcome::kWriteFailed, L"the output does not read back as written" +
                                                (result.ok ? std::wstring(L" (its package key)") : L": " + result.message));
  }
  result.message = notes;
  return result;
}

}  // namespace trellan::stamp
