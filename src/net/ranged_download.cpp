#include "net/ranged_download.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

#include "net/connection_growth.h"
#include "net/partial_download.h"
#include "net/range_segments.h"
#include "support/install_log.h"
#include "support/text_codec.h"
#include "support/unique_handle.h"

namespace trellan {
namespace {

uint64_t Now() { return ::GetTickCount64(); }

// A connection on trial is given about what its fair share of the rate
// before it would bring in this many windows: a little more than the three
// windows it is judged over (to start, measured, measured again).
constexpr double kTrialWindows = 3.5;
// A connection judged to add nothing finishes its range when that takes at
// most this many windows at its own last rate.
constexpr uint64_t kFinishWindows = 2;
// A connection out of work takes half of another's range only when that
// half would take its owner at least this many windows at its last rate: a
// new connection spends round trips on its handshake, request and slow start.
constexpr uint64_t kStealWindows = 2;
// A connection kept open asks for its next range at the cost of one round
// trip, at the rate it already runs at, so a smaller half pays.
constexpr uint64_t kStealWindowsKept = 1;
constexpr uint64_t kFilePointerUnknown = UINT64_MAX;

// One connection's thread: the segment it fetches and the bytes it wrote.
struct Connection {
  size_t segment = 0;
  uint64_t bytes = 0;
  uint64_t bytesAtWindowStart = 0;
  uint64_t bytesLastWindow = 0;
  bool firstWindowEnded = false;
  bool retire = false;  // it ends at its next step; its segment was cut where it stood
  bool running = true;
};

struct ReconnectNotice {
  int attempt = 0;
  uint32_t offset = 0;
  std::wstring reason;
};

enum class AnswerFit { kFits, kNoAnswer, kUnusable };

std::wstring ReceiveFailureText(int got, int error) {
  if (got == 0) return L"the connection was closed";
  if (error == WSAETIMEDOUT) return L"no data within the receive time-out";
  return L"the receive failed, " + Win32ErrorText(static_cast<DWORD>(error));
}

class RangedDownload {
 public:
  RangedDownload(const RangedDownloadPlan& plan, IRangedDownloadHost& host)
      : m_plan(plan),
        m_host(host),
        m_wake(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        m_quit(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  RangedResult Run();

 private:
  bool StartConnection(CHttpSocket& socket, bool open, size_t segment);
  bool OpenAnotherConnection(uint32_t trialBytes = 0);
  // About a fair share of `bytesPerMs` among `connections` over the trial.
  uint32_t TrialBytes(double bytesPerMs, int connections) const;
  void RetireNewestConnection();
  void ConnectionMain(CHttpSocket& socket, size_t connection, bool open) noexcept;
  void Fetch(CHttpSocket& socket, size_t connection, bool open);
  // Asks for [from, end): on the open connection when `kept`, else on a new one.
  AnswerFit OpenRange(CHttpSocket& socket, uint32_t from, uint32_t end, bool kept, std::wstring& why) const;
  AnswerFit AnswerFits(CHttpSocket& socket, uint32_t from, uint32_t end, std::wstring& why) const;
  // A connection kept open is worth its next range when it brings at least
  // what a new connection brought in its first window.
  bool WorthKeeping(const Connection& connection) const;  // m_mutex held
  bool TakeWork(size_t& segment, uint32_t trialBytes = 0, uint64_t stealWindows = kStealWindows);  // m_mutex held
  void End(RangedOutcome outcome, std::wstring why, DWORD error = ERROR_SUCCESS);
  void EndLocked(RangedOutcome outcome, std::wstring why, DWORD error);
  std::vector<ByteRange> HeldLocked() const;
  bool Quitting() const { return ::WaitForSingleObject(m_quit.get(), 0) == WAIT_OBJECT_0; }

  const RangedDownloadPlan& m_plan;
  IRangedDownloadHost& m_host;
  UniqueHandleKernel m_wake;  // auto-reset: a notice, the end, or a connection out of work
  UniqueHandleKernel m_quit;  // manual reset: every connection stops

  // Made and read by Run's thread only; each connection thread has its socket by reference.
  std::vector<std::unique_ptr<CHttpSocket>> m_ownSockets;
  std::vector<CHttpSocket*> m_sockets;
  std::vector<std::thread> m_threads;

  // Guards what follows; held across every write, so that positioning and
  // writing the shared handle is one step, and across OnContiguousPrefix.
  mutable std::mutex m_mutex;
  std::vector<Segment> m_segments;  // never shrinks: connections keep indexes
  std::vector<Connection> m_connections;  // one per thread, in the order they started
  std::vector<ReconnectNotice> m_notices;
  uint32_t m_held = 0;
  uint64_t m_newConnectionFirstWindow = 0;  // the most a new connection brought in its first window
  uint64_t m_filePointer = kFilePointerUnknown;  // where the handle's next write lands
  int m_fetching = 0;  // connection threads that have not returned
  bool m_ended = false;
  RangedOutcome m_outcome = RangedOutcome::kStopped;
  std::wstring m_why;
  DWORD m_writeError = ERROR_SUCCESS;
};

std::vector<ByteRange> RangedDownload::HeldLocked() const {
  std::vector<ByteRange> held;
  held.reserve(m_segments.size());
  for (const Segment& segment : m_segments) held.push_back({segment.first, segment.next});
  return MergeRanges(std::move(held));
}

void RangedDownload::EndLocked(RangedOutcome outcome, std::wstring why, DWORD error) {
  if (!m_ended) {  // the first reason wins; what follows is its echo
    m_ended = true;
    m_outcome = outcome;
    m_why = std::move(why);
    m_writeError = error;
  }
  ::SetEvent(m_quit.get());
  ::SetEvent(m_wake.get());
}

void RangedDownload::End(RangedOutcome outcome, std::wstring why, DWORD error) {
  std::lock_guard lock(m_mutex);
  EndLocked(outcome, std::move(why), error);
}

bool RangedDownload::WorthKeeping(const Connection& connection) const {
  return connection.bytesLastWindow >= m_newConnectionFirstWindow;
}

bool RangedDownload::TakeWork(size_t& segment, uint32_t trialBytes, uint64_t stealWindows) {
  // First a range nobody fetches (a gap between ranges kept from an earlier run)...
  for (size_t i = 0; i < m_segments.size(); ++i) {
    if (!m_segments[i].owned && m_segments[i].next < m_segments[i].end) {
      m_segments[i].owned = true;
      segment = i;
      return true;
    }
  }
  // ...else the upper half of the largest range still to come.
  size_t largest = m_segments.size();
  uint32_t largestLeft = 0;
  for (size_t i = 0; i < m_segments.size(); ++i) {
    const uint32_t left = m_segments[i].end - m_segments[i].next;
    if (left > largestLeft) {
      largest = i;
      largestLeft = left;
    }
  }
  if (largest == m_segments.size() || largestLeft / 2 < m_plan.minStealBytes) return false;
  // Half a range is worth a new connection only when its own connection
  // would need a while for it: a new one spends round trips on its handshake,
  // its request and its slow start, and near the end of a file on a long
  // route it would bring the bytes later than the owner does.
  if (trialBytes == 0) {
    for (const Connection& owner : m_connections) {
      if (owner.running && owner.segment == largest && largestLeft / 2 < stealWindows * owner.bytesLastWindow)
        return false;
    }
  }
  // A connection on trial takes only its trial's worth, from the end: should
  // it add nothing, it finishes that soon, and the range's own connection
  // runs on to it without another connection starting for the rest.
  const uint32_t taken = trialBytes == 0 ? largestLeft / 2 : std::clamp(trialBytes, m_plan.minStealBytes, largestLeft / 2);
  segment = SplitOffEnd(m_segments, largest, taken, true);
  return true;
}

AnswerFit RangedDownload::OpenRange(CHttpSocket& socket, uint32_t from, uint32_t end, bool kept,
                                    std::wstring& why) const {
  const UrlParts& url = m_plan.url;
  int length = 0;
  // No handshake on a kept connection, and its congestion window is open
  // already (a new connection on a long route spends seconds in slow start).
  if (kept && socket.BuildRequest(url.host, url.port, RequestTarget(url), from, length, m_plan.validator, end - 1) &&
      socket.SendOnOpenConnection())
    return AnswerFits(socket, from, end, why);
  if (kept) (void)socket.Close();  // the server closed it meanwhile: a new connection
  socket.Reset();
  socket.SetRoute(url.scheme, m_plan.proxy);  // the same scheme and proxy as the first connection
  if (!socket.BuildRequest(url.host, url.port, RequestTarget(url), from, length, m_plan.validator, end - 1)) {
    why = L"the range request does not fit";
    return AnswerFit::kUnusable;
  }
  if (!socket.CreateSocket() || !socket.Connect(url.host, url.port, url.scheme) || !socket.SendRequest() ||
      !socket.SetRecvTimeout() || !socket.HeaderComplete()) {
    (void)socket.Close();  // a failed attempt; the reconnect rules take over
    return AnswerFit::kNoAnswer;
  }
  return AnswerFits(socket, from, end, why);
}

AnswerFit RangedDownload::AnswerFits(CHttpSocket& socket, uint32_t from, uint32_t end, std::wstring& why) const {
  // Only the bytes asked for, of the same file: a 206 with that Content-Range,
  // the same complete length, the same validator when it names one.
  const int status = socket.GetStatusCode();
  std::string rangeText;
  std::string lengthText;
  ContentRange range;
  uint32_t bodyLength = 0;
  const std::string validator = ResponseValidator(socket);
  const bool hasRange = socket.FindHeaderValue("Content-Range", rangeText);
  bool fits = status == 206 && hasRange && ParseContentRange(rangeText, range) && range.first == from &&
              range.last + 1 == end && range.total == int64_t{m_plan.size} &&
              (validator.empty() || validator == m_plan.validator);
  if (fits && socket.GetContentLength(lengthText) >= 0)
    fits = ParseContentLength(lengthText, bodyLength) && bodyLength == end - from;
  if (fits) return AnswerFit::kFits;
  why = L"bytes " + std::to_wstring(from) + L"-" + std::to_wstring(end - 1) + L" answered HTTP " +
        std::to_wstring(status);
  if (hasRange) why += L" (" + CodePageToWide(rangeText, AnsiCodePage()) + L")";
  if (!validator.empty() && validator != m_plan.validator) why += L" with another validator";
  (void)socket.Close();  // nothing of this answer reaches the file
  return AnswerFit::kUnusable;
}

void RangedDownload::Fetch(CHttpSocket& socket, size_t connection, bool open) {
  std::vector<char> block(m_plan.receiveBlockSize);
  int failures = 0;  // in a row, for the range this connection fetches
  size_t segment = 0;
  // The open answer's next byte and its end: the first connection's runs to
  // the end of the file, every other one to the end of the range it asked for.
  uint32_t streamAt = 0;
  uint32_t answerEnd = m_plan.size;
  bool kept = false;  // no answer open, but the connection is, for the next range
  {
    std::lock_guard lock(m_mutex);
    streamAt = m_segments[m_connections[connection].segment].next;
  }
  for (;;) {
    if (Quitting()) return;
    uint32_t next = 0;
    uint32_t end = 0;
    {
      std::lock_guard lock(m_mutex);
      segment = m_connections[connection].segment;
      if (m_segments[segment].next >= m_segments[segment].end) {
        Connection& self = m_connections[connection];
        // A range left by a connection that ended, further on in this very
        // answer: reading on to it costs less than a new connection's start.
        const size_t ahead = open ? FindSegmentAhead(m_segments, streamAt, answerEnd, self.bytesLastWindow) : 0;
        if (open && ahead < m_segments.size()) {
          m_segments[ahead].owned = true;
          segment = ahead;
        } else if (open) {
          // A whole answer leaves its connection open for the next range when
          // the server keeps it and it runs as fast as a new one would start;
          // the rest of an answer cut short belongs to another range.
          kept = streamAt == answerEnd && socket.AnswerKeepsConnection() && WorthKeeping(self);
          if (!kept) (void)socket.Close();
          open = false;
        }
        if (!open && (self.retire || !TakeWork(segment, 0, kept ? kStealWindowsKept : kStealWindows))) {
          if (kept) (void)socket.Close();  // no range left for it
          return;
        }
        self.segment = segment;
        failures = 0;
      }
      next = m_segments[segment].next;
      end = m_segments[segment].end;
    }
    std::wstring why;
    if (!open) {
      const AnswerFit fit = OpenRange(socket, next, end, kept, why);
      kept = false;
      if (fit == AnswerFit::kUnusable) return End(RangedOutcome::kFallback, std::move(why));
      open = fit == AnswerFit::kFits;
      streamAt = next;
      answerEnd = end;
    }
    int got = 0;
    if (open) {
      got = socket.Receive(block.data(), static_cast<int>(std::min<size_t>(end - streamAt, block.size())));
      if (got <= 0) open = false;  // Receive closed it
    }
    if (got <= 0) {
      if (Quitting()) return;
      why = ReceiveFailureText(got, got < 0 ? socket.LastReceiveError() : 0);
      if (failures >= m_plan.maxReconnects) return End(RangedOutcome::kReconnectsUsedUp, std::move(why));
      {
        std::lock_guard lock(m_mutex);
        m_notices.push_back({failures, next, std::move(why)});
      }
      ::SetEvent(m_wake.get());
      const HANDLE waits[] = {m_quit.get(), m_plan.stopEvent};
      if (::WaitForMultipleObjects(2, waits, FALSE, m_plan.reconnectWaitMs) != WAIT_TIMEOUT) return;
      ++failures;
      continue;
    }
    failures = 0;
    const uint32_t blockAt = streamAt;
    streamAt += static_cast<uint32_t>(got);
    std::lock_guard lock(m_mutex);
    Segment& own = m_segments[segment];
    // Bytes before the range's next one are another's, read on the way to
    // it; the range may have been cut while this receive ran, and the bytes
    // past its end are another's too.
    const BlockPlacement place = PlaceBlock(own, blockAt, static_cast<uint32_t>(got));
    if (place.length == 0) continue;
    const uint32_t fits = place.length;
    // One connection alone writes on where it stopped: no seek per block.
    const LARGE_INTEGER at{.QuadPart = own.next};
    if (m_filePointer != own.next && !::SetFilePointerEx(m_plan.file, at, nullptr, FILE_BEGIN))
      return EndLocked(RangedOutcome::kWriteFailed, L"writing the file failed", ::GetLastError());
    m_filePointer = kFilePointerUnknown;  // a failed write leaves it anywhere
    if (!m_plan.writeBlock(m_plan.file, block.data() + place.skip, fits))
      return EndLocked(RangedOutcome::kWriteFailed, L"writing the file failed", ::GetLastError());
    m_filePointer = own.next + fits;
    own.next += fits;
    m_held += fits;
    m_connections[connection].bytes += fits;
    if (m_held == m_plan.size) ::SetEvent(m_wake.get());
  }
}

void RangedDownload::ConnectionMain(CHttpSocket& socket, size_t connection, bool open) noexcept {
  try {
    Fetch(socket, connection, open);
  } catch (...) {
    End(RangedOutcome::kFallback, L"a connection ran out of memory");
  }
  {
    std::lock_guard lock(m_mutex);
    --m_fetching;
    m_connections[connection].running = false;
  }
  ::SetEvent(m_wake.get());
}

bool RangedDownload::StartConnection(CHttpSocket& socket, bool open, size_t segment) {
  size_t connection = 0;
  try {
    std::lock_guard lock(m_mutex);
    m_connections.push_back(Connection{.segment = segment});
    connection = m_connections.size() - 1;
    ++m_fetching;
  } catch (...) {
    std::lock_guard lock(m_mutex);
    m_segments[segment].owned = false;  // another connection may take it
    return false;
  }
  try {
    m_threads.emplace_back([this, &socket, connection, open] { ConnectionMain(socket, connection, open); });
    return true;
  } catch (...) {
    std::lock_guard lock(m_mutex);
    --m_fetching;
    m_connections[connection].running = false;
    m_segments[segment].owned = false;
    return false;
  }
}

bool RangedDownload::OpenAnotherConnection(uint32_t trialBytes) {
  if (static_cast<int>(m_sockets.size()) >= m_plan.maxConnections) return false;
  size_t segment = 0;
  {
    std::lock_guard lock(m_mutex);
    if (m_ended || !TakeWork(segment, trialBytes)) return false;
  }
  try {
    m_ownSockets.push_back(std::make_unique<CHttpSocket>());
    m_ownSockets.back()->SetRecvTimeoutMs(m_plan.receiveTimeoutMs);
    m_sockets.push_back(m_ownSockets.back().get());
  } catch (...) {
    std::lock_guard lock(m_mutex);
    m_segments[segment].owned = false;
    return false;
  }
  return StartConnection(*m_sockets.back(), false, segment);
}

uint32_t RangedDownload::TrialBytes(double bytesPerMs, int connections) const {
  const double share = bytesPerMs / static_cast<double>(std::max(connections, 1));
  const double bytes = share * static_cast<double>(m_plan.growthWindowMs) * kTrialWindows;
  return bytes >= m_plan.size ? m_plan.size : static_cast<uint32_t>(bytes);  // 0: half of the largest range
}

void RangedDownload::RetireNewestConnection() {
  std::lock_guard lock(m_mutex);
  // The one opened last took its share from the others without adding to the
  // total; but when the others are done, it is the one still fetching, and
  // what it did not add was theirs running out of work.
  const auto fetching = [](const Connection& connection) { return connection.running && !connection.retire; };
  if (std::count_if(m_connections.begin(), m_connections.end(), fetching) < 2) return;
  const auto newest = std::find_if(m_connections.rbegin(), m_connections.rend(), fetching);
  newest->retire = true;  // it takes no more work
  // Its trial range is nearly done as a rule: it finishes it. A large range
  // is cut where it stands, and the rest waits for the connection whose
  // answer runs on into it, or else the next one out of work.
  const Segment& own = m_segments[newest->segment];
  const uint32_t left = own.end - own.next;
  if (left > kFinishWindows * newest->bytesLastWindow)
    (void)SplitOffEnd(m_segments, newest->segment, left, false);  // unowned: found by whoever takes work next
}

RangedResult RangedDownload::Run() {
  RangedResult result;
  if (!m_wake || !m_quit || !m_plan.first || m_plan.firstOffset >= m_plan.size) {
    result.outcome = RangedOutcome::kFallback;
    result.held = m_plan.held;
    result.why = L"the ranged download could not begin";
    return result;
  }
  // The held ranges, and a range to fetch for every gap between them.
  uint32_t at = 0;
  size_t firstSegment = 0;
  for (const ByteRange& held : m_plan.held) {
    if (held.first > at) m_segments.push_back(Segment{at, at, held.first, false});
    m_segments.push_back(Segment{held.first, held.end, held.end, false});
    at = held.end;
  }
  if (at < m_plan.size) m_segments.push_back(Segment{at, at, m_plan.size, false});
  for (size_t i = 0; i < m_segments.size(); ++i) {
    if (m_segments[i].first == m_plan.firstOffset && m_segments[i].next < m_segments[i].end) firstSegment = i;
  }
  m_segments[firstSegment].owned = true;
  m_held = HeldBytes(m_plan.held);
  uint32_t prefix = ContiguousPrefix(m_plan.held);

  m_sockets.push_back(m_plan.first);
  if (!StartConnection(*m_plan.first, true, firstSegment)) End(RangedOutcome::kFallback, L"no thread for a connection");

  const uint64_t start = Now();
  uint64_t lastProgress = start;
  uint64_t windowStart = start;
  uint32_t heldAtWindowStart = m_held;
  ConnectionGrowth growth(m_plan.growthFactor, m_plan.maxConnections > 1);
  for (;;) {
    const uint64_t now = Now();
    uint64_t wait = lastProgress + m_plan.progressIntervalMs > now ? lastProgress + m_plan.progressIntervalMs - now : 0;
    if (growth.Judging()) wait = std::min<uint64_t>(wait, windowStart + m_plan.growthWindowMs > now ? windowStart + m_plan.growthWindowMs - now : 0);
    const HANDLE waits[] = {m_wake.get(), m_plan.stopEvent};
    if (::WaitForMultipleObjects(2, waits, FALSE, static_cast<DWORD>(wait)) == WAIT_OBJECT_0 + 1 || m_host.StopRequested())
      End(RangedOutcome::kStopped, L"stopped");

    std::vector<ReconnectNotice> notices;
    uint32_t held = 0;
    int fetching = 0;
    {
      std::lock_guard lock(m_mutex);
      notices.swap(m_notices);
      held = m_held;
      fetching = m_fetching;
      if (held == m_plan.size) EndLocked(RangedOutcome::kComplete, {}, ERROR_SUCCESS);
      if (m_ended) break;
      const uint32_t nowPrefix = ContiguousPrefix(HeldLocked());
      if (nowPrefix > prefix) {
        prefix = nowPrefix;
        m_host.OnContiguousPrefix(m_plan.file, prefix);  // no write runs meanwhile
        m_filePointer = kFilePointerUnknown;             // a read through the handle moves it
      }
    }
    for (const ReconnectNotice& notice : notices) m_host.OnRangedReconnect(notice.attempt, notice.offset, notice.reason);

    const uint64_t later = Now();
    if (later - lastProgress >= m_plan.progressIntervalMs) {
      m_host.OnRangedProgress(held);
      lastProgress = later;
    }
    if (later - windowStart >= m_plan.growthWindowMs) {
      {
        std::lock_guard lock(m_mutex);
        for (Connection& connection : m_connections) {
          connection.bytesLastWindow = connection.bytes - connection.bytesAtWindowStart;
          connection.bytesAtWindowStart = connection.bytes;
          if (!connection.firstWindowEnded && &connection != &m_connections.front())
            m_newConnectionFirstWindow = std::max(m_newConnectionFirstWindow, connection.bytesLastWindow);
          connection.firstWindowEnded = true;
        }
      }
      const double rate = (held - heldAtWindowStart) / static_cast<double>(std::max<uint64_t>(later - windowStart, 1));
      windowStart = later;
      heldAtWindowStart = held;
      const double windowsLeft = rate > 0 ? (m_plan.size - held) / (rate * m_plan.growthWindowMs) : 1e9;
      switch (growth.OnWindow(rate, windowsLeft)) {
        case ConnectionGrowth::Step::kOpen:
          if (OpenAnotherConnection(TrialBytes(rate, fetching + 1)))
            result.connectionsOpened = std::max(result.connectionsOpened, fetching + 1);
          else
            growth.Stop();
          break;
        case ConnectionGrowth::Step::kRetire:
          RetireNewestConnection();
          break;
        case ConnectionGrowth::Step::kWait:
          break;
      }
    }
    // Every connection out of work with bytes still missing: a connection for them.
    if (fetching == 0 && !OpenAnotherConnection()) End(RangedOutcome::kFallback, L"no connection left for the rest");
  }

  ::SetEvent(m_quit.get());
  for (CHttpSocket* socket : m_sockets) socket->Abort();  // breaks off blocked receives
  for (std::thread& thread : m_threads) thread.join();
  // The caller's connection is the caller's again (a stop aborts it anew).
  if (!m_host.StopRequested()) m_plan.first->ClearAbort();
  for (std::unique_ptr<CHttpSocket>& socket : m_ownSockets) (void)socket->Close();  // the run is over either way

  std::lock_guard lock(m_mutex);
  result.outcome = m_outcome;
  result.held = HeldLocked();
  result.writeError = m_writeError;
  result.why = m_why;
  if (m_outcome == RangedOutcome::kComplete && prefix < m_plan.size) m_host.OnContiguousPrefix(m_plan.file, m_plan.size);
  return result;
}

}  // namespace

RangedResult RunRangedDownload(const RangedDownloadPlan& plan, IRangedDownloadHost& host) {
  RangedDownload download(plan, host);
  return download.Run();
}

}  // namespace trellan
