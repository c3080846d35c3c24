// The connection count of a ranged download, window by window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/connection_growth.h"

namespace trellan {
namespace {

using Step = ConnectionGrowth::Step;

struct GrowthCase {
  const char* name;
  std::vector<double> rates;  // one per window
  // What the engine could do: how many kOpen steps succeed before it runs out of connections.
  int connectionsLeft;
  std::vector<Step> steps;
};

class ConnectionGrowthTest : public testing::TestWithParam<GrowthCase> {};

TEST_P(ConnectionGrowthTest, StepsFollowTheRate) {
  ConnectionGrowth growth(1.1);
  int left = GetParam().connectionsLeft;
  std::vector<Step> steps;
  for (double rate : GetParam().rates) {
    const Step step = growth.OnWindow(rate);
    steps.push_back(step);
    if (step == Step::kOpen && left-- == 0) growth.Stop();
  }
  EXPECT_EQ(steps, GetParam().steps);
}

constexpr Step W = Step::kWait;
constexpr Step O = Step::kOpen;
constexpr Step R = Step::kRetire;

INSTANTIATE_TEST_SUITE_P(
    Rates, ConnectionGrowthTest,
    testing::Values(
        // One connection fills the link: the second one is measured twice, then one ends.
        GrowthCase{"FullLinkRetiresTheExtraConnection", {5, 6, 6, 6, 6, 6, 6, 6}, 5, {W, O, W, W, R, W, W, W}},
        // A slow start is waited out: every window doubles until the rate levels off.
        GrowthCase{"SlowStartIsWaitedOut", {0.3, 1, 2.5, 5, 6, 6, 6, 6}, 5, {W, W, W, W, O, W, W, R}},
        // A lossy line: each connection adds its own share until the maximum.
        GrowthCase{"LossyLineGrowsToTheMaximum", {1, 1, 1, 2, 2, 3, 3, 4, 4, 5}, 3, {W, O, W, O, W, O, W, O, W, W}},
        // A dip in the first measured window is forgiven when the second shows the gain.
        GrowthCase{"SecondLookKeepsAConnectionThatPaysLate", {2, 2, 1, 1.5, 3, 3}, 5, {W, O, W, W, O, W}},
        // The count stays as it is once judged: no step follows a retire.
        GrowthCase{"NothingAfterARetire", {2, 2, 2, 2, 2, 9, 9, 9}, 5, {W, O, W, W, R, W, W, W}}),
    [](const testing::TestParamInfo<GrowthCase>& info) { return std::string(info.param.name); });

TEST(ConnectionGrowth, DisabledNeverSteps) {
  ConnectionGrowth growth(1.1, false);
  EXPECT_FALSE(growth.Judging());
  for (double rate : {1.0, 1.0, 5.0, 5.0}) EXPECT_EQ(growth.OnWindow(rate), Step::kWait);
}

TEST(ConnectionGrowth, FactorZeroOpensEveryOtherWindow) {
  ConnectionGrowth growth(0.0);
  std::vector<Step> steps;
  for (int i = 0; i < 5; ++i) steps.push_back(growth.OnWindow(0.0));
  EXPECT_EQ(steps, (std::vector<Step>{O, W, O, W, O}));
}

}  // namespace
}  // namespace trellan
