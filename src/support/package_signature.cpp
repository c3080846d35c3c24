#include "support/package_signature.h"

#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "support/p256_curve.h"
#include "support/sha256_hasher.h"
#include "support/bcrypt_handles.h"

namespace trellan {
namespace {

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
using ImportKeyPairFn = NTSTATUS WINAPI(BCRYPT_ALG_HANDLE, BCRYPT_KEY_HANDLE, LPCWSTR, BCRYPT_KEY_HANDLE*, PUCHAR,
                                        ULONG, ULONG);
using DestroyKeyFn = NTSTATUS WINAPI(BCRYPT_KEY_HANDLE);
using VerifySignatureFn = NTSTATUS WINAPI(BCRYPT_KEY_HANDLE, void*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);

NTSTATUS DestroyKey(BCRYPT_KEY_HANDLE h) noexcept {
  auto* destroy = BcryptFunction<DestroyKeyFn>("BCryptDestroyKey");
  return destroy ? destroy(h) : kBcryptFunctionMissing;
}
using UniqueKey = UniqueHandle<NullInvalidTraits<BCRYPT_KEY_HANDLE, &DestroyKey>>;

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
SignatureCheck ImportKey(const EcP256Point& point, UniqueBcryptAlgorithm& algorithm, UniqueKey& key) {
  auto* open = BcryptFunction<OpenAlgorithmFn>("BCryptOpenAlgorithmProvider");
  auto* import = BcryptFunction<ImportKeyPairFn>("BCryptImportKeyPair");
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

// SHA-256 of the whole file, read through the handle from offset 0.
SignatureCheck HashFile(HANDLE file, Sha256Digest& digest) {
  CSha256Hasher hasher;
  if (!hasher.Begin()) return SignatureCheck::kNoCryptography;
  if (!HashFileContents(file, hasher)) return SignatureCheck::kUnreadable;
  const std::optional<Sha256Digest> done = hasher.Finish();
  if (!done) return SignatureCheck::kNoCryptography;
  digest = *done;
  return SignatureCheck::kValid;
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
  // Checked here, not left to the system's import, which may take any point.
  if (!IsOnP256Curve(point)) return std::nullopt;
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

std::optional<std::vector<EcP256Point>> ParsePackageKeysPem(std::string_view text) {
  std::vector<EcP256Point> points;
  size_t at = 0;
  while (at < text.size() || points.empty()) {
    if (points.size() == kMaxPackageKeys) return std::nullopt;  // a third block
    // One block: up to and with the line end of its end line.
    const size_t end = text.find(kPemEnd, at);
    if (end == std::string_view::npos) return std::nullopt;
    size_t next = end + kPemEnd.size();
    if (next < text.size() && text[next] == '\r') ++next;
    if (next < text.size() && text[next] == '\n') ++next;
    const std::optional<EcP256Point> point = ParsePackageKeyPem(text.substr(at, next - at));
    if (!point) return std::nullopt;
    points.push_back(*point);
    at = next;
  }
  return points;
}

std::optional<EcP256Signature> ParseRawSignature(std::string_view raw) {
  if (raw.size() != 2 * kCoordinateBytes) return std::nullopt;
  EcP256Signature signature{};
  for (size_t i = 0; i < signature.size(); ++i) signature[i] = static_cast<std::uint8_t>(raw[i]);
  // Zero is no valid r or s; values beyond the order the system's check refuses.
  const auto zero = [&](size_t from) {
    for (size_t i = from; i < from + kCoordinateBytes; ++i)
      if (signature[i] != 0) return false;
    return true;
  };
  if (zero(0) || zero(kCoordinateBytes)) return std::nullopt;
  return signature;
}

bool IsUsablePackageKey(std::string_view pem) {
  const std::optional<std::vector<EcP256Point>> points = ParsePackageKeysPem(pem);
  if (!points) return false;
  for (const EcP256Point& point : *points) {
    UniqueBcryptAlgorithm algorithm;
    UniqueKey key;
    if (ImportKey(point, algorithm, key) != SignatureCheck::kValid) return false;
  }
  return true;
}

SignatureCheck VerifyDigestSignature(const Sha256Digest& digest, std::string_view signature,
                                     std::string_view publicKeysPem) {
  if (publicKeysPem.empty()) return SignatureCheck::kNoKey;
  const std::optional<std::vector<EcP256Point>> points = ParsePackageKeysPem(publicKeysPem);
  if (!points) return SignatureCheck::kBadKey;
  // The DER form, and the raw r || s form that .NET, WebCrypto and key vaults
  // write; a 64-byte text that happens to parse as DER is tried both ways.
  std::vector<EcP256Signature> forms;
  if (const std::optional<EcP256Signature> der = ParseDerSignature(signature)) forms.push_back(*der);
  if (const std::optional<EcP256Signature> raw = ParseRawSignature(signature)) forms.push_back(*raw);
  if (forms.empty()) return SignatureCheck::kMalformedSignature;

  auto* verify = BcryptFunction<VerifySignatureFn>("BCryptVerifySignature");
  if (!verify) return SignatureCheck::kNoCryptography;
  for (const EcP256Point& point : *points) {
    UniqueBcryptAlgorithm algorithm;
    UniqueKey key;
    if (const SignatureCheck imported = ImportKey(point, algorithm, key); imported != SignatureCheck::kValid)
      return imported;
    for (EcP256Signature& rs : forms) {
      // STATUS_INVALID_SIGNATURE, or an r or s beyond the curve's order: either
      // way not this key's signature over these bytes.
      if (BCRYPT_SUCCESS(verify(key.get(), nullptr, const_cast<PUCHAR>(digest.data()),  // CNG only reads it
                                static_cast<ULONG>(digest.size()), rs.data(), static_cast<ULONG>(rs.size()), 0)))
        return SignatureCheck::kValid;
    }
  }
  return SignatureCheck::kMismatch;
}

SignatureCheck VerifyBytesSignature(std::string_view bytes, std::string_view signature,
                                    std::string_view publicKeysPem) {
  if (publicKeysPem.empty()) return SignatureCheck::kNoKey;
  const std::optional<Sha256Digest> digest = Sha256OfBytes(bytes);
  if (!digest) return SignatureCheck::kNoCryptography;
  return VerifyDigestSignature(*digest, signature, publicKeysPem);
}

SignatureCheck VerifyFileSignature(HANDLE file, std::string_view signature, std::string_view publicKeyPem) {
  if (publicKeyPem.empty()) return SignatureCheck::kNoKey;
  // The key and the signature are looked at before the file is read.
  if (!ParsePackageKeysPem(publicKeyPem)) return SignatureCheck::kBadKey;
  if (!ParseDerSignature(signature) && !ParseRawSignature(signature)) return SignatureCheck::kMalformedSignature;
  Sha256Digest digest{};
  if (const SignatureCheck hashed = HashFile(file, digest); hashed != SignatureCheck::kValid) return hashed;
  return VerifyDigestSignature(digest, signature, publicKeyPem);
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

std::vector<std::string> PackageKeyFingerprintsHex(std::string_view keysPem) {
  std::vector<std::string> fingerprints;
  const std::optional<std::vector<EcP256Point>> points = ParsePackageKeysPem(keysPem);
  if (!points) return fingerprints;
  for (const EcP256Point& point : *points) {
    const std::optional<Sha256Digest> digest = FingerprintOfPoint(point);
    if (!digest) return {};
    const std::wstring hex = Sha256Hex(*digest);
    fingerprints.emplace_back(hex.begin(), hex.end());  // hex digits only
  }
  return fingerprints;
}

std::optional<Sha256Digest> PackageKeyFingerprint(std::string_view pem) {
  const std::optional<EcP256Point> point = ParsePackageKeyPem(pem);
  if (!point) return std::nullopt;
  return FingerprintOfPoint(*point);
}

std::optional<Sha256Digest> FingerprintOfPoint(const EcP256Point& point) {
  // DER has one encoding per key: the fixed prefix and the point.
  std::string der(reinterpret_cast<const char*>(kP256KeyPrefix), sizeof(kP256KeyPrefix));
  der.append(reinterpret_cast<const char*>(point.data()), point.size());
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
