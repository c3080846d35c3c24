/*
 * Checks MergeRanges, HeldBytes and ContiguousPrefix together on a table of cases: each case's
 * input ranges are merged and compared with the expected list, and that merged list is then fed to
 * the two counters, so a merge error shows up in all three checks.
 */
#include "net/byte_range.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trellan {
namespace {

struct MergeCase {
  const char* name;
  std::vector<ByteRange> ranges;
  std::vector<ByteRange> merged;
  uint32_t held;
  uint32_t prefix;
};

class MergeRangesTest : public testing::TestWithParam<MergeCase> {};

TEST_P(MergeRangesTest, JoinsAndCounts) {
  const MergeCase& c = GetParam();
  const std::vector<ByteRange> merged = MergeRanges(c.ranges);
  EXPECT_EQ(merged, c.merged);
  EXPECT_EQ(HeldBytes(merged), c.held);
  EXPECT_EQ(ContiguousPrefix(merged), c.prefix);
}

// In GapStays, {0,10} and {10,12} touch and join into {0,12}, while {30,40} stays apart. That
// makes held 12 + 10 = 22, and the prefix stops at 12.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeRangesTest,
    testing::Values(MergeCase{"Nothing", {}, {}, 0, 0},
                    MergeCase{"EmptyRangesDrop", {{5, 5}, {7, 3}}, {}, 0, 0},
                    MergeCase{"TouchingJoin", {{10, 20}, {0, 10}}, {{0, 20}}, 20, 20},
                    MergeCase{"OverlapJoins", {{0, 15}, {10, 20}, {12, 14}}, {{0, 20}}, 20, 20},
                    MergeCase{"GapStays", {{30, 40}, {0, 10}, {10, 12}}, {{0, 12}, {30, 40}}, 22, 12},
                    MergeCase{"NoPrefixWithoutByteZero", {{1, 9}}, {{1, 9}}, 8, 0}),
    [](const testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trellan
