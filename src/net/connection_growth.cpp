#include "net/connection_growth.h"

#include <algorithm>
#include <numeric>

namespace trellan {
namespace {

// A window less than this far above the one before: the first connection's rate has levelled off.
constexpr double kLevelledOff = 1.25;
// The first rest after a retire, in windows; each later one is twice as long.
constexpr int kFirstRestWindows = 4;
// A trial after a rest needs the file to last this many more windows: it is
// judged over three, and what it adds must have time to count.
constexpr double kTrialNeedsWindows = 8.0;
// A rate below this share of the best window so far leaves the link room:
// the connections are held back by loss, not by the line, and one more adds
// its own rate even when the others' falling from their young bursts hides it.
constexpr double kRoomShare = 0.5;

}  // namespace

ConnectionGrowth::ConnectionGrowth(double factor, bool enabled)
    : m_factor(factor), m_phase(enabled ? Phase::kAlone : Phase::kDone), m_restWindows(kFirstRestWindows) {
  static_assert(kFirstRestWindows >= kSettledWindows, "a rest fills the settled windows");
}

ConnectionGrowth::Step ConnectionGrowth::OnWindow(double rate, double windowsLeft) {
  m_best = std::max(m_best, rate);
  switch (m_phase) {
    case Phase::kAlone:
      if (m_factor > 0 && (m_lastAlone < 0 || rate >= m_lastAlone * kLevelledOff)) {
        m_lastAlone = rate;
        return Step::kWait;
      }
      m_rateBefore = rate;
      m_phase = Phase::kStarting;
      return Step::kOpen;
    case Phase::kStarting:
      m_phase = Phase::kMeasuring;
      return Step::kWait;
    case Phase::kMeasuring:
      if (rate >= m_rateBefore * m_factor || rate < m_best * kRoomShare) {
        m_rateBefore = rate;
        m_secondLook = false;
        m_phase = Phase::kStarting;
        return Step::kOpen;
      }
      if (!m_secondLook) {
        m_secondLook = true;
        return Step::kWait;
      }
      m_secondLook = false;
      m_restLeft = m_restWindows;
      m_restWindows *= 2;
      m_phase = Phase::kResting;
      return Step::kRetire;
    case Phase::kResting:
      std::shift_left(m_settled.begin(), m_settled.end(), 1);
      m_settled[kSettledWindows - 1] = rate;
      if (m_restLeft > 0) --m_restLeft;
      if (m_restLeft > 0 || windowsLeft < kTrialNeedsWindows) return Step::kWait;
      m_rateBefore = std::accumulate(m_settled.begin(), m_settled.end(), 0.0) / kSettledWindows;
      m_phase = Phase::kStarting;
      return Step::kOpen;
    case Phase::kDone:
      break;
  }
  return Step::kWait;
}

}  // namespace trellan
