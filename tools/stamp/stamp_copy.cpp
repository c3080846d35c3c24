#include "stamp_copy.h"

#include <windows.h>

#include "app/package_key.h"
#include "app/server_address.h"
#include "app/stamp.h"
#include "res/resource.h"
#include "support/package_signature.h"
#include "support/unique_handle.h"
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

bool SameFile(const std::wstring& a, const std::wstring& b) {
  auto identity = [](const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
    UniqueFile file(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file && ::GetFileInformationByHandle(file.get(), &info);
  };
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  if (!identity(a, first) || !identity(b, second)) return false;
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

std::vector<std::uint8_t> UrlResourceBytes(const std::wstring& url) {
  std::vector<std::uint8_t> bytes;
  for (wchar_t unit : url + L'\0') {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
  }
  return bytes;
}

StampResult Fail(const std::wstring& message) { return {false, message}; }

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

bool IsValidServerUrl(const std::wstring& url) {
  const std::wstring scheme = L"http://";
  if (url.compare(0, scheme.size(), scheme) != 0) return false;
  const std::wstring authority = url.substr(scheme.size());
  if (authority.empty() || authority.find_first_of(L"/?#@ \\") != std::wstring::npos) return false;
  const size_t colon = authority.find(L':');
  if (colon == 0) return false;
  if (colon == std::wstring::npos) return true;
  const std::wstring port = authority.substr(colon + 1);
  if (port.empty() || port.size() > 5 || port.find_first_not_of(L"0123456789") != std::wstring::npos) return false;
  const long number = std::stol(port);
  return number >= 1 && number <= 65535;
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

StampResult StampCopy(const StampRequest& request) {
  StampFields fields;
  if (!ParseStamp(request.stamp, fields) && !request.force)
    return Fail(L"the stamp needs at least five fields separated by \"_\" (game id, tool id, game name, "
                L"tool name, tool executable); use --force to write it anyway");
  if (request.serverUrl && !IsValidServerUrl(*request.serverUrl))
    return Fail(L"the server address must look like http://host or http://host:port");
  if (SameFile(request.input, request.output)) return Fail(L"the output must not be the input file");
  if (HasAuthenticodeSignature(request.input))
    return Fail(L"the input carries an Authenticode signature, which stamping would break; stamp the unsigned "
                L"build first, then sign the stamped copy");
  std::string packageKey;
  if (request.packageKeyFile) {
    constexpr size_t kKeyFileLimit = 64 * 1024;
    if (!ReadSmallFile(*request.packageKeyFile, kKeyFileLimit, packageKey))
      return Fail(L"cannot read the package key file " + *request.packageKeyFile);
    if (!IsUsablePackageKey(packageKey))
      return Fail(L"the package key must be an ECDSA P-256 public key in PEM form, as "
                  L"\"openssl ec -in private.pem -pubout -out public.pem\" writes it");
  }

  std::vector<std::uint8_t> versionBytes;
  std::uint16_t versionLanguage = 0;
  if (!ReadVersionResource(request.input, versionBytes, versionLanguage))
    return Fail(L"the input has no readable version resource");
  std::optional<VersionBlock> root = ParseVersionResource(versionBytes);
  if (!root) return Fail(L"the input's version resource is malformed");
  const std::vector<std::uint32_t> translations = Translations(*root);
  if (translations.empty()) return Fail(L"the input's version resource has no translation table");

  std::optional<std::uint16_t> urlLanguage;
  if (request.serverUrl) {
    UniqueLibrary module = LoadAsData(request.input);
    if (module) urlLanguage = ResourceLanguage(module.get(), RT_RCDATA, IDR_SERVER_URL);
    if (!urlLanguage) return Fail(L"the input holds no server address to replace");
  }

  // A key already there is replaced under its own language; a build without
  // one gets it under the server address's language.
  std::uint16_t keyLanguage = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
  if (request.packageKeyFile) {
    UniqueLibrary module = LoadAsData(request.input);
    if (!module) return Fail(L"the input cannot be read as a program");
    if (auto found = ResourceLanguage(module.get(), RT_RCDATA, IDR_PACKAGE_KEY)) keyLanguage = *found;
    else if (auto url = ResourceLanguage(module.get(), RT_RCDATA, IDR_SERVER_URL)) keyLanguage = *url;
  }

  // The stamp goes where the installer reads it: the first translation.
  SetStringValue(*root, translations.front(), L"Comments", request.stamp);
  const std::vector<std::uint8_t> stamped = SerializeVersionResource(*root);
  if (stamped.empty())
    return Fail(L"the stamp is too long: the version resource would hold a block over 65535 bytes");

  if (!::CopyFileW(request.input.c_str(), request.output.c_str(), FALSE))
    return Fail(L"cannot write the output file");
  bool written = WriteResource(request.output, RT_VERSION, kVersionResourceId, versionLanguage, stamped);
  if (written && request.serverUrl)
    written = WriteResource(request.output, RT_RCDATA, IDR_SERVER_URL, *urlLanguage,
                            UrlResourceBytes(*request.serverUrl));
  if (written && request.packageKeyFile)
    written = WriteResource(request.output, RT_RCDATA, IDR_PACKAGE_KEY, keyLanguage,
                            std::vector<std::uint8_t>(packageKey.begin(), packageKey.end()));
  if (!written) {
    ::DeleteFileW(request.output.c_str());  // never leave a half-stamped copy
    return Fail(L"cannot update the output's resources");
  }
  return {true, {}};
}

}  // namespace trellan::stamp
