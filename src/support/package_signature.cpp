#include "support/package_signature.h"

#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "support/system_library.h"
#include "support/unique_handle.h"

namespace trellan {
namespace {

constexpr wchar_t kBcrypt[] = L"bcrypt.dll";
constexpr DWORD kReadSize = 1024 * 1024;
constexpr size_t kCoordinateBytes = 32;

// SubjectPublicKeyInfo of a P-256 key up to the point: SEQUENCE { SEQUENCE {
// id-ecPublicKey, prime256v1 }, BIT STRING (no unused bits) }. DER has one
// encoding per value, so a P-256 key's SubjectPublicKeyInfo is exactly these
// bytes, 0x04 (uncompressed) and the 64 bytes of X and Y.
constexpr std::uint8_t kP256KeyPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                           0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                           0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
constexpr size_t kP256KeyBytes = sizeof(kP256KeyPrefix) + 64;

constexpr std::string_view kPemBegin = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kPemEnd = "-----END PUBLIC KEY-----";
constexpr size_t kPemMaxLine = 76;

using OpenAlgorithmFn = NTSTATUS WINAPI(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
using CloseAlgorithmFn = NTSTATUS WINAPI(BCRYPT_ALG_HANDLE, ULONG);
using ImportKeyPairFn = NTSTATUS WINAPI(BCRYPT_ALG_HANDLE, BCRYPT_KEY_HANDLE, LPCWSTR, BCRYPT_KEY_HANDLE*, PUCHAR,
                                        ULONG, ULONG);
using DestroyKeyFn = NTSTATUS WINAPI(BCRYPT_KEY_HANDLE);
using CreateHashFn = NTSTATUS WINAPI(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
using HashDataFn = NTSTATUS WINAPI(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using FinishHashFn = NTSTATUS WINAPI(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using DestroyHashFn = NTSTATUS WINAPI(BCRYPT_HASH_HANDLE);
using VerifySignatureFn = NTSTATUS WINAPI(BCRYPT_KEY_HANDLE, void*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);

// The handles' close functions, reached like every other bcrypt function.
// Only handles this library opened reach them, so it is loaded.
constexpr NTSTATUS kFunctionMissing = static_cast<NTSTATUS>(0xC0000225);  // STATUS_NOT_FOUND
NTSTATUS CloseAlgorithm(BCRYPT_ALG_HANDLE h) noexcept {
  auto* close = SystemFunction<CloseAlgorithmFn>(kBcrypt, "BCryptCloseAlgorithmProvider");
  return close ? close(h, 0) : kFunctionMissing;
}
NTSTATUS DestroyKey(BCRYPT_KEY_HANDLE h) noexcept {
  auto* destroy = SystemFunction<DestroyKeyFn>(kBcrypt, "BCryptDestroyKey");
  return destroy ? destroy(h) : kFunctionMissing;
}
NTSTATUS DestroyHash(BCRYPT_HASH_HANDLE h) noexcept {
  auto* destroy = SystemFunction<DestroyHashFn>(kBcrypt, "BCryptDestroyHash");
  return destroy ? destroy(h) : kFunctionMissing;
}
using UniqueAlgorithm = UniqueHandle<NullInvalidTraits<BCRYPT_ALG_HANDLE, &CloseAlgorithm>>;
using UniqueKey = UniqueHandle<NullInvalidTraits<BCRYPT_KEY_HANDLE, &DestroyKey>>;
using UniqueHash = UniqueHandle<NullInvalidTraits<BCRYPT_HASH_HANDLE, &DestroyHash>>;

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Canonical Base64 only: whole groups of four, "=" only as the last one or
// two characters, and no bits set beyond the data in the last group.
std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  std::uint32_t bits = 0;
  int bitCount = 0;
  for (size_t i = 0; i < text.size() - padding; ++i) {
    const int value = Base64Value(text[i]);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      out.push_back(static_cast<char>((bits >> bitCount) & 0xFF));
    }
  }
  if ((bits & ((1u << bitCount) - 1)) != 0) return std::nullopt;
  return out;
}

// The line of `text` that starts at `at`, without its LF or CR LF; `at`
// moves past the line end. False when nothing is left.
bool NextLine(std::string_view text, size_t& at, std::string_view& line) {
  if (at >= text.size()) return false;
  const size_t end = text.find('\n', at);
  if (end == std::string_view::npos) {
    line = text.substr(at);
    at = text.size();
  } else {
    line = text.substr(at, end - at);
    at = end + 1;
  }
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

// A positive minimal DER INTEGER of at most 33 bytes at `at`, written
// right-aligned into 32 bytes of `out`.
bool ReadDerInteger(std::string_view der, size_t& at, std::uint8_t* out) {
  if (at + 2 > der.size() || static_cast<std::uint8_t>(der[at]) != 0x02) return false;
  const size_t length = static_cast<std::uint8_t>(der[at + 1]);
  at += 2;
  if (length == 0 || length > kCoordinateBytes + 1 || at + length > der.size()) return false;
  std::string_view value = der.substr(at, length);
  at += length;
  const auto first = static_cast<std::uint8_t>(value[0]);
  if (first & 0x80) return false;  // negative
  if (value.size() > 1 && first == 0 && !(static_cast<std::uint8_t>(value[1]) & 0x80)) return false;  // not minimal
  if (first == 0) value.remove_prefix(1);
  if (value.empty() || value.size() > kCoordinateBytes) return false;  // zero, or wider than the curve
  for (size_t i = 0; i < kCoordinateBytes; ++i) out[i] = 0;
  for (size_t i = 0; i < value.size(); ++i)
    out[kCoordinateBytes - value.size() + i] = static_cast<std::uint8_t>(value[i]);
  return true;
}

// The key as CNG takes it, imported under the opened P-256 provider.
SignatureCheck ImportKey(const EcP256Point& point, UniqueAlgorithm& algorithm, UniqueKey& key) {
  auto* open = SystemFunction<OpenAlgorithmFn>(kBcrypt, "BCryptOpenAlgorithmProvider");
  auto* import = SystemFunction<ImportKeyPairFn>(kBcrypt, "BCryptImportKeyPair");
  if (!open || !import) return SignatureCheck::kNoCryptography;
  if (!BCRYPT_SUCCESS(open(algorithm.put(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)))
    return SignatureCheck::kNoCryptography;
  std::vector<std::uint8_t> blob(sizeof(BCRYPT_ECCKEY_BLOB) + point.size());
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, static_cast<ULONG>(kCoordinateBytes)};
  std::memcpy(blob.data(), &header, sizeof(header));
  std::memcpy(blob.data() + sizeof(header), point.data(), point.size());
  if (!BCRYPT_SUCCESS(import(algorithm.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, key.put(), blob.data(),
                             static_cast<ULONG>(blob.size()), 0)))
    return SignatureCheck::kBadKey;  // not a point of the curve
  return SignatureCheck::kValid;
}

// One SHA-256 computation with CNG.
class Sha256Hash {
 public:
  // False when the system's cryptography is missing or fails.
  [[nodiscard]] bool Open() {
    auto* open = SystemFunction<OpenAlgorithmFn>(kBcrypt, "BCryptOpenAlgorithmProvider");
    auto* create = SystemFunction<CreateHashFn>(kBcrypt, "BCryptCreateHash");
    m_hashData = SystemFunction<HashDataFn>(kBcrypt, "BCryptHashData");
    m_finish = SystemFunction<FinishHashFn>(kBcrypt, "BCryptFinishHash");
    if (!open || !create || !m_hashData || !m_finish) return false;
    if (!BCRYPT_SUCCESS(open(m_algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return false;
    // A null object buffer lets CNG allocate it (Windows 7 and later).
    return BCRYPT_SUCCESS(create(m_algorithm.get(), m_hash.put(), nullptr, 0, nullptr, 0, 0));
  }
  [[nodiscard]] bool Add(const std::uint8_t* data, ULONG size) {
    return BCRYPT_SUCCESS(m_hashData(m_hash.get(), const_cast<PUCHAR>(data), size, 0));  // CNG only reads it
  }
  [[nodiscard]] bool Finish(Sha256Digest& digest) {
    return BCRYPT_SUCCESS(m_finish(m_hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0));
  }

 private:
  HashDataFn* m_hashData = nullptr;
  FinishHashFn* m_finish = nullptr;
  UniqueAlgorithm m_algorithm;
  UniqueHash m_hash;
};

// SHA-256 of the whole file, read through the handle from offset 0.
SignatureCheck HashFile(HANDLE file, Sha256Digest& digest) {
  Sha256Hash hash;
  if (!hash.Open()) return SignatureCheck::kNoCryptography;
  std::vector<std::uint8_t> buffer(kReadSize);
  ULONGLONG offset = 0;
  for (;;) {
    // Reads at explicit offsets: whatever the handle's position, the whole file is hashed.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!::ReadFile(file, buffer.data(), kReadSize, &got, &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return SignatureCheck::kUnreadable;
    }
    if (got == 0) break;
    if (!hash.Add(buffer.data(), got)) return SignatureCheck::kNoCryptography;
    offset += got;
  }
  return hash.Finish(digest) ? SignatureCheck::kValid : SignatureCheck::kNoCryptography;
}

}  // namespace

std::optional<EcP256Point> ParsePackageKeyPem(std::string_view pem) {
  size_t at = 0;
  std::string_view line;
  if (!NextLine(pem, at, line) || line != kPemBegin) return std::nullopt;
  std::string base64;
  for (;;) {
    if (!NextLine(pem, at, line)) return std::nullopt;  // no end line
    if (line == kPemEnd) break;
    if (line.empty() || line.size() > kPemMaxLine) return std::nullopt;
    base64 += line;
    if (base64.size() > 4 * kP256KeyBytes) return std::nullopt;  // far longer than any P-256 key
  }
  if (at != pem.size()) return std::nullopt;  // nothing may follow the block but its line end
  const std::optional<std::string> der = DecodeBase64(base64);
  if (!der || der->size() != kP256KeyBytes) return std::nullopt;
  if (der->compare(0, sizeof(kP256KeyPrefix),
                   std::string(reinterpret_cast<const char*>(kP256KeyPrefix), sizeof(kP256KeyPrefix))) != 0)
    return std::nullopt;
  EcP256Point point{};
  for (size_t i = 0; i < point.size(); ++i) point[i] = static_cast<std::uint8_t>((*der)[sizeof(kP256KeyPrefix) + i]);
  return point;
}

std::string PackageKeyFingerprintHex(std::string_view pem) {
  const std::optional<Sha256Digest> digest = PackageKeyFingerprint(pem);
  if (!digest) return {};
  const std::wstring hex = Sha256Hex(*digest);
  return std::string(hex.begin(), hex.end());  // hex digits only
}

std::optional<EcP256Signature> ParseDerSignature(std::string_view der) {
  // The longest signature, two 33-byte INTEGERs, has 70 bytes of content:
  // DER then takes the one-byte length form, so any other form is refused.
  if (der.size() < 2 || static_cast<std::uint8_t>(der[0]) != 0x30) return std::nullopt;
  const size_t length = static_cast<std::uint8_t>(der[1]);
  if (length >= 0x80 || der.size() != 2 + length) return std::nullopt;
  EcP256Signature signature{};
  size_t at = 2;
  if (!ReadDerInteger(der, at, signature.data()) || !ReadDerInteger(der, at, signature.data() + kCoordinateBytes))
    return std::nullopt;
  if (at != der.size()) return std::nullopt;
  return signature;
}

bool IsUsablePackageKey(std::string_view pem) {
  const std::optional<EcP256Point> point = ParsePackageKeyPem(pem);
  if (!point) return false;
  UniqueAlgorithm algorithm;
  UniqueKey key;
  return ImportKey(*point, algorithm, key) == SignatureCheck::kValid;
}

SignatureCheck VerifyFileSignature(HANDLE file, std::string_view signature, std::string_view publicKeyPem) {
  if (publicKeyPem.empty()) return SignatureCheck::kNoKey;
  const std::optional<EcP256Point> point = ParsePackageKeyPem(publicKeyPem);
  if (!point) return SignatureCheck::kBadKey;
  std::optional<EcP256Signature> rs = ParseDerSignature(signature);
  if (!rs) return SignatureCheck::kMalformedSignature;

  UniqueAlgorithm algorithm;
  UniqueKey key;
  if (const SignatureCheck imported = ImportKey(*point, algorithm, key); imported != SignatureCheck::kValid)
    return imported;
  auto* verify = SystemFunction<VerifySignatureFn>(kBcrypt, "BCryptVerifySignature");
  if (!verify) return SignatureCheck::kNoCryptography;

  Sha256Digest digest{};
  if (const SignatureCheck hashed = HashFile(file, digest); hashed != SignatureCheck::kValid) return hashed;
  const NTSTATUS status = verify(key.get(), nullptr, digest.data(), static_cast<ULONG>(digest.size()), rs->data(),
                                 static_cast<ULONG>(rs->size()), 0);
  if (BCRYPT_SUCCESS(status)) return SignatureCheck::kValid;
  // STATUS_INVALID_SIGNATURE, or an r or s beyond the curve's order: either
  // way not this key's signature over these bytes.
  return SignatureCheck::kMismatch;
}

const char* SignatureCheckName(SignatureCheck result) {
  switch (result) {
    case SignatureCheck::kValid: return "valid";
    case SignatureCheck::kNoKey: return "no key";
    case SignatureCheck::kBadKey: return "bad key";
    case SignatureCheck::kMalformedSignature: return "malformed signature";
    case SignatureCheck::kMismatch: return "mismatch";
    case SignatureCheck::kUnreadable: return "unreadable";
    case SignatureCheck::kNoCryptography: return "no cryptography";
  }
  return "unknown";
}

std::optional<Sha256Digest> Sha256OfFile(HANDLE file) {
  Sha256Digest digest{};
  if (HashFile(file, digest) != SignatureCheck::kValid) return std::nullopt;
  return digest;
}

std::optional<Sha256Digest> Sha256OfBytes(std::string_view bytes) {
  Sha256Hash hash;
  if (!hash.Open()) return std::nullopt;
  constexpr size_t kPiece = ULONG_MAX;  // CNG takes a ULONG count per call
  for (size_t done = 0; done < bytes.size();) {
    const size_t piece = std::min(bytes.size() - done, kPiece);
    if (!hash.Add(reinterpret_cast<const std::uint8_t*>(bytes.data() + done), static_cast<ULONG>(piece)))
      return std::nullopt;
    done += piece;
  }
  Sha256Digest digest{};
  if (!hash.Finish(digest)) return std::nullopt;
  return digest;
}

std::wstring Sha256Hex(const Sha256Digest& digest) {
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring hex;
  hex.reserve(2 * digest.size());
  for (const std::uint8_t byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

std::optional<Sha256Digest> PackageKeyFingerprint(std::string_view pem) {
  const std::optional<EcP256Point> point = ParsePackageKeyPem(pem);
  if (!point) return std::nullopt;
  // DER has one encoding per key: the fixed prefix and the point.
  std::string der(reinterpret_cast<const char*>(kP256KeyPrefix), sizeof(kP256KeyPrefix));
  der.append(reinterpret_cast<const char*>(point->data()), point->size());
  return Sha256OfBytes(der);
}

const wchar_t* SignatureCheckText(SignatureCheck check) {
  switch (check) {
    case SignatureCheck::kValid: return L"valid";
    case SignatureCheck::kNoKey: return L"no key, not checked";
    case SignatureCheck::kBadKey: return L"the package key is not usable";
    case SignatureCheck::kMalformedSignature: return L"signature malformed";
    case SignatureCheck::kMismatch: return L"signature does not match";
    case SignatureCheck::kUnreadable: return L"file unreadable";
    case SignatureCheck::kNoCryptography: return L"system cryptography unavailable";
  }
  return L"unknown";
}

}  // namespace trellan
