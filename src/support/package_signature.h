#pragma once
// Publisher signatures. The signed release manifest has a detached signature
// beside it (URL + ".sig"): the ECDSA P-256 signature over the SHA-256 of its
// bytes, DER-encoded as
//   openssl dgst -sha256 -sign private.pem -out FILE.sig FILE
// writes it, or the raw 64 bytes r || s that .NET, WebCrypto and cloud key
// vaults write. The publisher's public key is a PEM SubjectPublicKeyInfo, as
//   openssl ec -in private.pem -pubout -out public.pem
// writes it. Checking uses the system's cryptography (CNG in bcrypt.dll,
// reached from the system folder); nothing here signs.
//
// Both encodings are parsed strictly: a key is id-ecPublicKey on the P-256
// curve with an uncompressed 65-byte point, nothing else; a signature is one
// SEQUENCE of two positive minimal INTEGERs of at most 33 bytes, with no
// trailing bytes and no indefinite lengths.
//
// Thread-safe; no state is kept between calls.
#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/sha256_hasher.h"

namespace trellan {

enum class SignatureCheck {
  kValid,               // the key's signature over exactly these bytes
  kNoKey,               // no key was given: nothing is checked
  kBadKey,              // the key is not a P-256 public key in PEM SubjectPublicKeyInfo form
  kMalformedSignature,  // the signature is not a strict DER ECDSA P-256 signature
  kMismatch,            // well-formed, but not the key's signature over these bytes
  kUnreadable,          // the file could not be read
  kNoCryptography,      // bcrypt.dll or one of its functions is missing, or it failed
};

// A few words for the install log: "valid", "signature malformed", ...
const wchar_t* SignatureCheckText(SignatureCheck check);

// X and Y of an uncompressed P-256 point, 32 bytes each, big-endian.
using EcP256Point = std::array<std::uint8_t, 64>;
// r and s, 32 bytes each, big-endian: the form BCryptVerifySignature takes.
using EcP256Signature = std::array<std::uint8_t, 64>;

// The point of a PEM "PUBLIC KEY" block holding a P-256 SubjectPublicKeyInfo;
// empty for anything else (another curve or algorithm, a compressed point, a
// point not on the curve (support/p256_curve.h), a private key, text or a NUL
// around the block, a damaged encoding). Line ends may be LF or CR LF.
[[nodiscard]] std::optional<EcP256Point> ParsePackageKeyPem(std::string_view pem);

// r || s of a DER ECDSA signature; empty when the encoding is not strict DER
// or a value is zero or does not fit 32 bytes.
[[nodiscard]] std::optional<EcP256Signature> ParseDerSignature(std::string_view der);

// A copy carries one key or two (the publisher's current and next key while
// keys are rotated): the PEM blocks follow each other, each ending its lines
// as ParsePackageKeyPem takes them. Empty when any block does not parse,
// when text is around or between them, or when there are more than two.
inline constexpr size_t kMaxPackageKeys = 2;
[[nodiscard]] std::optional<std::vector<EcP256Point>> ParsePackageKeysPem(std::string_view text);

// r || s of a raw 64-byte signature (the form .NET, WebCrypto and cloud key
// vaults write); empty for another size or a zero r or s.
[[nodiscard]] std::optional<EcP256Signature> ParseRawSignature(std::string_view raw);

// True when `pem` holds one or two keys (ParsePackageKeysPem) and each point
// lies on the curve. The stamping tool and the publishing tool refuse other keys.
[[nodiscard]] bool IsUsablePackageKey(std::string_view pem);

// Checks `signature` (DER or raw r || s) over a SHA-256 digest with the key
// or keys in `publicKeysPem`: valid when either key's signature verifies.
// An empty key text gives kNoKey.
[[nodiscard]] SignatureCheck VerifyDigestSignature(const Sha256Digest& digest, std::string_view signature,
                                                   std::string_view publicKeysPem);
// The same over the SHA-256 of `bytes`.
[[nodiscard]] SignatureCheck VerifyBytesSignature(std::string_view bytes, std::string_view signature,
                                                  std::string_view publicKeysPem);

// Checks `signature` (the .sig file's bytes) over the whole contents of
// `file` with the PEM key `publicKeyPem`; an empty key gives kNoKey without
// reading anything. The file is read through the handle from offset 0 in
// 1 MiB pieces (memory does not grow with the file); the handle's own file
// position is left where the reads put it. The caller holds the handle with
// write and delete sharing denied, so the bytes checked are the bytes it goes
// on to use.
[[nodiscard]] SignatureCheck VerifyFileSignature(HANDLE file, std::string_view signature,
                                                 std::string_view publicKeyPem);

// PackageKeyFingerprint (below) as 64 lower-case hex digits, as
//   openssl pkey -pubin -in public.pem -outform DER | openssl dgst -sha256
// prints it. Empty when the PEM is no P-256 key or the system cannot hash.
[[nodiscard]] std::string PackageKeyFingerprintHex(std::string_view pem);

// A short English name of a result, for tools and logs ("valid", "mismatch"...).
const char* SignatureCheckName(SignatureCheck result);

// SHA-256 of the whole contents of `file`, read through the handle (opened
// with read access) from offset 0 in 1 MiB pieces, as VerifyFileSignature
// reads it; empty when the file cannot be read or the system's cryptography
// is missing.
[[nodiscard]] std::optional<Sha256Digest> Sha256OfFile(HANDLE file);

// The key's fingerprint: SHA-256 of its DER SubjectPublicKeyInfo, the same as
//   openssl pkey -pubin -in public.pem -outform DER | sha256sum
// prints. Empty when `pem` is no P-256 key (see ParsePackageKeyPem).
[[nodiscard]] std::optional<Sha256Digest> PackageKeyFingerprint(std::string_view pem);
// The same of one point.
[[nodiscard]] std::optional<Sha256Digest> FingerprintOfPoint(const EcP256Point& point);
// The fingerprints (hex) of each key of a key text of one or two keys
// (ParsePackageKeysPem), in order; empty when the text is not usable.
[[nodiscard]] std::vector<std::string> PackageKeyFingerprintsHex(std::string_view keysPem);

}  // namespace trellan
