// The progress bar through whole installs: each row is one event the page
// passes on and the position the bar must show after it.
#include "install/install_bar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace trellan {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

struct BarEvent {
  enum Kind { kSize, kAdvance, kComplete } kind;
  InstallPart part = InstallPart::kCoreDownload;
  double done = 0;
  InstallPackage package = InstallPackage::kCore;
  uint64_t bytes = 0;
  int position = 0;  // expected after the event
};

BarEvent Size(InstallPackage package, uint64_t bytes, int position) {
  return {BarEvent::kSize, {}, 0, package, bytes, position};
}
BarEvent At(InstallPart part, double done, int position) { return {BarEvent::kAdvance, part, done, {}, 0, position}; }
BarEvent Done() { return {BarEvent::kComplete, {}, 0, {}, 0, kBarMaximum}; }

struct BarCase {
  std::string name;
  bool coreSkipped;
  std::vector<BarEvent> events;
};

using P = InstallPart;
using K = InstallPackage;

// Positions are 1 + share * 999 until a size arrives, and from then on the
// position at that moment plus the share of what was left.
const BarCase kCases[] = {
    {"SizesAsTheDownloadsAnnounceThem",
     false,
     {
         At(P::kCoreDownload, 0, 1),
         Size(K::kCore, 3 * kMiB, 1),
         At(P::kCoreDownload, 0.5, 125),  // 1.5 of 3 + 3 + 3 + 3 (the tool counts as large as the core)
         At(P::kCoreDownload, 1, 250),
         At(P::kCoreUnpack, 0.5, 375),
         At(P::kCoreUnpack, 1, 500),
         At(P::kToolDownload, 0, 500),
         Size(K::kTool, 1 * kMiB, 500),  // the rest, 500..1000, is shared by the tool's two parts
         At(P::kToolDownload, 0.5, 625),
         At(P::kToolDownload, 1, 750),
         At(P::kToolUnpack, 0.5, 875),
         At(P::kToolUnpack, 1, 999),  // the end waits for completion
         Done(),
     }},
    {"SizesKnownBeforeTheStart",
     false,
     {
         Size(K::kCore, 3 * kMiB, 1),
         Size(K::kTool, 1 * kMiB, 1),
         At(P::kCoreDownload, 0.5, 188),  // 1.5 of 3 + 3 + 1 + 1
         At(P::kCoreUnpack, 1, 750),
         At(P::kToolDownload, 0.5, 812),
         At(P::kToolUnpack, 1, 999),
         Done(),
     }},
    {"SizesNeverKnown",
     false,
     {
         At(P::kCoreDownload, 1, 250),
         At(P::kCoreUnpack, 1, 500),
         At(P::kToolDownload, 1, 750),
         At(P::kToolUnpack, 0.5, 875),
         Done(),
     }},
    {"OverAnExistingInstallTheToolOwnsTheBar",
     true,
     {
         At(P::kToolDownload, 0, 1),
         At(P::kToolDownload, 0.5, 250),
         Size(K::kTool, 5 * kMiB, 250),
         At(P::kToolDownload, 1, 500),
         At(P::kToolUnpack, 0.5, 750),
         Done(),
     }},
    {"NeverBackwards",
     false,
     {
         Size(K::kCore, 1 * kMiB, 1),
         At(P::kCoreDownload, 0.8, 200),
         At(P::kCoreDownload, 0.2, 200),  // a download started again from the beginning
         At(P::kCoreDownload, 0.9, 225),
         Size(K::kCore, 9 * kMiB, 225),  // a later, different announcement does not reshape the bar
         At(P::kCoreUnpack, 0, 250),
         At(P::kCoreDownload, 1, 250),  // a late report of an earlier part
         Size(K::kTool, 3 * kMiB, 250),  // the tool is three times the core: the rest is shared 1 : 3 : 3
         At(P::kCoreUnpack, 1, 357),     // 250 + 750 / 7
         At(P::kToolDownload, 1, 678),   // 250 + 750 * 4 / 7
     }},
    {"ToolPackageMissing",
     false,
     {
         Size(K::kCore, 2 * kMiB, 1),
         At(P::kCoreUnpack, 1, 500),
         At(P::kToolDownload, 0, 500),
         Done(),
         At(P::kToolUnpack, 0, kBarMaximum),  // nothing moves a complete bar
     }},
};

class InstallBarTest : public testing::TestWithParam<BarCase> {};

TEST_P(InstallBarTest, PositionsFollowTheEvents) {
  const BarCase& c = GetParam();
  CInstallBar bar(c.coreSkipped);
  EXPECT_EQ(bar.Position(), kBarMinimum);
  for (size_t row = 0; row < c.events.size(); ++row) {
    const BarEvent& e = c.events[row];
    SCOPED_TRACE(testing::Message() << "row " << row);
    switch (e.kind) {
      case BarEvent::kSize:
        bar.SetPackageSize(e.package, e.bytes);
        EXPECT_EQ(bar.Position(), e.position);
        break;
      case BarEvent::kAdvance:
        EXPECT_EQ(bar.Advance(e.part, e.done), e.position);
        break;
      case BarEvent::kComplete:
        EXPECT_EQ(bar.Complete(), e.position);
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(WholeInstalls, InstallBarTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<BarCase>& info) { return info.param.name; });

}  // namespace
}  // namespace trellan
