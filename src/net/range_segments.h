#pragma once
// The parts of a file that a ranged download's connections fetch, and the
// arithmetic of handing them out and of placing the bytes an answer brings.
// No sockets and no threads: the engine calls these under its lock.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace trellan {

// Part of the file: [first, next) is on disk, [next, end) is still to come.
// `end` only shrinks (another connection took the upper part); `next` only grows.
struct Segment {
  uint32_t first = 0;
  uint32_t next = 0;
  uint32_t end = 0;
  bool owned = false;  // a connection fetches it
  bool operator==(const Segment&) const = default;
};

// Which bytes of a block, read from an answer at file offset `blockAt`, are
// the segment's next ones: the first `skip` bytes of the block are not (they
// lie before the segment's next byte, read on the way to it) and then
// `length` bytes are. A length of 0 writes nothing: the block lies wholly
// before the next byte, the segment is done or was cut below the block, or
// the block starts past the next byte (it would leave a hole).
struct BlockPlacement {
  uint32_t skip = 0;
  uint32_t length = 0;
  bool operator==(const BlockPlacement&) const = default;
};
BlockPlacement PlaceBlock(const Segment& segment, uint32_t blockAt, uint32_t length);

// The nearest segment nobody fetches that an answer now at `streamAt` and
// ending at `answerEnd` reaches by reading at most `skipBudget` bytes first;
// segments.size() when there is none.
size_t FindSegmentAhead(const std::vector<Segment>& segments, uint32_t streamAt, uint32_t answerEnd,
                        uint64_t skipBudget);

// Cuts the last `bytes` of segment `index` (at most what it still has to
// come) into a new segment at the back; returns the new segment's index.
size_t SplitOffEnd(std::vector<Segment>& segments, size_t index, uint32_t bytes, bool owned);

}  // namespace trellan
