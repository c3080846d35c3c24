// The scheduler's side of a download over several ranged connections: when a
// file fits it, and what each outcome of net/ranged_download.h means for the
// notifications, the kept partial and the loop over one connection.
#include <algorithm>

#include "net/down_schedule.h"
#include "net/ranged_download.h"
#include "support/install_log.h"
#include "support/text_codec.h"

namespace trellan {

// Runs on the scheduler's worker; reports through its notifications.
class CDownSchedule::RangedHost final : public IRangedDownloadHost {
 public:
  explicit RangedHost(CDownSchedule& owner) : m_owner(owner), m_start(::GetTickCount64()), m_lastNotify(m_start) {}

  bool StopRequested() const override { return m_owner.StopRequested(); }

  void OnRangedProgress(uint32_t held) override {
    m_owner.m_info.downloaded = held;
    m_owner.m_info.status = 200;
    m_owner.NotifyProgress(::GetTickCount64(), m_start, m_lastNotify);
  }

  void OnRangedReconnect(int attempt, uint32_t offset, const std::wstring& reason) override {
    m_owner.m_info.status = kDownloadStatusReconnectBase + attempt;
    InstallLog().Line(L"Download %s: reconnect %d of the range at byte %u: %s", m_owner.m_url.c_str(), attempt + 1,
                      offset, reason.c_str());
    m_owner.Notify(m_owner.m_info);
  }

  void OnContiguousPrefix(HANDLE file, uint32_t end) override {
    m_owner.HashPrefix(file, end);
    if (m_owner.m_active.onContiguousPrefix) m_owner.m_active.onContiguousPrefix(file, end);
  }

 private:
  CDownSchedule& m_owner;
  const uint64_t m_start;
  uint64_t m_lastNotify;
};

void CDownSchedule::HashPrefix(HANDLE file, uint32_t end) {
  // With an expectation the hash follows the bytes held from 0 as they grow,
  // so that the check after the last range covers only what is left.
  if (!m_expected || m_hashFailed || end <= m_hashedBytes) return;
  m_hashFailed = !HashFileRange(file, m_hasher, m_hashedBytes, end);
  m_hashedBytes = end;
}

bool CDownSchedule::FetchInRanges(bool& ended) {
  // The answer in hand decides: a length (m_bodySize), a validator to hold
  // every range to, and ranges taken (a 206, or "Accept-Ranges: bytes").
  std::string acceptRanges;
  const bool takesRanges = m_socket.GetStatusCode() == 206 ||
                           (m_socket.FindHeaderValue("Accept-Ranges", acceptRanges) &&
                            acceptRanges.find("bytes") != std::string::npos);
  const int connections = std::clamp(m_active.maxConnections, 1, kMaxDownloadConnections);
  if (connections < 2 || m_bodySize < kRangedDownloadMinSize || m_validator.empty() || !takesRanges ||
      m_info.downloaded >= m_bodySize)
    return false;

  std::vector<ByteRange> held = m_heldRanges;
  held.push_back({0, m_info.downloaded});
  RangedDownloadPlan plan;
  plan.url = m_requestUrl;  // where the redirects led, if any
  plan.proxy = m_proxy;
  plan.validator = m_validator;
  plan.size = m_bodySize;
  plan.file = m_file.get();
  plan.held = MergeRanges(std::move(held));
  plan.first = &m_socket;
  plan.firstOffset = m_info.downloaded;
  plan.stopEvent = m_stopEvent.get();
  plan.maxConnections = connections;
  plan.receiveTimeoutMs = m_active.receiveTimeoutMs;
  plan.reconnectWaitMs = m_active.reconnectWaitMs;
  plan.progressIntervalMs = m_active.progressIntervalMs;
  plan.growthWindowMs = m_active.growthWindowMs;
  plan.growthFactor = m_active.growthFactor;
  plan.maxReconnects = kMaxConsecutiveReconnects;
  plan.receiveBlockSize = m_active.receiveBlockSize;
  plan.writeBlock = m_active.writeBlock;
  m_info.downloaded = HeldBytes(plan.held);  // while the ranges run: the sum of all of them

  m_hashedBytes = plan.firstOffset;  // the hasher has taken the bytes held from 0 (BeginExpectedHash)
  m_hashFailed = false;
  RangedHost host(*this);
  const RangedResult result = RunRangedDownload(plan, host);
  InstallLog().Line(L"Download %s: ranged download ended with up to %d connections, %u bytes held", m_url.c_str(),
                    result.connectionsOpened, HeldBytes(result.held));
  // From here on the loop's position is the end of the bytes held from 0 on.
  m_heldRanges = result.held;
  m_progressFloor = std::max(m_progressFloor, HeldBytes(result.held));
  m_info.downloaded = ContiguousPrefix(result.held);
  HashPrefix(m_file.get(), m_info.downloaded);  // the loop goes on hashing from here
  if (m_expected && m_hashFailed) {
    m_info.status = kDownloadStatusNotAsExpected;  // no hash, no match
    ended = Fail();
    return true;
  }
  switch (result.outcome) {
    case RangedOutcome::kComplete:
      ended = Complete();
      return true;
    case RangedOutcome::kFallback: {
      InstallLog().Line(L"Download %s: ranges given up (%s): one connection from byte %u", m_url.c_str(),
                        result.why.c_str(), m_info.downloaded);
      m_rangedFallback = true;
      const LARGE_INTEGER at{.QuadPart = m_info.downloaded};
      if (!::SetFilePointerEx(m_file.get(), at, nullptr, FILE_BEGIN)) {
        ended = Fail();
        return true;
      }
      if (StopRequested()) return false;  // the loop ends it as a stop
      (void)Reconnect(m_info.downloaded);  // a failed reconnect shows as the loop's first failed receive
      return false;
    }
    case RangedOutcome::kReconnectsUsedUp:
      InstallLog().Line(L"Download %s: a range failed %d reconnects in a row: %s", m_url.c_str(),
                        kMaxConsecutiveReconnects, result.why.c_str());
      m_info.status = kDownloadStatusNoResponse;
      break;
    case RangedOutcome::kWriteFailed:
      if (result.writeError == ERROR_DISK_FULL || result.writeError == ERROR_HANDLE_DISK_FULL)
        m_info.status = kDownloadStatusDiskFull;
      ::SetLastError(result.writeError);
      break;
    case RangedOutcome::kStopped:
      break;
  }
  ended = Fail();
  return true;
}

}  // namespace trellan
