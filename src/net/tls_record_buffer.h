#pragma once
// The received, not yet decrypted bytes of one TLS connection, handed out a
// whole record at a time. Schannel decrypts a record in place, so the
// plaintext the channel hands out lies inside this buffer: taking a record
// only moves the read offset. The unread tail (less than one record) goes
// back to the start only to make room for the next receive, so each received
// byte is moved at most once instead of once per record before it.
//
// A TLS record starts with a five-byte header: content type, protocol
// version (two bytes), then the length of what follows (two bytes, big
// endian).
#include <cstddef>
#include <vector>

namespace trellan {

class CTlsRecordBuffer {
 public:
  static constexpr size_t kRecordHeaderSize = 5;

  explicit CTlsRecordBuffer(size_t capacity = 0);

  // Drops every byte and sets the capacity (0 frees the memory).
  void Reset(size_t capacity);

  // The unread bytes, from the read offset.
  char* Front() { return m_bytes.data() + m_start; }
  size_t Size() const { return m_end - m_start; }
  // Marks `count` bytes at the front as read (count <= Size()). Read bytes
  // stay as they are until the next receive after Compact(), or after the
  // last unread byte was read: the room then starts at the front again.
  void Consume(size_t count);

  // The room after the unread bytes, for the next receive; Received(n) then
  // adds what it brought.
  char* Tail() { return m_bytes.data() + m_end; }
  size_t TailSize() const { return m_bytes.size() - m_end; }
  void Received(size_t count);
  // Moves the unread bytes to the start, so the whole capacity after them is
  // room.
  void Compact();
  // True when no room can be made: the unread bytes fill the whole capacity.
  bool Full() const { return Size() == m_bytes.size(); }
  size_t Capacity() const { return m_bytes.size(); }

  // The size, header included, of the record at the front when all of it has
  // arrived; 0 while part of it (or of its header) is still to come.
  size_t WholeRecordSize() const;
  // The size the record at the front claims, header included, once its
  // header is there (0 before): a record larger than the capacity can never
  // be taken whole.
  size_t ClaimedRecordSize() const;

 private:
  std::vector<char> m_bytes;
  size_t m_start = 0;  // first unread byte
  size_t m_end = 0;    // one past the last received byte
};

}  // namespace trellan
