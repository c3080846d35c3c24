#include "net/tls_record_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace trellan {
namespace {

// A TLS record of `length` bytes after its header; the bytes tell the
// record's number and their place in it, so a record cut or glued wrong shows.
std::string Record(size_t number, size_t length) {
  std::string record = {'\x17', '\x03', '\x03', static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
  for (size_t i = 0; i < length; ++i) record += static_cast<char>((number * 31 + i) & 0xFF);
  return record;
}

// Feeds `stream` to the buffer in pieces of `piece` bytes, as receives would
// bring it, and takes every record the moment it is whole, as the TLS
// channel does: what comes out must be the records sent, each taken only
// once all of it has arrived.
std::vector<std::string> TakeRecords(const std::string& stream, size_t piece, size_t capacity) {
  CTlsRecordBuffer buffer(capacity);
  std::vector<std::string> taken;
  size_t sent = 0;
  for (;;) {
    while (const size_t whole = buffer.WholeRecordSize()) {
      taken.emplace_back(buffer.Front(), whole);
      buffer.Consume(whole);
    }
    if (sent == stream.size()) break;
    buffer.Compact();
    const size_t count = std::min({piece, buffer.TailSize(), stream.size() - sent});
    if (count == 0) break;  // no room: the test's capacity is too small for a record
    std::memcpy(buffer.Tail(), stream.data() + sent, count);
    buffer.Received(count);
    sent += count;
  }
  EXPECT_EQ(buffer.Size(), 0u) << "bytes left that were never taken";
  return taken;
}

TEST(TlsRecordBuffer, RecordsComeOutWholeHoweverTheReceivesCutThem) {
  // Empty, tiny, a header's size, and the largest records TLS sends.
  const size_t lengths[] = {0, 1, 5, 300, 16384 + 256, 17, 16384 + 2048, 4, 16384};
  std::vector<std::string> records;
  std::string stream;
  for (size_t i = 0; i < std::size(lengths); ++i) {
    records.push_back(Record(i, lengths[i]));
    stream += records.back();
  }
  // 1 to 7: a header cut at every place; a record's size and one more; everything at once.
  for (const size_t piece : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 4096u, 16384u + 261u, 16384u + 262u, 1u << 20}) {
    EXPECT_EQ(TakeRecords(stream, piece, 64 * 1024), records) << "pieces of " << piece;
  }
}

TEST(TlsRecordBuffer, ABufferJustLargeEnoughForTheLargestRecordTakesThemAll) {
  const std::string largest = Record(1, 16384 + 2048);
  const std::string stream = largest + Record(2, 3) + largest;
  const std::vector<std::string> expected = {largest, Record(2, 3), largest};
  for (const size_t piece : {1u, 1000u, 16384u + 2048u + 5u, 1u << 20})
    EXPECT_EQ(TakeRecords(stream, piece, largest.size()), expected) << "pieces of " << piece;
}

TEST(TlsRecordBuffer, ARecordIsNotWholeUntilItsLastByteAndTellsItsSizeFromTheHeaderOn) {
  const std::string record = Record(7, 1000);
  CTlsRecordBuffer buffer(4096);
  for (size_t have = 0; have < record.size(); ++have) {
    EXPECT_EQ(buffer.WholeRecordSize(), 0u) << have;
    EXPECT_EQ(buffer.ClaimedRecordSize(), have >= 5 ? record.size() : 0u) << have;
    *buffer.Tail() = record[have];
    buffer.Received(1);
  }
  EXPECT_EQ(buffer.WholeRecordSize(), record.size());
}

TEST(TlsRecordBuffer, ARecordLargerThanTheCapacityShowsFromItsHeader) {
  // The channel fails such a stream instead of waiting for room that never comes.
  CTlsRecordBuffer buffer(1024);
  const std::string header = Record(0, 2000).substr(0, 5);
  std::memcpy(buffer.Tail(), header.data(), header.size());
  buffer.Received(header.size());
  EXPECT_EQ(buffer.WholeRecordSize(), 0u);
  EXPECT_GT(buffer.ClaimedRecordSize(), buffer.Capacity());
}

TEST(TlsRecordBuffer, TakenBytesStayInPlaceUntilTheNextReceive) {
  // The channel hands out plaintext from where it was decrypted, after the
  // record was taken: nothing may move it before then.
  const std::string first = Record(1, 200);
  const std::string second = Record(2, 300);
  const std::string third = Record(3, 400);
  const std::string received = first + second + third.substr(0, 100);
  CTlsRecordBuffer buffer(2048);
  std::memcpy(buffer.Tail(), received.data(), received.size());
  buffer.Received(received.size());

  const char* firstPlace = buffer.Front();
  buffer.Consume(buffer.WholeRecordSize());
  const char* secondPlace = buffer.Front();
  buffer.Consume(buffer.WholeRecordSize());
  EXPECT_EQ(std::string(firstPlace, first.size()), first);
  EXPECT_EQ(std::string(secondPlace, second.size()), second);
  EXPECT_EQ(buffer.Size(), 100u);

  // Making room moves only the part of the third record to the front.
  buffer.Compact();
  EXPECT_EQ(buffer.Front(), firstPlace);
  EXPECT_EQ(buffer.TailSize(), 2048u - 100u);
  std::memcpy(buffer.Tail(), third.data() + 100, third.size() - 100);
  buffer.Received(third.size() - 100);
  ASSERT_EQ(buffer.WholeRecordSize(), third.size());
  EXPECT_EQ(std::string(buffer.Front(), third.size()), third);
}

TEST(TlsRecordBuffer, ReadingEverythingStartsTheRoomAtTheFrontAgain) {
  const std::string record = Record(4, 1500);
  CTlsRecordBuffer buffer(2048);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(buffer.TailSize(), 2048u) << round;
    std::memcpy(buffer.Tail(), record.data(), record.size());
    buffer.Received(record.size());
    ASSERT_EQ(buffer.WholeRecordSize(), record.size()) << round;
    buffer.Consume(record.size());
  }
  buffer.Reset(0);
  EXPECT_EQ(buffer.Capacity(), 0u);
  EXPECT_EQ(buffer.TailSize(), 0u);
}

}  // namespace
}  // namespace trellan
