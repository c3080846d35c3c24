/*
 * Keeps the unread bytes between m_start and m_end inside a fixed-size vector, and clamps every
 * count so the offsets never cross each other or pass the capacity.
 */
#include "net/tls_record_buffer.h"

#include <algorithm>
#include <cstring>

namespace trellan {

CTlsRecordBuffer::CTlsRecordBuffer(size_t capacity) { Reset(capacity); }

void CTlsRecordBuffer::Reset(size_t capacity) {
  if (capacity == 0) {
    // Swapping with an empty vector releases the storage, which resize would keep.
    std::vector<char>().swap(m_bytes);
  } else {
    // The contents are not cleared; only the offsets mark which bytes are unread.
    m_bytes.resize(capacity);
  }
  m_start = m_end = 0;
}

void CTlsRecordBuffer::Consume(size_t count) {
  m_start += std::min(count, Size());
  if (m_start == m_end) m_start = m_end = 0;  // nothing unread: the next receive starts at the front
}

// Clamped to the room left, so m_end can never pass the end of the vector.
void CTlsRecordBuffer::Received(size_t count) { m_end += std::min(count, TailSize()); }

void CTlsRecordBuffer::Compact() {
  if (m_start == 0) return;
  const size_t size = Size();
  // memmove because the source and destination can overlap.
  if (size > 0) std::memmove(m_bytes.data(), m_bytes.data() + m_start, size);
  m_start = 0;
  m_end = size;
}

size_t CTlsRecordBuffer::ClaimedRecordSize() const {
  if (Size() < kRecordHeaderSize) return 0;
  const auto* header = reinterpret_cast<const unsigned char*>(m_bytes.data() + m_start);
  // Bytes 3 and 4 hold the big-endian length: with 64 and 0 there, the claim is 5 + 16384 = 16389.
  return kRecordHeaderSize + ((static_cast<size_t>(header[3]) << 8) | header[4]);
}

size_t CTlsRecordBuffer::WholeRecordSize() const {
  const size_t claimed = ClaimedRecordSize();
  return claimed > 0 && claimed <= Size() ? claimed : 0;
}

}  // namespace trellan
