/*
 * Arithmetic over the Segment list of a ranged download. It places a received block at a segment's
 * next bytes, picks the nearest unowned segment a running answer reaches, and cuts a segment's
 * tail off into a new segment.
 */
#include "net/range_segments.h"

#include <algorithm>

namespace trellan {

BlockPlacement PlaceBlock(const Segment& segment, uint32_t blockAt, uint32_t length) {
  // Computed in 64 bits so that a block ending at 4 GiB does not wrap.
  const uint64_t blockEnd = uint64_t{blockAt} + length;
  if (segment.next >= segment.end || blockAt > segment.next || blockEnd <= segment.next) return {};
  // Example: for next 100 and end 200, a block at 80 of 50 bytes gives skip 20, until 130 and
  // length 30.
  const uint32_t skip = segment.next - blockAt;
  const uint32_t until = static_cast<uint32_t>(std::min<uint64_t>(blockEnd, segment.end));
  return {skip, until - segment.next};
}

size_t FindSegmentAhead(const std::vector<Segment>& segments, uint32_t streamAt, uint32_t answerEnd,
                        uint64_t skipBudget) {
  size_t ahead = segments.size();
  for (size_t i = 0; i < segments.size(); ++i) {
    const Segment& candidate = segments[i];
    if (candidate.owned || candidate.next >= candidate.end || candidate.next < streamAt || candidate.end > answerEnd ||
        candidate.next - streamAt > skipBudget)
      continue;
    if (ahead == segments.size() || candidate.next < segments[ahead].next) ahead = i;
  }
  return ahead;
}

size_t SplitOffEnd(std::vector<Segment>& segments, size_t index, uint32_t bytes, bool owned) {
  const uint32_t end = segments[index].end;
  // Takes at most what is still to come: with next 100, end 200 and bytes 300, all of [100, 200)
  // moves, leaving the original with next == end.
  const uint32_t from = end - std::min(bytes, end - segments[index].next);
  segments[index].end = from;  // its connection stops there, whatever it has asked for
  segments.push_back(Segment{from, from, end, owned});
  return segments.size() - 1;
}

}  // namespace trellan
