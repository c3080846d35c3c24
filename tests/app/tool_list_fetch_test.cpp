// The background tool list fetch: its result counts only within its bound,
// and waiting for it never outlasts the bound.
#include "app/tool_list_fetch.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/unique_handle.h"

namespace trellan {
namespace {

using Keys = std::vector<std::wstring>;

// A fetch that ends when the test lets it (or after a minute at the latest).
struct HeldFetch {
  HeldFetch() : release(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  CToolListFetch::Fetch Fetch(ToolListResult answer) const {
    const HANDLE event = release.get();
    return [event, answer] {
      (void)::WaitForSingleObject(event, 60000);
      return answer;
    };
  }
  UniqueHandleKernel release;
};

TEST(ToolListFetchTest, AResultWithinTheBoundIsTakenAsItIs) {
  const HeldFetch held;
  CToolListFetch fetch;
  ASSERT_TRUE(fetch.Start(held.Fetch({{L"12_3", L"7_1"}, L""}), 60000));
  ToolListResult result{{L"stale"}, L"stale"};
  EXPECT_FALSE(fetch.Wait(0, result)) << "settled before the fetch ended";
  EXPECT_FALSE(fetch.Wait(50, result));
  EXPECT_EQ(result.keys, Keys{L"stale"}) << "an unsettled wait leaves the result alone";

  ::SetEvent(held.release.get());
  ASSERT_TRUE(fetch.Wait(30000, result));
  EXPECT_EQ(result.keys, (Keys{L"12_3", L"7_1"}));
  EXPECT_EQ(result.problem, L"");
  // A copy shares the fetch (the install context is copied in tests).
  const CToolListFetch copy = fetch;
  ToolListResult again;
  EXPECT_TRUE(copy.Wait(0, again));
  EXPECT_EQ(again.keys, result.keys);
}

TEST(ToolListFetchTest, NothingStartedIsNeverSettled) {
  const CToolListFetch fetch;
  ToolListResult result;
  EXPECT_FALSE(fetch.Started());
  EXPECT_FALSE(fetch.Wait(0, result));
}

// Past the bound the list counts as missing, even when the fetch ends later
// still, before anyone asked again: what arrives late is discarded.
TEST(ToolListFetchTest, PastTheBoundTheListCountsAsMissing) {
  const HeldFetch held;
  CToolListFetch fetch;
  ASSERT_TRUE(fetch.Start(held.Fetch({{L"12_3"}, L""}), 200));
  ToolListResult result;
  ASSERT_TRUE(fetch.Wait(60000, result)) << "the wait outlasted the bound";
  EXPECT_TRUE(result.keys.empty());
  EXPECT_EQ(result.problem, ToolListLateText(200));

  ::SetEvent(held.release.get());
  ::Sleep(200);  // lets the late fetch end
  ToolListResult late;
  ASSERT_TRUE(fetch.Wait(0, late));
  EXPECT_TRUE(late.keys.empty()) << "the late list was taken";
  EXPECT_EQ(late.problem, ToolListLateText(200));
}

}  // namespace
}  // namespace trellan
