#pragma once
// The process-wide download scheduler: downloads one file at a time from the
// distribution server into a folder, on a worker thread of its own, and tells
// every registered observer how it goes: progress (at most once per second),
// each automatic reconnect, and exactly one final notification (complete or
// failed). A broken transfer is resumed with a Range request, up to five
// times in a row. A large file from a server that takes ranges comes over
// several connections at once (net/ranged_download.h), the same rules per range.
//
// Threads and the observer contract:
// - Notifications run on the worker thread with the scheduler's lock held
//   for the whole pass, observers in registration order. An observer may
//   post messages, and may send messages to windows of the user-interface
//   thread: every call of this class that takes the lock or waits (AddObserver,
//   RemoveObserver, WaitForWorker, StopAndWait, the destructor) keeps
//   processing messages sent to the calling thread meanwhile, so the worker is
//   never left waiting for a thread that waits for it. Posted messages are not
//   dispatched by these calls.
// - OnDownloadNotify must not call AddObserver, RemoveObserver, WaitForWorker
//   or StopAndWait (they would wait for the pass it is part of). It may set
//   m_bStop or call Stop, and may call Start from the final notification.
// - After RemoveObserver returns, that observer is not being called and will
//   not be called again: an observer that goes away first removes itself.
// - Start is refused (false) while a download runs, that is from Start until
//   its final notification begins; a Start made while the final notification
//   is being delivered (for example from a message the observer posted) is
//   accepted and runs after that pass.
// - Stop asks the running download to end through the failure path (observers
//   get percent -1 with m_bStop set) and breaks off a blocked receive or the
//   reconnect wait at once. StopAndWait also waits until no worker is left; the
//   destructor (process exit for Instance()) does the same, so no worker outlives
//   the scheduler.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "net/expected_download.h"
#include "net/byte_range.h"
#include "net/download_connections.h"
#include "net/http_socket.h"
#include "net/partial_download.h"
#include "net/url_parts.h"
#include "support/critical_section.h"
#include "support/sha256_hasher.h"
#include "support/unique_handle.h"

namespace trellan {

// One notification. Observers receive their own copy.
struct DownScheduleInfo {
  std::wstring fileName;      // the name given to Start, else the last segment of the URL path
  std::wstring filePath;      // folder + fileName; empty in the failure notification
  std::wstring url;           // the URL being fetched: of the server that served the file in the final notification
  int percent = 0;            // 0..100 while running; 100 complete; -1 failed
  uint32_t downloaded = 0;    // body bytes received and written; 0 in the failure notification
  uint32_t total = 0;         // the announced body size; 0 until the first progress notification (and on failure but disk full)
  double currentSpeed = 0.0;  // KiB/s since the previous progress notification
  double averageSpeed = 0.0;  // KiB/s since the first body byte was awaited
  int status = -1;            // see kDownloadStatus...; else the HTTP status (200 while data flows)
};

// -1: no response read, no connection, or the reconnects used up.
inline constexpr int kDownloadStatusNoResponse = -1;
// The download folder's volume cannot hold the announced size (checked
// before the first byte is written), or a write found it full; the failure
// notification then keeps `total`, and no partial file is kept.
inline constexpr int kDownloadStatusDiskFull = -2;
// The server's TLS could not be used: the handshake failed, or its
// certificate was refused (untrusted, expired, for another name).
inline constexpr int kDownloadStatusTlsRefused = -3;
// The proxy between this computer and the server asks for credentials
// (HTTP 407): the user's network needs a login the installer does not make.
inline constexpr int kDownloadStatusProxyLogin = -4;
// The download is not what its expectation (net/expected_download.h) names:
// the answer announced another size, or the finished file's SHA-256 differs.
// Nothing of it is kept.
inline constexpr int kDownloadStatusNotAsExpected = -5;
// 8808 + n: about to make the (n + 1)-th consecutive reconnect, n from 0 to 4.
inline constexpr int kDownloadStatusReconnectBase = 8808;
inline constexpr int kMaxConsecutiveReconnects = 5;

static_assert(kMaxDownloadConnections >= 1 && kMaxDownloadConnections <= 6);
// Smaller files always come over one connection.
inline constexpr uint32_t kRangedDownloadMinSize = 8 * 1024 * 1024;

class IDownScheduleObserver {
 public:
  // Runs on the worker thread with the scheduler's lock held (see above).
  virtual void OnDownloadNotify(DownScheduleInfo info) = 0;

