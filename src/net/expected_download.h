#pragma once
// What a download must come to, when its caller knows it beforehand (a line
// of the signed release manifest): the exact size and the SHA-256. The
// scheduler refuses an answer of another size before the first byte (a
// server that would send more is never read past the size), checks free
// space against the size, hashes the bytes as it writes them (a continued
// partial's held bytes first) and, when the digest matches, hands the file
// over still open, so that the caller uses exactly the bytes that matched
// and nothing reads the file a second time.
#include <cstdint>
#include <mutex>

#include "support/sha256_hasher.h"
#include "support/unique_handle.h"

namespace trellan {

class CExpectedDownload {
 public:
  CExpectedDownload(std::uint64_t size, const Sha256Digest& sha256) : m_size(size), m_sha256(sha256) {}

  std::uint64_t Size() const { return m_size; }
  const Sha256Digest& Sha256() const { return m_sha256; }

  // Worker thread, before the final notification of a download that matched:
  // the file, open for reading with no sharing, position unspecified.
  void Hand(UniqueFile file) {
    std::lock_guard lock(m_mutex);
    m_matched = std::move(file);
  }
  // The matched file (invalid when the download did not match or it was
  // taken already). Any thread, after the final notification.
  [[nodiscard]] UniqueFile Take() {
    std::lock_guard lock(m_mutex);
    return std::move(m_matched);
  }

 private:
  const std::uint64_t m_size;
  const Sha256Digest m_sha256;
  std::mutex m_mutex;
  UniqueFile m_matched;
};

}  // namespace trellan
