// The family's lock and the wizard's return to the front, inside one process.
#include "app/single_instance.h"

#include <gtest/gtest.h>

#include <thread>

#include "wizard/master_dlg.h"

namespace trellan {
namespace {

// A scratch name per test program run, so that no real copy's lock is touched.
std::wstring ScratchMutexName() { return L"Local\\Trellan.Test.Lock." + std::to_wstring(::GetCurrentProcessId()); }

// A visible top-level window of the test, marked as the wizard while it lives.
class MarkedWindow {
 public:
  explicit MarkedWindow(bool marked)
      : m_window(::CreateWindowExW(0, L"STATIC", L"Wizard", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200,
                                  nullptr, nullptr, nullptr, nullptr)) {
    if (m_window && marked) ::SetPropW(m_window, kWizardWindowMark, reinterpret_cast<HANDLE>(1));
  }
  ~MarkedWindow() {
    if (!m_window) return;
    (void)::RemovePropW(m_window, kWizardWindowMark);  // absent on an unmarked window
    ::DestroyWindow(m_window);
  }
  MarkedWindow(const MarkedWindow&) = delete;
  MarkedWindow& operator=(const MarkedWindow&) = delete;
  HWND get() const { return m_window; }

 private:
  HWND m_window;
};

TEST(SingleInstanceTest, OnlyTheFirstHolderRunsUntilItEnds) {
  const std::wstring name = ScratchMutexName();
  // The first copy holds the lock on a thread of its own, as another process would.
  const UniqueHandleKernel holding(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const UniqueHandleKernel release(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(holding && release);
  bool firstWasFirst = false;
  std::thread first([&] {
    CSingleInstance guard(name.c_str());
    firstWasFirst = guard.First();
    ::SetEvent(holding.get());
    ::WaitForSingleObject(release.get(), INFINITE);
  });
  ::WaitForSingleObject(holding.get(), INFINITE);
  EXPECT_TRUE(firstWasFirst);
  {
    CSingleInstance later(name.c_str());
    EXPECT_FALSE(later.First());
    EXPECT_EQ(later.BringRunningWizardToFront(300), FrontResult::kNoWizard) << "no wizard window exists";
    EXPECT_FALSE(later.First());

    // The wait ends as soon as the running copy ends, long before its time
    // limit, and the later copy then holds the lock and runs.
    ::SetEvent(release.get());
    const ULONGLONG started = ::GetTickCount64();
    EXPECT_EQ(later.BringRunningWizardToFront(120000), FrontResult::kFamilyFreed);
    EXPECT_LT(::GetTickCount64() - started, 60000u) << "waited for the time limit";
    EXPECT_TRUE(later.First());
    first.join();

    CSingleInstance third(name.c_str());
    EXPECT_FALSE(third.First()) << "the later copy holds the lock now";
  }

  CSingleInstance afterwards(name.c_str());
  EXPECT_TRUE(afterwards.First()) << "the lock goes with the copy that held it";
  EXPECT_TRUE(ClaimSingleInstance(afterwards));
}

TEST(SingleInstanceTest, FindsOnlyTheMarkedWindow) {
  const MarkedWindow plain(false);
  EXPECT_EQ(FindWizardWindow(), nullptr);
  const MarkedWindow wizard(true);
  EXPECT_EQ(FindWizardWindow(), wizard.get());
}

// A minimized wizard comes back and takes the foreground from another window;
// one that is already shown only takes the foreground.
TEST(SingleInstanceTest, BringToFrontRestoresAndActivates) {
  const MarkedWindow other(false);
  const MarkedWindow wizard(true);
  ASSERT_NE(wizard.get(), nullptr);
  for (const bool minimized : {true, false}) {
    SCOPED_TRACE(minimized ? "minimized" : "shown");
    if (minimized) ::ShowWindow(wizard.get(), SW_MINIMIZE);
    ASSERT_EQ(::IsIconic(wizard.get()) != FALSE, minimized);
    ASSERT_TRUE(::SetForegroundWindow(other.get()));
    ASSERT_EQ(::GetForegroundWindow(), other.get());

    EXPECT_EQ(BringToFront(wizard.get()), FrontResult::kActivated);
    EXPECT_FALSE(::IsIconic(wizard.get()));
    EXPECT_EQ(::GetForegroundWindow(), wizard.get());
  }
}

}  // namespace
}  // namespace trellan