 protected:
  ~IDownScheduleObserver() = default;  // the scheduler never owns or deletes observers
};

// Timings with production defaults; tests shorten them.
struct DownScheduleSettings {
  unsigned long reconnectWaitMs = 3'000;
  unsigned long receiveTimeoutMs = CHttpSocket::kDefaultRecvTimeoutMs;
  unsigned long progressIntervalMs = 1'000;
  // Largest single receive (and the size of the one write buffer). Measured
  // with bench/download, 256 MiB from nginx on loopback under Wine (MB/s over
  // several runs): 1 KiB 9-10, 16 KiB 89-109, 64 KiB 210-290, 256 KiB 506-748,
  // 1 MiB 471-866 (best median), 4 MiB 378-847. Memory stays the same for any
  // file size.
  uint32_t receiveBlockSize = 1024 * 1024;
  // Writes one block to the target file; nullptr means WriteFile. Tests put
  // a failing writer here to stand for a full disk.
  bool (*writeBlock)(HANDLE file, const char* data, DWORD size) = nullptr;
  // The proxy for a URL, and for the log where that came from; nullptr means
  // the system's (net/system_proxy.h). Tests put a proxy of their own here.
  ProxyEndpoint (*proxyFor)(const std::wstring& url, std::wstring& how) = nullptr;

  // Connections for a file of at least kRangedDownloadMinSize whose server
  // answered with its length, a validator and range support; 1 to
  // kMaxDownloadConnections, 1 fetching every file over one connection.
  int maxConnections = kMaxDownloadConnections;
  // Connections open one at a time once the first one's rate levels off,
  // each count running two such windows (one to start, one measured), and
  // only while the last one raised the total rate by this factor; one that
  // did not ends again (see net/connection_growth.h).
  unsigned long growthWindowMs = 1'000;
  double growthFactor = 1.1;
  // Called on the worker thread whenever the bytes [0, end) of a file
  // fetched over several connections have all been written, `end` growing
  // each time, the last call with the whole size. No write runs during the
  // call: `file` may be read (with an OVERLAPPED offset) to hash the new
  // part. Not called for a download over one connection, whose bytes arrive
  // in order.
  std::function<void(HANDLE file, uint32_t end)> onContiguousPrefix;
};

// What a failed or stopped download leaves behind.
enum class PartialDownload {
  // Nothing: the partial file is deleted.
  kDiscard,
  // The partial file and a record beside it (net/partial_download.h), when
  // the server gave a validator, so that the next Start of the same URL into
  // the same file asks only for the rest ("Range" with "If-Range"). Only for
  // a caller that verifies the finished file before it uses it: the kept
  // bytes lie in a folder other users may write. A completed download leaves
  // no record.
  kKeep,
};

class CDownSchedule {
 public:
  // The program's scheduler, created on the first call, destroyed at process exit.
  static CDownSchedule* Instance();

  // Tests make schedulers of their own; the program uses Instance().
  CDownSchedule();
  ~CDownSchedule();
  CDownSchedule(const CDownSchedule&) = delete;
  CDownSchedule& operator=(const CDownSchedule&) = delete;

  // Appends the observer unless it is registered already.
  void AddObserver(IDownScheduleObserver* observer);
  // Removes the observer; when this returns it is not being notified (see above).
  void RemoveObserver(IDownScheduleObserver* observer);

  // Starts downloading `url` to `folder` + `name` (folder ends with a path
  // separator; an empty name takes the last segment of the URL path) on a new
  // worker thread and returns at once. False, with no notification, when the
  // URL or the folder is empty or a download is running. With kKeep a partial
  // download kept by an earlier run is continued when the server still has
  // the same file; its first progress notification then comes at once and
  // starts from the bytes already held. With `expected`, the download must
  // come to its size and SHA-256 (net/expected_download.h); a match hands the
  // file to it before the final notification (percent 100), any other outcome
  // ends as a failure with kDownloadStatusNotAsExpected.
  [[nodiscard]] bool Start(std::wstring url, std::wstring folder, std::wstring name,
                           PartialDownload partial = PartialDownload::kDiscard,
                           std::shared_ptr<CExpectedDownload> expected = nullptr);
  // The same file from several servers (mirrors), tried in order: a server
  // that refuses, does not answer in time, answers 5xx, breaks off the
  // transfer beyond the reconnects, or whose TLS is refused is skipped for the
  // next one (net/server_failover.h). A partial file is continued only from
  // the server it came from. The name comes from the first URL unless given.
  // The final notification's `url` names the server that served the file.
  [[nodiscard]] bool Start(std::vector<std::wstring> urls, std::wstring folder, std::wstring name,
                           PartialDownload partial = PartialDownload::kDiscard,
                           std::shared_ptr<CExpectedDownload> expected = nullptr);

  // Stop request. The owner sets it (the progress page does so right before
  // Start); the worker clears it when it begins and reads it before the first
  // receive and after every step. Stop() also reaches a worker that has not
  // begun yet and breaks off its waits.
  std::atomic<bool> m_bStop{false};
  void Stop();

  // Waits until every worker thread has ended; false on time-out.
  [[nodiscard]] bool WaitForWorker(unsigned long milliseconds);
  // Stop, then WaitForWorker.
  [[nodiscard]] bool StopAndWait(unsigned long milliseconds);
  // A download is running (from Start until its final notification begins).
  bool IsRunning() const;

  // Applies to downloads started afterwards.
  void SetSettings(const DownScheduleSettings& settings);
  DownScheduleSettings GetSettings() const;

  // Consecutive failed receives so far; carried over from one download to the next.
  int ReconnectCount() const { return m_reconnectCount.load(); }

 private:
  class LockPumpingSentMessages;
  class RangedHost;

