#pragma once
// One file fetched over several ranged HTTP connections at once, for links
// where a single TCP connection stays far below the line's rate (long round
// trips with loss).
//
// The file is already open and sized by the caller, and one connection (the
// caller's, borrowed) already answers with the body from some offset to the
// end. That connection owns the range up to the next held byte; more
// connections are opened one at a time, each only while the previous one
// raised the total rate, up to the plan's maximum (net/connection_growth.h).
// A new connection takes about its share of a few windows from the end of
// the largest range; when it did not raise the rate, it ends (after that
// share, or where it stands when much is left, and the rest of its range waits
// for a connection whose answer runs on into it or the next one out of
// work), and another is tried after a rest. One that finished its own
// range takes a range nobody holds yet, else the upper half of the largest
// range still being fetched when that half is worth a new connection's start.
// One that read a whole answer asks for its next range on the same connection
// when the server keeps it and it runs as fast as a new one would start.
// Each connection runs on a thread of its own and writes at its offset
// through the one file handle.
//
// Per range the single-connection rules hold: a connection that fails or
// stalls (no byte within the receive time-out) reconnects with "Range" and
// "If-Range" for the rest of its own range, at most five times in a row.
// Every answer must be a 206 with exactly the Content-Range asked for, the
// same complete length, and no other validator; anything else (a 200 because
// the file changed or ranges are ignored, another range, a 416, a 503) stops
// every connection and ends the run as kFallback, so that the caller goes on
// over one connection from the bytes held.
//
// Threads: Run blocks the calling thread (the scheduler's worker) until the
// outcome; every host call happens on that thread.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net/byte_range.h"
#include "net/http_socket.h"
#include "net/system_proxy.h"
#include "net/url_parts.h"

namespace trellan {

// What the engine tells the caller while it runs; every call on Run's thread.
class IRangedDownloadHost {
 public:
  // The download's own stop request (read after every step of the run).
  virtual bool StopRequested() const = 0;
  // At most once per progress interval: the bytes held in all ranges so far,
  // never less than before.
  virtual void OnRangedProgress(uint32_t held) = 0;
  // A range's connection failed and reconnects after the reconnect wait;
  // `attempt` counts from 0 for that range's consecutive failures.
  virtual void OnRangedReconnect(int attempt, uint32_t offset, const std::wstring& reason) = 0;
  // The bytes [0, end) are all on disk; called as `end` grows. No write runs
  // during the call, so the file may be read through its handle (at any offset).
  virtual void OnContiguousPrefix(HANDLE file, uint32_t end) = 0;

 protected:
  ~IRangedDownloadHost() = default;
};

struct RangedDownloadPlan {
  UrlParts url;           // where the first connection's request went (after any redirects)
  ProxyEndpoint proxy;    // the way there; direct when none
  std::string validator;  // sent with every range as If-Range; never empty
  uint32_t size = 0;      // the complete length
  HANDLE file = nullptr;  // open for writing; the engine positions it before every write
  // Bytes already on disk (from an earlier run); merged.
  std::vector<ByteRange> held;
  // The caller's open connection and the offset its body starts at (the
  // end of the first held run, 0 for a fresh file).
  CHttpSocket* first = nullptr;
  uint32_t firstOffset = 0;
  HANDLE stopEvent = nullptr;  // set when the download is stopped

  int maxConnections = 6;
  unsigned long receiveTimeoutMs = CHttpSocket::kDefaultRecvTimeoutMs;
  unsigned long reconnectWaitMs = 3'000;
  unsigned long progressIntervalMs = 1'000;
  // Each connection count runs a window to start, then a window in which
  // the total rate is measured; another connection opens when that rate is
  // this factor above the one measured before the last connection opened.
  unsigned long growthWindowMs = 1'000;
  double growthFactor = 1.1;
  int maxReconnects = 5;                // per range, in a row
  uint32_t minStealBytes = 256 * 1024;  // a range is split only when each half gets at least this
  uint32_t receiveBlockSize = 1024 * 1024;  // per connection
  bool (*writeBlock)(HANDLE file, const char* data, DWORD size) = nullptr;
};

enum class RangedOutcome {
  kComplete,
  kFallback,          // an answer did not fit; go on over one connection
  kReconnectsUsedUp,  // one range failed five reconnects in a row
  kWriteFailed,       // see RangedResult::writeError
  kStopped,
};

struct RangedResult {
  RangedOutcome outcome = RangedOutcome::kStopped;
  std::vector<ByteRange> held;  // merged: what is on disk (and counted) at the end
  DWORD writeError = ERROR_SUCCESS;
  std::wstring why;          // for the install log: the answer behind a fallback or the last failure
  int connectionsOpened = 1;  // the most connections that ran at once
};

// Runs the whole ranged download; see above.
[[nodiscard]] RangedResult RunRangedDownload(const RangedDownloadPlan& plan, IRangedDownloadHost& host);

}  // namespace trellan
