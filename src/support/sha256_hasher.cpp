/*
 * Computes SHA-256 through CNG functions looked up at run time. A hasher holds the algorithm
 * provider and one hash object; Begin opens them, Add feeds bytes and Finish extracts the digest
 * and releases both through Reset. The file helpers read a handle at explicit offsets into a 1 MiB
 * buffer and feed each piece to a caller's hasher. Sha256OfBytes runs one whole Begin, Add and
 * Finish sequence.
 */
#include "support/sha256_hasher.h"

#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "support/bcrypt_handles.h"

namespace trellan {
namespace {

constexpr DWORD kReadSize = 1024 * 1024;

using OpenAlgorithmFn = NTSTATUS WINAPI(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
using CreateHashFn = NTSTATUS WINAPI(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
using HashDataFn = NTSTATUS WINAPI(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using FinishHashFn = NTSTATUS WINAPI(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using DestroyHashFn = NTSTATUS WINAPI(BCRYPT_HASH_HANDLE);

// Used as the UniqueHash deleter; when the function cannot be found, the handle is not destroyed.
NTSTATUS DestroyHash(BCRYPT_HASH_HANDLE h) noexcept {
  auto* destroy = BcryptFunction<DestroyHashFn>("BCryptDestroyHash");
  return destroy ? destroy(h) : kBcryptFunctionMissing;
}
using UniqueHash = UniqueHandle<NullInvalidTraits<BCRYPT_HASH_HANDLE, &DestroyHash>>;

}  // namespace

struct CSha256Hasher::Handles {
  HashDataFn* hashData = nullptr;
  FinishHashFn* finish = nullptr;
  UniqueBcryptAlgorithm algorithm;
  UniqueHash hash;
};

CSha256Hasher::CSha256Hasher() : m_handles(std::make_unique<Handles>()) {}
CSha256Hasher::~CSha256Hasher() = default;

bool CSha256Hasher::Begin() {
  Handles& h = *m_handles;
  // Drops any earlier unfinished hash before a new one is created.
  h.hash.reset();
  auto* create = BcryptFunction<CreateHashFn>("BCryptCreateHash");
  h.hashData = BcryptFunction<HashDataFn>("BCryptHashData");
  h.finish = BcryptFunction<FinishHashFn>("BCryptFinishHash");
  if (!create || !h.hashData || !h.finish) return false;
  // The provider stays open across Begin calls until Reset. Because Finish calls Reset, each
  // computation after a Finish opens it again.
  if (!h.algorithm) {
    auto* open = BcryptFunction<OpenAlgorithmFn>("BCryptOpenAlgorithmProvider");
    if (!open || !BCRYPT_SUCCESS(open(h.algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return false;
  }
  // A null object buffer lets CNG allocate it (Windows 7 and later).
  return BCRYPT_SUCCESS(create(h.algorithm.get(), h.hash.put(), nullptr, 0, nullptr, 0, 0));
}

bool CSha256Hasher::Add(const void* data, size_t size) {
  Handles& h = *m_handles;
  if (!h.hash) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (size_t done = 0; done < size;) {
    // Splits large inputs: 5 GiB goes in as one piece of 4294967295 bytes and then the remainder.
    const size_t piece = std::min<size_t>(size - done, ULONG_MAX);  // CNG takes a ULONG count per call
    // CNG only reads the bytes.
    if (!BCRYPT_SUCCESS(h.hashData(h.hash.get(), const_cast<PUCHAR>(bytes + done), static_cast<ULONG>(piece), 0)))
      return false;
    done += piece;
  }
  return true;
}

std::optional<Sha256Digest> CSha256Hasher::Finish() {
  Handles& h = *m_handles;
  if (!h.hash) return std::nullopt;
  Sha256Digest digest{};
  const bool done = BCRYPT_SUCCESS(h.finish(h.hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0));
  // The handles are released even when finishing failed.
  Reset();  // a finished CNG hash takes no more data
  if (!done) return std::nullopt;
  return digest;
}

void CSha256Hasher::Reset() {
  m_handles->hash.reset();
  m_handles->algorithm.reset();
}

std::optional<Sha256Digest> Sha256OfBytes(std::string_view bytes) {
  CSha256Hasher hasher;
  if (!hasher.Begin() || !hasher.Add(bytes.data(), bytes.size())) return std::nullopt;
  return hasher.Finish();
}

namespace {

// Hashes [from, to) read at explicit offsets; the file's end stops the
// reading early only when `endMayComeFirst`, else it is a failure.
bool HashFromOffsets(HANDLE file, CSha256Hasher& hasher, std::uint64_t from, std::uint64_t to, bool endMayComeFirst) {
  // Allocated on each call, so memory stays at 1 MiB whatever the file size.
  std::vector<std::uint8_t> buffer(kReadSize);
  for (std::uint64_t offset = from; offset < to;) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // The last piece is shortened to stop exactly at `to`.
    const DWORD wanted = static_cast<DWORD>(std::min<std::uint64_t>(kReadSize, to - offset));
    DWORD got = 0;
    if (!::ReadFile(file, buffer.data(), wanted, &got, &at)) {
      // A synchronous handle read at or beyond the end fails with ERROR_HANDLE_EOF. With the
      // default limit of HashFileContents, a 2.5 MiB file reads 1, 1 and 0.5 MiB and then ends
      // here with true. For HashFileRange the same end is a failure.
      if (endMayComeFirst && ::GetLastError() == ERROR_HANDLE_EOF) return true;
      return false;
    }
    if (got == 0) return endMayComeFirst;
    if (!hasher.Add(buffer.data(), got)) return false;
    // Advancing by the bytes actually read lets a short read continue at the next offset.
    offset += got;
  }
  return true;
}

}  // namespace

bool HashFileRange(HANDLE file, CSha256Hasher& hasher, std::uint64_t from, std::uint64_t to) {
  return HashFromOffsets(file, hasher, from, to, false);
}

bool HashFileContents(HANDLE file, CSha256Hasher& hasher, std::uint64_t limit) {
  return HashFromOffsets(file, hasher, 0, limit, true);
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

}  // namespace trellan
