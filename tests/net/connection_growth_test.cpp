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
  double windowsLeft = 100;  // how long the file lasts at each window's rate
};

class ConnectionGrowthTest : public testing::TestWithParam<GrowthCase> {};

TEST_P(ConnectionGrowthTest, StepsFollowTheRate) {
  ConnectionGrowth growth(1.1);
  int left = GetParam().connectionsLeft;
  std::vector<Step> steps;
  for (double rate : GetParam().rates) {
    const Step step = growth.OnWindow(rate, GetParam().windowsLeft);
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
        // Loss holds every connection far below the best window (the first one's young burst):
        // each new one stays though the others' fall hides what it adds, until the rate is
        // back within half of the best and judged as usual.
        GrowthCase{"FarBelowTheBestKeepsGrowing",
                   {4, 2, 1.8, 1.7, 1.8, 1.8, 2.5, 2.4, 2.5, 2.5, 2.5},
                   5,
                   {W, O, W, O, W, O, W, O, W, W, R}},
        // A dip in the first measured window is forgiven when the second shows the gain.
        GrowthCase{"SecondLookKeepsAConnectionThatPaysLate", {2, 2, 1, 1.5, 3, 3}, 5, {W, O, W, W, O, W}},
        // A retire is followed by a rest of four windows; then one more connection is tried
        // against the mean of the rest's last three (the burst of a young connection is gone).
        GrowthCase{"TrialAgainAfterARest",
                   {2, 2, 4, 2.1, 2, 1.5, 1.8, 2.1, 2.1, 2, 2.25, 2.3, 2.3},
                   5,
                   {W, O, W, W, R, W, W, W, O, W, O, W, W}},
        // Each rest is twice the one before: a full link sees few trials.
        GrowthCase{"RestsGrowLonger",
                   {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6},
                   5,
                   {W, O, W, W, R, W, W, W, O, W, W, R, W, W, W, W, W, W, W, O}},
        // No trial after a rest when the file ends too soon for one to pay.
        GrowthCase{"NoTrialNearTheEnd", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 5, {W, O, W, W, R, W, W, W, W, W, W}, 7}),
    [](const testing::TestParamInfo<GrowthCase>& info) { return std::string(info.param.name); });

TEST(ConnectionGrowth, DisabledNeverSteps) {
  ConnectionGrowth growth(1.1, false);
  EXPECT_FALSE(growth.Judging());
  for (double rate : {1.0, 1.0, 5.0, 5.0}) EXPECT_EQ(growth.OnWindow(rate, 100), Step::kWait);
}

TEST(ConnectionGrowth, FactorZeroOpensEveryOtherWindow) {
  ConnectionGrowth growth(0.0);
  std::vector<Step> steps;
  for (int i = 0; i < 5; ++i) steps.push_back(growth.OnWindow(0.0, 100));
  EXPECT_EQ(steps, (std::vector<Step>{O, W, O, W, O}));
}

}  // namespace
}  // namespace trellan
