#pragma once
// Publisher signatures of downloaded files. A file on the distribution server
// may have a detached signature beside it (URL + ".sig"): the DER-encoded
// ECDSA P-256 signature over the SHA-256 of the file's bytes, as
//   openssl dgst -sha256 -sign private.pem -out FILE.sig FILE
// writes it. The publisher's public key is a PEM SubjectPublicKeyInfo, as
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
// private key, text around the block, a damaged encoding). Line ends may be
// LF or CR LF.
[[nodiscard]] std::optional<EcP256Point> ParsePackageKeyPem(std::string_view pem);

// r || s of a DER ECDSA signature; empty when the encoding is not strict DER
// or a value is zero or does not fit 32 bytes.
[[nodiscard]] std::optional<EcP256Signature> ParseDerSignature(std::string_view der);

// True when `pem` parses and the system's cryptography accepts it as a key
// (the point lies on the curve). The stamping tool refuses other keys.
[[nodiscard]] bool IsUsablePackageKey(std::string_view pem);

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

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 of the whole contents of `file`, read through the handle (opened
// with read access) from offset 0 in 1 MiB pieces, as VerifyFileSignature
// reads it; empty when the file cannot be read or the system's cryptography
// is missing.
[[nodiscard]] std::optional<Sha256Digest> Sha256OfFile(HANDLE file);
// SHA-256 of `bytes`; empty when the system's cryptography is missing.
[[nodiscard]] std::optional<Sha256Digest> Sha256OfBytes(std::string_view bytes);
// 64 lower-case hex digits, as sha256sum prints them.
std::wstring Sha256Hex(const Sha256Digest& digest);

// The key's fingerprint: SHA-256 of its DER SubjectPublicKeyInfo, the same as
//   openssl pkey -pubin -in public.pem -outform DER | sha256sum
// prints. Empty when `pem` is no P-256 key (see ParsePackageKeyPem).
[[nodiscard]] std::optional<Sha256Digest> PackageKeyFingerprint(std::string_view pem);

}  // namespace trellan
