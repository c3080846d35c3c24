// Handing out a ranged download's parts, and placing the bytes an answer brings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/range_segments.h"

namespace trellan {
namespace {

// One PlaceBlock row: a Segment as {first byte, next byte to write, end, held}, where a received
// block starts and its length, and the placement expected as {offset into the block, bytes to
// write}. {} means nothing is written.
struct PlaceCase {
  const char* name;
  Segment segment;
  uint32_t blockAt;
  uint32_t length;
  BlockPlacement want;
};

class PlaceBlockTest : public testing::TestWithParam<PlaceCase> {};

// PlaceBlock writes only bytes that continue the segment at its next byte and stop at its end.
// Bytes already written are skipped, and a block that would leave a gap is refused.
TEST_P(PlaceBlockTest, WritesOnlyTheSegmentsNextBytes) {
  EXPECT_EQ(PlaceBlock(GetParam().segment, GetParam().blockAt, GetParam().length), GetParam().want);
}

// Worked rows: next 300, end 400, block at 260 of 100 bytes skips 40 already written and writes 60
// up to 360; a block at 250 of 300 skips 50 and writes 100, up to the end. A block at 160 when the
// next byte is 150 writes nothing. Next 0xFFFFFFF0 with end 0xFFFFFFFF gives 15 bytes of a 64-byte
// block, with no wrap past the top.
INSTANTIATE_TEST_SUITE_P(
    Blocks, PlaceBlockTest,
    testing::Values(PlaceCase{"AtTheNextByte", {100, 150, 400, true}, 150, 50, {0, 50}},
                    PlaceCase{"PastTheEndIsCut", {100, 380, 400, true}, 380, 50, {0, 20}},
                    PlaceCase{"WhollyBeforeTheNextByteIsSkipped", {300, 300, 400, true}, 200, 100, {}},
                    PlaceCase{"ReachingTheNextByteWritesTheRest", {300, 300, 400, true}, 260, 100, {40, 60}},
                    PlaceCase{"SpanningTheWholeSegment", {300, 300, 400, true}, 250, 300, {50, 100}},
                    PlaceCase{"SegmentDone", {100, 400, 400, true}, 400, 10, {}},
                    PlaceCase{"CutBelowTheBlock", {100, 200, 200, true}, 200, 64, {}},
                    PlaceCase{"StartingPastTheNextByteWouldLeaveAHole", {100, 150, 400, true}, 160, 10, {}},
                    PlaceCase{"NearTheTopOfTheOffsets", {0, 0xFFFFFFF0u, 0xFFFFFFFFu, true}, 0xFFFFFFF0u, 64, {0, 15}}),
    [](const testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

// One FindSegmentAhead row: the segments, where the answer's stream stands, where the answer ends,
// how many bytes may be read past to reach a segment, and the index expected.
struct AheadCase {
  const char* name;
  std::vector<Segment> segments;
  uint32_t streamAt;
  uint32_t answerEnd;
  uint64_t skipBudget;
  size_t want;  // 99: none
};

class FindSegmentAheadTest : public testing::TestWithParam<AheadCase> {};

// The rows expect a free segment whose next byte the stream reaches within the budget: 30 bytes
// held by another segment may be passed with a budget of 30 but not 29. When two qualify, the
// nearest wins even if listed later. None is found when the segment is held, ends past the
// answer's end, lies behind the stream, or has nothing left to fetch.
TEST_P(FindSegmentAheadTest, FindsTheNearestFreeSegmentTheAnswerReaches) {
  const size_t found = FindSegmentAhead(GetParam().segments, GetParam().streamAt, GetParam().answerEnd, GetParam().skipBudget);
  // An index equal to the segment count means none was found; it is mapped to 99 to match the
  // table.
  EXPECT_EQ(found == GetParam().segments.size() ? 99u : found, GetParam().want);
}

// The answer's own segment [0, 100) is done; what lies further on varies.
INSTANTIATE_TEST_SUITE_P(
    Segments, FindSegmentAheadTest,
    testing::Values(
        AheadCase{"RightAfterIt", {{0, 100, 100, true}, {100, 100, 200, false}}, 100, 1000, 0, 1},
        AheadCase{"PastBytesAnotherHolds", {{0, 100, 100, true}, {100, 130, 130, true}, {130, 130, 200, false}}, 100, 1000, 30, 2},
        AheadCase{"TheNearestOfTwo",
                  {{0, 100, 100, true}, {500, 500, 600, false}, {100, 150, 150, true}, {150, 150, 300, false}}, 100, 1000, 500, 3},
        AheadCase{"TooFarToReadFor", {{0, 100, 100, true}, {100, 130, 130, true}, {130, 130, 200, false}}, 100, 1000, 29, 99},
        AheadCase{"OwnedByAnother", {{0, 100, 100, true}, {100, 100, 200, true}}, 100, 1000, 100, 99},
        AheadCase{"PastTheAnswersEnd", {{0, 100, 100, true}, {100, 100, 200, false}}, 100, 150, 100, 99},
        AheadCase{"BehindTheAnswer", {{50, 50, 80, false}, {0, 100, 100, true}}, 100, 1000, 100, 99},
        AheadCase{"AlreadyFetched", {{0, 100, 100, true}, {100, 200, 200, false}}, 100, 1000, 100, 99}),
    [](const testing::TestParamInfo<AheadCase>& info) { return std::string(info.param.name); });

// The first call cuts 300 bytes from the end of [100, 1000) unwritten, so segment 0 now ends at
// 700 and the new held segment [700, 1000) is appended at index 1, which is returned. The second
// asks for 5000, but only 600 bytes (100 to 700) remain. All of them move to a new unheld segment
// at index 2, and segment 0 ends at its next byte.
TEST(SplitOffEnd, CutsTheLastBytesOffAtMostWhatIsLeft) {
  std::vector<Segment> segments{{0, 100, 1000, true}};
  EXPECT_EQ(SplitOffEnd(segments, 0, 300, true), 1u);
  EXPECT_EQ(segments, (std::vector<Segment>{{0, 100, 700, true}, {700, 700, 1000, true}}));
  EXPECT_EQ(SplitOffEnd(segments, 0, 5000, false), 2u);  // everything still to come, nothing held
  EXPECT_EQ(segments[0], (Segment{0, 100, 100, true}));
  EXPECT_EQ(segments[2], (Segment{100, 100, 700, false}));
}

}  // namespace
}  // namespace trellan
