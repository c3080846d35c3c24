#pragma once
// How many connections a ranged download runs, judged once per window from
// the total rate over that window.
//
// The first connection runs alone until its rate levels off (a window less
// than a quarter above the one before): a connection still in its slow start
// raises the rate on its own, and another connection opened then would be
// credited with that rise. Then one more connection opens at a time. A new
// connection's first window is not judged (it is starting); the next one is,
// against the rate before it opened. One that raised the rate by the growth
// factor stays and the next one opens. So does one while the rate is below
// half the best window so far: on a lossy line every connection is held back
// by loss long before the line is full, and the others' rates fall for
// seconds after their young bursts (a slow start runs until the first loss),
// which hides what a new one adds. One that did neither is given one more
// window (one connection's rate swings on a lossy line) and then a connection
// ends, so that the count goes back to the best one seen: on a link that one
// connection already fills, the extra one only takes the others' share.
//
// A count judged once is tried again after a rest, when every connection has
// settled: the rate before is then the mean of the rest's last windows, and
// one more connection is tried while enough of the file is left for it to
// pay. Each rest is twice the one before, so that on a full link the trials
// stay few.
#include <array>

namespace trellan {

class ConnectionGrowth {
 public:
  enum class Step {
    kWait,    // nothing to do this window
    kOpen,    // open one more connection (call Stop when that is not possible)
    kRetire,  // end one connection
  };

  // A factor of 0 opens a connection every other window, whatever the rate.
  explicit ConnectionGrowth(double factor, bool enabled = true);

  // The total rate over the window that just ended (any unit, the same each
  // time) and how many more windows the file would take at that rate.
  [[nodiscard]] Step OnWindow(double rate, double windowsLeft);
  // No further steps: no more connections may open, or nothing is left to split.
  void Stop() { m_phase = Phase::kDone; }
  bool Judging() const { return m_phase != Phase::kDone; }

 private:
  enum class Phase { kAlone, kStarting, kMeasuring, kResting, kDone };

  static constexpr int kSettledWindows = 3;  // the rest's last windows give the rate before a trial

  double m_factor;
  Phase m_phase;
  double m_lastAlone = -1.0;   // the first connection's previous window
  double m_rateBefore = 0.0;   // the rate before the newest connection opened
  double m_best = 0.0;         // the best window so far: the line carries at least this
  bool m_secondLook = false;
  int m_restWindows = 0;       // the length of the next rest
  int m_restLeft = 0;          // windows of the current rest still to wait
  std::array<double, kSettledWindows> m_settled{};  // the rest's latest windows, oldest first
};

}  // namespace trellan
