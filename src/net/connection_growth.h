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
// factor stays and the next one opens; one that did not is given one more
// window (one connection's rate swings on a lossy line) and then a connection
// ends, so that the count goes back to the best one seen: on a link that one
// connection already fills, the extra one only takes the others' share.
namespace trellan {

class ConnectionGrowth {
 public:
  enum class Step {
    kWait,    // nothing to do this window
    kOpen,    // open one more connection (call Stop when that is not possible)
    kRetire,  // end one connection; the count is judged no further
  };

  // A factor of 0 opens a connection every other window, whatever the rate.
  explicit ConnectionGrowth(double factor, bool enabled = true);

  // The total rate over the window that just ended (any unit, the same each time).
  [[nodiscard]] Step OnWindow(double rate);
  // No further steps: no more connections may open, or nothing is left to split.
  void Stop() { m_phase = Phase::kDone; }
  bool Judging() const { return m_phase != Phase::kDone; }

 private:
  enum class Phase { kAlone, kStarting, kMeasuring, kDone };

  double m_factor;
  Phase m_phase;
  double m_lastAlone = -1.0;   // the first connection's previous window
  double m_rateBefore = 0.0;   // the rate before the newest connection opened
  bool m_secondLook = false;
};

}  // namespace trellan
