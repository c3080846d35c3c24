/*
 * Arithmetic on half-open [first, end) byte ranges: MergeRanges sorts and joins a list, and the
 * other two functions expect its result.
 */
#include "net/byte_range.h"

#include <algorithm>

namespace trellan {

std::vector<ByteRange> MergeRanges(std::vector<ByteRange> ranges) {
  std::erase_if(ranges, [](const ByteRange& range) { return range.end <= range.first; });
  std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
  std::vector<ByteRange> merged;
  for (const ByteRange& range : ranges) {
    // Touching ranges join too: {0,10} and {10,20} become {0,20}. The max keeps a contained range
    // from shrinking the end: {0,10} then {5,8} stays {0,10}.
    if (!merged.empty() && range.first <= merged.back().end)
      merged.back().end = std::max(merged.back().end, range.end);
    else
      merged.push_back(range);
  }
  return merged;
}

uint32_t HeldBytes(const std::vector<ByteRange>& merged) {
  uint32_t held = 0;
  // Overlapping input would be counted twice, hence merged input.
  for (const ByteRange& range : merged) held += range.end - range.first;
  return held;
}

uint32_t ContiguousPrefix(const std::vector<ByteRange>& merged) {
  // In merged input only the first range can start at 0: {0,100},{200,300} gives 100.
  return !merged.empty() && merged.front().first == 0 ? merged.front().end : 0;
}

}  // namespace trellan
