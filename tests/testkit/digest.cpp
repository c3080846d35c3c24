/*
 * SHA-256 through the CryptoAPI as lower-case hex, and a repeatable pseudo-random byte generator
 * for file contents.
 */
#include "testkit/digest.h"

#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdint>

#include "testkit/temp_folder.h"

namespace trellan::testkit {

std::string Sha256Hex(std::string_view bytes) {
  HCRYPTPROV provider = 0;
  // A verify-only context holds no keys. Failure here yields empty, the same as any later failure.
  if (!::CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return {};
  std::string hex;
  HCRYPTHASH hash = 0;
  if (::CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
    bool ok = true;
    for (size_t done = 0; ok && done < bytes.size();) {
      // Input is fed at most 1 GiB per call, so each length fits the DWORD that CryptHashData
      // takes.
      const DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
      ok = ::CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data() + done), piece, 0);
      done += piece;
    }
    BYTE digest[32];
    DWORD length = sizeof(digest);
    if (ok && ::CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0)) {
      static const char kDigits[] = "0123456789abcdef";
      for (DWORD i = 0; i < length; ++i) {
        // High nibble first: the byte 0x5d becomes "5d", which gives 64 digits for the 32-byte
        // digest.
        hex.push_back(kDigits[digest[i] >> 4]);
        hex.push_back(kDigits[digest[i] & 15]);
      }
    }
    ::CryptDestroyHash(hash);
  }
  ::CryptReleaseContext(provider, 0);
  return hex;
}

std::string FileSha256Hex(const std::wstring& path) {
  if (!FileExists(path)) return {};
  return Sha256Hex(ReadFileBytes(path));
}

std::string RandomBytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // The +1 keeps seed 0 from starting at zero, where xorshift would stay at zero forever. The
  // output is the top byte of each scrambled state.
  uint64_t state = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (size_t i = 0; i < size; ++i) {  // xorshift64*
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    bytes[i] = static_cast<char>((state * 0x2545F4914F6CDD1Dull) >> 56);
  }
  return bytes;
}

}  // namespace trellan::testkit