  static unsigned __stdcall WorkerMain(void* self) noexcept;
  void RunWorker() noexcept;
  bool Download();
  // Makes m_urls[index] the URL of the download.
  void UseServer(size_t index);
  // A failure at this server that the next server may mend: its partial goes.
  bool FailOverToNextServer(DWORD error);
  // Connects to the current URL and reads the answer's header, following
  // redirects (net/redirect.h): the URL they lead to becomes the current one,
  // so that a resume asks the server that answered.
  bool OpenConnection(uint32_t startOffset, std::string_view ifRange = {});
  bool OpenConnectionOnce(uint32_t startOffset, std::string_view ifRange);
  bool ContinueKeptPartial();
  // The ranged download (down_schedule_ranged.cpp) of a file that fits it:
  // true when it has ended the download, `ended` then holding what Complete
  // or Fail returned. False for a file that does not fit, or after falling
  // back to one connection (the loop goes on from m_info.downloaded).
  bool FetchInRanges(bool& ended);
  // With an expectation: hashes the bytes held from 0 up to `end` that the
  // hasher has not taken yet (while ranges run).
  void HashPrefix(HANDLE file, uint32_t end);
  // A progress notification; `downloaded` is shown never below m_progressFloor.
  void NotifyProgress(uint64_t now, uint64_t start, uint64_t& lastNotify);
  // Whether the download folder's volume holds the bytes still to come.
  bool RoomForTheRest() const;
  void LeavePartial();
  bool Reconnect(uint32_t startOffset);
  // Back to byte 0 (the hash too); `sameFile`: the server sends the same
  // file again, the bytes already held (and their count) stay.
  bool RestartFile(bool sameFile = false);
  // With an expectation: the size matches and the hash has taken the bytes held so far.
  bool BeginExpectedHash();
  bool Complete();
  bool Fail();
  void Finish();
  void Notify(const DownScheduleInfo& info);
  bool StopRequested() const { return m_bStop.load() || m_stopRequested.load(); }
  // Why the download is failing, for the install log; `error` is the last
  // error where the failing step left it.
  std::wstring FailureReason(DWORD error) const;
  double SecondsSinceStart() const;

  std::wstring m_url;  // the current server's URL as given to Start, for the install log
  std::vector<std::wstring> m_urls;  // every server's URL, in the order tried
  size_t m_server = 0;               // index of the current one
  bool m_failingOver = false;        // the current server failed; the worker goes on with the next
  std::wstring m_folder;
  std::wstring m_name;               // given to Start; empty takes the first URL's
  std::wstring m_targetPath;
  DownScheduleInfo m_info;  // written by the worker only
  std::vector<IDownScheduleObserver*> m_observers;
  CriticalSection m_lock;  // guards m_observers and every notification pass
  CHttpSocket m_socket;
  UrlParts m_urlParts;
  bool m_urlParsed = false;
  UrlParts m_requestUrl;          // where requests go now: m_urlParts, or where redirects led
  std::wstring m_redirectRefusal;  // why the last redirect was not followed; empty when none was refused
  std::wstring m_proxyUrl;          // the URL m_proxy was resolved for; empty before the first
  ProxyEndpoint m_proxy;
  std::string m_urlUtf8;  // names the download in a kept partial's record
  PartialDownload m_partial = PartialDownload::kDiscard;
  std::shared_ptr<CExpectedDownload> m_expected;  // null: the download may be anything
  CSha256Hasher m_hasher;                         // the file's bytes so far, with an expectation
  uint32_t m_hashedBytes = 0;                     // how far from byte 0 the hasher has taken them
  bool m_hashFailed = false;                      // a read or the hasher failed while ranges ran

  // The current download, used by its worker only.
  DownScheduleSettings m_active;
  UniqueFile m_file;
  uint32_t m_bodySize = 0;
  uint32_t m_bytesAtLastNotify = 0;
  uint64_t m_startTick = 0;
  uint32_t m_bytesAtStart = 0;   // held from an earlier run; not part of this run's speed
  std::string m_validator;       // of the response the file's bytes come from
  PartialRecord m_kept;          // the earlier run's record while its partial may still be continued
  // Bytes on disk that are more than the prefix the loop writes at: the
  // ranges kept by an earlier run, or held when a ranged download ended.
  std::vector<ByteRange> m_heldRanges;
  uint32_t m_progressFloor = 0;  // bytes held beyond the loop's position count for progress
  bool m_rangedFallback = false; // the loop continues ranges: its reconnects carry If-Range
  UniqueFile m_keptFile;         // that partial, held open from the check to its use
  std::vector<char> m_block;
  std::atomic<int> m_reconnectCount{0};

  std::atomic<bool> m_stopRequested{false};
  UniqueHandleKernel m_stopEvent;  // set by Stop; breaks off the reconnect wait

  mutable std::mutex m_stateMutex;  // guards the fields below
  bool m_running = false;
  DownScheduleSettings m_settings;
  std::vector<UniqueHandleKernel> m_workers;  // threads that may not have ended yet
};

}  // namespace trellan
