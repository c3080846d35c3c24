#include "net/connection_growth.h"

namespace trellan {
namespace {

// A window less than this far above the one before: the first connection's rate has levelled off.
constexpr double kLevelledOff = 1.25;

}  // namespace

ConnectionGrowth::ConnectionGrowth(double factor, bool enabled)
    : m_factor(factor), m_phase(enabled ? Phase::kAlone : Phase::kDone) {}

ConnectionGrowth::Step ConnectionGrowth::OnWindow(double rate) {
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
      if (rate >= m_rateBefore * m_factor) {
        m_rateBefore = rate;
        m_secondLook = false;
        m_phase = Phase::kStarting;
        return Step::kOpen;
      }
      if (!m_secondLook) {
        m_secondLook = true;
        return Step::kWait;
      }
      m_phase = Phase::kDone;
      return Step::kRetire;
    case Phase::kDone:
      break;
  }
  return Step::kWait;
}

}  // namespace trellan
