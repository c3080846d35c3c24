#pragma once
// Byte ranges of a file being downloaded: which parts are on disk.
#include <cstdint>
#include <vector>

namespace trellan {

// The bytes [first, end) of a file.
struct ByteRange {
  uint32_t first = 0;
  uint32_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

// The same bytes as `ranges`, sorted, empty ranges dropped, touching or
// overlapping ones joined.
std::vector<ByteRange> MergeRanges(std::vector<ByteRange> ranges);

// How many bytes the (merged) ranges hold.
uint32_t HeldBytes(const std::vector<ByteRange>& merged);

// Where the run of held bytes that starts at byte 0 ends; 0 when byte 0 is not held.
uint32_t ContiguousPrefix(const std::vector<ByteRange>& merged);

}  // namespace trellan
