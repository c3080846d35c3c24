#pragma once
// SHA-256 with the system's cryptography (CNG in bcrypt.dll, reached from the
// system folder), fed piece by piece: the download scheduler hashes the bytes
// as it writes them, the signature check hashes a file or a text. One object
// is one computation; not thread-safe.
#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace trellan {

using Sha256Digest = std::array<std::uint8_t, 32>;

class CSha256Hasher {
 public:
  CSha256Hasher();
  ~CSha256Hasher();
  CSha256Hasher(const CSha256Hasher&) = delete;
  CSha256Hasher& operator=(const CSha256Hasher&) = delete;

  // Starts a new computation (also after Finish); false when the system's
  // cryptography is missing or fails. Every other call fails until it succeeded.
  [[nodiscard]] bool Begin();
  // Adds bytes; false when no computation was begun or CNG fails.
  [[nodiscard]] bool Add(const void* data, size_t size);
  // The digest of everything added since Begin; the computation then ends
  // and every CNG handle is released.
  [[nodiscard]] std::optional<Sha256Digest> Finish();
  // Ends a computation without its digest and releases every CNG handle. An
  // object that lives until process exit (the download scheduler's) calls it
  // when its work ends, so that nothing is left for its destructor to release
  // while the process's other statics are being torn down.
  void Reset();

 private:
  struct Handles;
  std::unique_ptr<Handles> m_handles;
};

// SHA-256 of `bytes`; empty when the system's cryptography is missing.
[[nodiscard]] std::optional<Sha256Digest> Sha256OfBytes(std::string_view bytes);

// The whole contents of `file` from offset 0 through the handle, read at
// explicit offsets in 1 MiB pieces (the handle's position is not used), up
// to `limit` bytes when given. False when a read fails or the hasher does.
[[nodiscard]] bool HashFileContents(HANDLE file, CSha256Hasher& hasher, std::uint64_t limit = UINT64_MAX);

// The bytes [from, to) of `file`, read the same way. False when a read fails,
// the file ends before `to`, or the hasher fails.
[[nodiscard]] bool HashFileRange(HANDLE file, CSha256Hasher& hasher, std::uint64_t from, std::uint64_t to);

// 64 lower-case hex digits, as sha256sum prints them.
std::wstring Sha256Hex(const Sha256Digest& digest);

}  // namespace trellan
