#include "net/down_schedule.h"

#include <process.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "net/partial_download.h"
#include "net/redirect.h"
#include "net/server_failover.h"
#include "net/system_proxy.h"
#include "support/install_log.h"
#include "support/text_codec.h"

namespace trellan {
namespace {

uint64_t Now() { return ::GetTickCount64(); }

bool WriteWholeBlock(HANDLE file, const char* data, DWORD size) {
  DWORD written = 0;
  return ::WriteFile(file, data, size, &written, nullptr) && written == size;
}

std::wstring AnnouncedSize(const CHttpSocket& socket) {
  std::string value;
  return socket.GetContentLength(value) < 0 ? L"none" : CodePageToWide(value, AnsiCodePage()) + L" bytes";
}

// The status a failed connection stands for.
int TransportStatus(const CHttpSocket& socket, int status) {
  switch (socket.LastTransportFailure()) {
    case CHttpSocket::TransportFailure::kTls: return kDownloadStatusTlsRefused;
    case CHttpSocket::TransportFailure::kProxyLogin: return kDownloadStatusProxyLogin;
    default: return status;
  }
}

// The status line of a resume's answer, or why there is none.
std::wstring AnswerText(const CHttpSocket& socket, DWORD error) {
  if (!socket.HeaderRead()) return L"no answer, " + Win32ErrorText(error);
  std::string range;
  const std::wstring status = L"HTTP " + std::to_wstring(socket.GetStatusCode());
  if (!socket.FindHeaderValue("Content-Range", range)) return status;
  return status + L" (" + CodePageToWide(range, AnsiCodePage()) + L")";
}

std::wstring ReceiveFailure(int got, int error) {
  if (got == 0) return L"the connection was closed";
  if (error == WSAETIMEDOUT) return L"no data within the receive time-out";
  return L"the receive failed, " + Win32ErrorText(static_cast<DWORD>(error));
}

// Runs the messages other threads have sent to this thread (a worker's
// observer may be waiting in SendMessage); posted messages stay queued.
void ProcessSentMessages() {
  MSG message;
  (void)::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);  // dispatching is the point
}

// Waits for `handle`, running sent messages meanwhile; false on time-out.
bool WaitProcessingSentMessages(HANDLE handle, uint64_t deadline) {
  for (;;) {
    DWORD left = INFINITE;
    if (deadline != UINT64_MAX) {
      const uint64_t now = Now();
      left = now >= deadline ? 0 : static_cast<DWORD>(std::min<uint64_t>(deadline - now, INFINITE - 1));
    }
    const DWORD result = ::MsgWaitForMultipleObjects(1, &handle, FALSE, left, QS_SENDMESSAGE);
    if (result == WAIT_OBJECT_0) return true;
    if (result != WAIT_OBJECT_0 + 1) return false;
    ProcessSentMessages();
  }
}

// Deletes the file behind `file`, one this program made, through its handle
// (opened with DELETE access) and closes it.
void DeleteOwnFile(UniqueFile& file) {
  if (!file) return;
  FILE_DISPOSITION_INFO dispose{TRUE};
  (void)::SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose, sizeof(dispose));  // nothing else to try
  file.reset();
}

// Creates the file `path` new, so that nothing already at that name is
// followed: the folder may be writable by every user, who could have put a
// link there to make the download write (and later delete) elsewhere. The
// file is made under a private name (CREATE_NEW never opens an existing entry,
// link or not) and renamed by its handle over `path`, which replaces whatever
// entry is there (a link itself, never its target) and fails on a folder.
// The handle may delete the file it made (DeleteOwnFile).
UniqueFile CreateFreshFile(const std::wstring& path) {
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::wstring privateName = path + L"." + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                     std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(++serial) + L".part";
    // Read access too: the finished file is hashed for the log through this handle.
    UniqueFile file(::CreateFileW(privateName.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      if (::GetLastError() == ERROR_FILE_EXISTS || ::GetLastError() == ERROR_ALREADY_EXISTS) continue;
      return {};
    }
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + path.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(path.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, path.data(), path.size() * sizeof(wchar_t));
    if (::SetFileInformationByHandle(file.get(), FileRenameInfo, rename, static_cast<DWORD>(buffer.size())))
      return file;
    DeleteOwnFile(file);
    return {};
  }
  return {};
}

}  // namespace

// Takes a critical section without ever blocking message sends to this thread.
class CDownSchedule::LockPumpingSentMessages {
 public:
  explicit LockPumpingSentMessages(CriticalSection& section)
      : m_held(Enter(section), ScopedCriticalSection::AlreadyEntered{}) {}

 private:
  static CriticalSection& Enter(CriticalSection& section) {
    while (!section.TryEnter()) {
      // Held by a notification pass: nap until a message is sent to us, at most 1 ms.
      (void)::MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_SENDMESSAGE);  // either way we try again
      ProcessSentMessages();
    }
    return section;
  }

  ScopedCriticalSection m_held;
};

CDownSchedule* CDownSchedule::Instance() {
  // The compiler guards the first call (a check, a process-wide lock, a
  // second check); the object is destroyed at process exit.
  static CDownSchedule scheduler;
  return &scheduler;
}

CDownSchedule::CDownSchedule() : m_stopEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  m_settings.writeBlock = &WriteWholeBlock;
}

CDownSchedule::~CDownSchedule() {
  Stop();
  (void)WaitForWorker(INFINITE);  // cannot fail without a time-out; no worker outlives the scheduler
}

void CDownSchedule::AddObserver(IDownScheduleObserver* observer) {
  if (!observer) return;
  LockPumpingSentMessages lock(m_lock);
  if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end()) m_observers.push_back(observer);
}

void CDownSchedule::RemoveObserver(IDownScheduleObserver* observer) {
  LockPumpingSentMessages lock(m_lock);
  m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

bool CDownSchedule::Start(std::wstring url, std::wstring folder, std::wstring name, PartialDownload partial,
                          std::shared_ptr<CExpectedDownload> expected) {
  return Start(std::vector<std::wstring>{std::move(url)}, std::move(folder), std::move(name), partial,
               std::move(expected));
}

bool CDownSchedule::Start(std::vector<std::wstring> urls, std::wstring folder, std::wstring name,
                          PartialDownload partial, std::shared_ptr<CExpectedDownload> expected) {
  if (urls.empty() || urls.front().empty() || folder.empty()) {
    InstallLog().Line(L"Download of \"%s\" refused: no address or no folder", urls.empty() ? L"" : urls.front().c_str());
    return false;
  }
  std::unique_lock state(m_stateMutex);
  if (m_running) return false;
  std::erase_if(m_workers, [](const UniqueHandleKernel& worker) {
    return ::WaitForSingleObject(worker.get(), 0) == WAIT_OBJECT_0;
  });

  m_urls = std::move(urls);
  m_folder = std::move(folder);
  m_name = std::move(name);
  UseServer(0);
  m_partial = partial;
  m_expected = std::move(expected);
  m_active = m_settings;
  m_stopRequested = false;
  ::ResetEvent(m_stopEvent.get());
  m_socket.ClearAbort();
  m_running = true;

  const uintptr_t thread = ::_beginthreadex(nullptr, 0, &CDownSchedule::WorkerMain, this, 0, nullptr);
  if (thread != 0) {
    m_workers.emplace_back(reinterpret_cast<HANDLE>(thread));
    return true;
  }
  // No thread: the download fails here, and the observers hear it as usual.
  state.unlock();
  m_urlParsed = false;
  m_urls.resize(1);  // no server is tried on the calling thread
  RunWorker();
  return true;
}

void CDownSchedule::UseServer(size_t index) {
  const unsigned codePage = AnsiCodePage();
  const std::string fileName = m_urlParts.fileName;
  m_server = index;
  m_url = m_urls[index];
  // Parts of an earlier download must not name this one's file (a failure deletes it).
  m_urlParts = UrlParts{};
  m_urlParsed = ParseUrl(WideToCodePage(m_url, codePage), m_urlParts);
  if (index == 0) {
    if (!m_name.empty()) m_urlParts.fileName = WideToCodePage(m_name, codePage);
    m_targetPath = m_folder + CodePageToWide(m_urlParts.fileName, codePage);
  } else {
    m_urlParts.fileName = fileName;  // every server's copy goes to the one target
  }
  m_urlUtf8 = WideToCodePage(m_url, kCodePageUtf8);
}

void CDownSchedule::Stop() {
  m_bStop = true;
  m_stopRequested = true;
  ::SetEvent(m_stopEvent.get());
  m_socket.Abort();
}

bool CDownSchedule::WaitForWorker(unsigned long milliseconds) {
  const uint64_t deadline = milliseconds == INFINITE ? UINT64_MAX : Now() + milliseconds;
  std::vector<UniqueHandleKernel> workers;
  {
    std::lock_guard state(m_stateMutex);
    for (const UniqueHandleKernel& worker : m_workers) {
      if (::GetThreadId(worker.get()) == ::GetCurrentThreadId()) return false;  // a worker cannot wait for itself
      HANDLE copy = nullptr;
      if (::DuplicateHandle(::GetCurrentProcess(), worker.get(), ::GetCurrentProcess(), &copy, SYNCHRONIZE, FALSE, 0))
        workers.emplace_back(copy);
    }
  }
  for (const UniqueHandleKernel& worker : workers) {
    if (!WaitProcessingSentMessages(worker.get(), deadline)) return false;
  }
  return true;
}

bool CDownSchedule::StopAndWait(unsigned long milliseconds) {
  Stop();
  return WaitForWorker(milliseconds);
}

bool CDownSchedule::IsRunning() const {
  std::lock_guard state(m_stateMutex);
  return m_running;
}

void CDownSchedule::SetSettings(const DownScheduleSettings& settings) {
  std::lock_guard state(m_stateMutex);
  m_settings = settings;
  m_settings.receiveBlockSize = std::max<uint32_t>(m_settings.receiveBlockSize, 1);
  if (!m_settings.writeBlock) m_settings.writeBlock = &WriteWholeBlock;
}

DownScheduleSettings CDownSchedule::GetSettings() const {
  std::lock_guard state(m_stateMutex);
  return m_settings;
}

unsigned __stdcall CDownSchedule::WorkerMain(void* self) noexcept {
  static_cast<CDownSchedule*>(self)->RunWorker();
  return 0;
}

void CDownSchedule::RunWorker() noexcept {
  try {
    while (!Download() && m_failingOver) {  // the observers have had the outcome unless a server is left
      m_failingOver = false;
      UseServer(m_server + 1);
    }
    return;
  } catch (...) {
  }
  // Out of memory, or an observer that threw, before the final notification
  // (Finish lets nothing escape once m_running is cleared): end it as a failure.
  bool stillRunning = false;
  {
    std::lock_guard state(m_stateMutex);
    stillRunning = m_running;
  }
  if (!stillRunning) return;
  try {
    (void)Fail();
  } catch (...) {
    std::lock_guard state(m_stateMutex);
    m_running = false;
  }
}

bool CDownSchedule::Download() {
  m_bStop = false;
  m_info = DownScheduleInfo{};
  m_info.fileName = CodePageToWide(m_urlParts.fileName, AnsiCodePage());
  m_info.filePath = m_targetPath;
  m_info.url = m_url;
  m_info.status = kDownloadStatusNoResponse;
  m_bodySize = 0;
  m_bytesAtLastNotify = 0;
  m_bytesAtStart = 0;
  m_validator.clear();
  m_kept = PartialRecord{};
  m_keptFile.reset();
  m_heldRanges.clear();
  m_progressFloor = 0;
  m_rangedFallback = false;
  m_block.resize(m_active.receiveBlockSize);
  m_socket.SetRecvTimeoutMs(m_active.receiveTimeoutMs);
  m_requestUrl = m_urlParts;
  m_redirectRefusal.clear();
  m_proxyUrl.clear();
  m_startTick = Now();
  // A file at the target that cannot be continued goes first: only its name
  // goes, whatever other name or link it may have, and a fresh file takes it.
  if (m_urlParsed && m_partial == PartialDownload::kKeep && !OpenPartialForResume(m_targetPath, m_urlUtf8, m_kept, m_keptFile))
    DiscardPartialDownload(m_targetPath);

  if (!m_urlParsed) return Fail();
  bool connected = false;
  if (m_keptFile) {
    // A connection that fails leaves the kept partial as it is, for the next run.
    if (!OpenConnection(ResumeOffset(m_kept), m_kept.validator)) {
      m_info.status = TransportStatus(m_socket, m_info.status);
      return Fail();
    }
    connected = true;
    m_info.status = m_socket.GetStatusCode();
    InstallLog().Line(L"Download %s: kept partial of %u bytes, resume answered HTTP %d", m_url.c_str(), m_kept.held,
                      m_info.status);
    // 206 continues the file and 200 brings it whole again; any other answer
    // (416, 503...) says nothing about the kept bytes: they go, and a plain
    // request starts afresh.
    if (m_info.status != 200 && !(m_info.status == 206 && ContinueKeptPartial())) {
      (void)m_socket.Close();  // this answer is not used
      connected = false;
      m_keptFile.reset();
      DiscardPartialDownload(m_targetPath);
    }
  }
  if (!m_file) {
    if (!connected && !OpenConnection(0)) {
      m_info.status = TransportStatus(m_socket, m_info.status);
      return Fail();
    }
    m_info.status = m_socket.GetStatusCode();
    InstallLog().Line(L"Download %s: HTTP %d, announced size %s", m_url.c_str(), m_info.status,
                      AnnouncedSize(m_socket).c_str());
    if (m_info.status == 407) m_info.status = kDownloadStatusProxyLogin;  // a proxy's, not the server's
    if (m_info.status != 200) return Fail();
    std::string lengthText;
    if (m_socket.GetContentLength(lengthText) < 0 || !ParseContentLength(lengthText, m_bodySize)) {
      m_info.status = kDownloadStatusNoResponse;
      return Fail();
    }
    m_validator = ResponseValidator(m_socket);

    if (m_keptFile) {
      m_file = std::move(m_keptFile);  // the kept file, checked and held open, starts over
      if (!RestartFile()) return Fail();
    } else {
      m_file = CreateFreshFile(m_targetPath);
    }
    if (!m_file) return Fail();
    RemovePartialRecord(m_targetPath);  // a record of an earlier run no longer describes the file
  }

  if (m_expected && !BeginExpectedHash()) {
    m_info.status = kDownloadStatusNotAsExpected;
    return Fail();
  }
  if (!RoomForTheRest()) {
    m_info.status = kDownloadStatusDiskFull;
    return Fail();
  }
  bool ended = false;
  if (FetchInRanges(ended)) return ended;
  const uint64_t start = Now();
  uint64_t lastNotify = start;
  if (StopRequested()) return Fail();
  for (;;) {
    // Never ask for more than the body still owes: bytes after it stay unread.
    const uint32_t owed = m_bodySize - m_info.downloaded;
    const int wanted = static_cast<int>(std::min<uint64_t>(owed, m_block.size()));
    const int got = m_socket.Receive(m_block.data(), wanted);
    if (got <= 0) {
      if (StopRequested()) return Fail();  // broken off by Stop: not a failed receive
      if (m_reconnectCount >= kMaxConsecutiveReconnects) {
        m_reconnectCount = 0;
        m_info.status = kDownloadStatusNoResponse;
        return Fail();
      }
      m_info.status = kDownloadStatusReconnectBase + m_reconnectCount;
      InstallLog().Line(L"Download %s: reconnect %d at byte %u: %s", m_url.c_str(), m_reconnectCount + 1,
                        m_info.downloaded, ReceiveFailure(got, m_socket.LastReceiveError()).c_str());
      Notify(m_info);
      const bool stopped = ::WaitForSingleObject(m_stopEvent.get(), m_active.reconnectWaitMs) == WAIT_OBJECT_0;
      if (!stopped && !StopRequested()) {
        (void)Reconnect(m_info.downloaded);  // a failed reconnect shows as the next failed receive
      }
      ++m_reconnectCount;
      if (StopRequested()) return Fail();
      continue;
    }

    m_reconnectCount = 0;
    m_info.status = 200;
    const uint64_t now = Now();
    if (!m_active.writeBlock(m_file.get(), m_block.data(), static_cast<DWORD>(got))) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) m_info.status = kDownloadStatusDiskFull;
      ::SetLastError(error);
      return Fail();  // disk full or a lost device: the partial file goes
    }
    if (m_expected && !m_hasher.Add(m_block.data(), static_cast<size_t>(got))) {
      m_info.status = kDownloadStatusNotAsExpected;  // no hash, no match
      return Fail();
    }
    m_info.downloaded += static_cast<uint32_t>(got);
    if (m_info.downloaded == m_bodySize) return Complete();

    if (now - lastNotify >= m_active.progressIntervalMs) NotifyProgress(now, start, lastNotify);
    if (StopRequested()) return Fail();
  }
}

void CDownSchedule::NotifyProgress(uint64_t now, uint64_t start, uint64_t& lastNotify) {
  const uint32_t shown = std::max(m_info.downloaded, m_progressFloor);
  const double sinceLast = static_cast<double>(std::max<uint64_t>(now - lastNotify, 1));
  const double sinceStart = static_cast<double>(std::max<uint64_t>(now - start, 1));
  m_info.currentSpeed = (shown - m_bytesAtLastNotify) * 1000.0 / (sinceLast * 1024.0);
  m_info.averageSpeed = (shown - m_bytesAtStart) / (sinceStart / 1000.0 * 1024.0);
  m_info.percent = static_cast<int>(uint64_t{shown} * 100 / m_bodySize);
  m_info.total = m_bodySize;
  DownScheduleInfo info = m_info;
  info.downloaded = shown;
  Notify(info);
  lastNotify = now;
  m_bytesAtLastNotify = shown;
}

bool CDownSchedule::OpenConnection(uint32_t startOffset, std::string_view ifRange) {
  m_redirectRefusal.clear();
  for (int hops = 0;; ++hops) {
    if (!OpenConnectionOnce(startOffset, ifRange)) return false;
    const int status = m_socket.GetStatusCode();
    if (!IsRedirectStatus(status)) return true;
    const std::wstring from = CodePageToWide(UrlTextForLog(m_requestUrl), AnsiCodePage());
    if (hops == kMaxRedirects) {
      m_redirectRefusal = L"more than " + std::to_wstring(kMaxRedirects) + L" redirects in a row";
    } else {
      std::string location;
      (void)m_socket.FindHeaderValue("Location", location);  // none: an empty one, refused below
      UrlParts next;
      std::string nextUrl;
      const RedirectVerdict verdict = ResolveRedirect(m_requestUrl, location, next, nextUrl);
      if (verdict == RedirectVerdict::kFollow) {
        InstallLog().Line(L"Download %s: HTTP %d at %s redirects to %s", m_url.c_str(), status, from.c_str(),
                          CodePageToWide(nextUrl, AnsiCodePage()).c_str());
        (void)m_socket.Close();  // the redirect's own body is not wanted
        m_requestUrl = next;
        continue;
      }
      m_redirectRefusal = RedirectVerdictText(verdict);
    }
    InstallLog().Line(L"Download %s: HTTP %d at %s not followed: %s", m_url.c_str(), status, from.c_str(),
                      m_redirectRefusal.c_str());
    return true;  // the caller treats the answer as any other status
  }
}

bool CDownSchedule::OpenConnectionOnce(uint32_t startOffset, std::string_view ifRange) {
  m_socket.Reset();
  // Asked once per URL of a download: auto-detection may take seconds, and
  // the reconnects go the same way.
  const std::wstring requestUrl = CodePageToWide(UrlText(m_requestUrl), AnsiCodePage());
  if (requestUrl != m_proxyUrl) {
    std::wstring how;
    m_proxy = (m_active.proxyFor ? m_active.proxyFor : &SystemProxyFor)(requestUrl, how);
    m_proxyUrl = requestUrl;
    if (!m_proxy.direct())
      InstallLog().Line(L"Download %s: through proxy %s:%u (%s)",
                        CodePageToWide(UrlTextForLog(m_requestUrl), AnsiCodePage()).c_str(),
                        CodePageToWide(HostForHeader(m_proxy.host), AnsiCodePage()).c_str(), m_proxy.port,
                        how.c_str());
  }
  m_socket.SetRoute(m_requestUrl.scheme, m_proxy);
  int length = 0;
  return m_socket.BuildRequest(m_requestUrl.host, m_requestUrl.port, RequestTarget(m_requestUrl), startOffset, length,
                               ifRange) != nullptr &&
         m_socket.CreateSocket() && m_socket.Connect(m_requestUrl.host, m_requestUrl.port, m_requestUrl.scheme) &&
         m_socket.SendRequest() && m_socket.SetRecvTimeout() && m_socket.HeaderRead() && m_socket.HeaderComplete();
}

bool CDownSchedule::Reconnect(uint32_t startOffset) {
  // A download that keeps its partial holds a validator: a file changed on
  // the server meanwhile then comes whole (200) instead of as a foreign tail.
  if (OpenConnection(startOffset,
                     m_partial == PartialDownload::kKeep || m_rangedFallback ? m_validator : std::string())) {
    const int status = m_socket.GetStatusCode();
    std::string value;
    if (startOffset > 0 && status == 206) {
      // Only bytes that continue the file are appended.
      ContentRange range;
      if (m_socket.FindHeaderValue("Content-Range", value) && ParseContentRange(value, range) &&
          range.first == startOffset && (range.total < 0 || range.total == int64_t{m_bodySize})) {
        InstallLog().Line(L"Download %s: resume at byte %u answered HTTP 206 (%s): continuing", m_url.c_str(),
                          startOffset, CodePageToWide(value, AnsiCodePage()).c_str());
        return true;
      }
    } else if (status == 200) {
      // The whole file again: start it over.
      uint32_t size = 0;
      // After ranges, the same file again (same validator and size) keeps what the ranges hold.
      const std::string validator = ResponseValidator(m_socket);
      const bool sameFile = m_rangedFallback && !validator.empty() && validator == m_validator;
      if (m_socket.GetContentLength(value) >= 0 && ParseContentLength(value, size) &&
          (!m_expected || size == m_expected->Size()) && RestartFile(sameFile && size == m_bodySize)) {
        m_bodySize = size;
        InstallLog().Line(L"Download %s: resume at byte %u answered HTTP 200 with %u bytes: starting over",
                          m_url.c_str(), startOffset, size);
        m_validator = validator;
        return true;
      }
    }
  }
  InstallLog().Line(L"Download %s: resume at byte %u not usable: %s", m_url.c_str(), startOffset,
                    AnswerText(m_socket, ::GetLastError()).c_str());
  (void)m_socket.Close();  // nothing of this answer reaches the file; the next receive fails
  return false;
}

bool CDownSchedule::RestartFile(bool sameFile) {
  LARGE_INTEGER zero{};
  if (!::SetFilePointerEx(m_file.get(), zero, nullptr, FILE_BEGIN) || (!sameFile && !::SetEndOfFile(m_file.get())))
    return false;
  // The bytes come again from byte 0, so they are hashed again from there.
  if (m_expected && !m_hasher.Begin()) return false;
  m_info.downloaded = 0;
  if (sameFile) return true;  // the bytes held stay, and count
  m_bytesAtLastNotify = 0;
  m_bytesAtStart = 0;
  m_progressFloor = 0;
  m_heldRanges.clear();
  return true;
}

bool CDownSchedule::BeginExpectedHash() {
  if (uint64_t{m_bodySize} != m_expected->Size()) {
    InstallLog().Line(L"Download %s: %u bytes announced, the release manifest lists %llu: refused", m_url.c_str(),
                      m_bodySize, static_cast<unsigned long long>(m_expected->Size()));
    return false;
  }
  // A continued partial's bytes count as much as the new ones: they are hashed
  // first, through the handle held since they were checked against their record.
  if (!m_hasher.Begin()) return false;
  if (m_info.downloaded == 0) return true;
  // The reads move the file position; the writes go on from the bytes held.
  const LARGE_INTEGER held{.QuadPart = m_info.downloaded};
  return HashFileContents(m_file.get(), m_hasher, m_info.downloaded) &&
         ::SetFilePointerEx(m_file.get(), held, nullptr, FILE_BEGIN);
}

bool CDownSchedule::ContinueKeptPartial() {
  // Only an answer from the held size to the end of a file of the recorded size continues it.
  if (m_expected && m_kept.total != m_expected->Size()) return false;  // another release's file
  std::string value;
  ContentRange range;
  uint32_t length = 0;
  const uint32_t from = ResumeOffset(m_kept);
  if (!m_socket.FindHeaderValue("Content-Range", value) || !ParseContentRange(value, range) ||
      range.first != from || range.total != int64_t{m_kept.total} || range.last + 1 != m_kept.total)
    return false;
  if (m_socket.GetContentLength(value) >= 0 &&
      (!ParseContentLength(value, length) || length != m_kept.total - from))
    return false;
  // Ranges held past the first gap stay; the bytes come in at the gap.
  const LARGE_INTEGER at{.QuadPart = from};
  if (from != m_kept.held && !::SetFilePointerEx(m_keptFile.get(), at, nullptr, FILE_BEGIN)) return false;
  const std::string validator = ResponseValidator(m_socket);
  m_validator = validator.empty() ? m_kept.validator : validator;
  m_bodySize = m_kept.total;
  m_file = std::move(m_keptFile);
  RemovePartialRecord(m_targetPath);  // it describes the file only until the first new byte

  // The observers see at once how much is already there.
  m_heldRanges = m_kept.ranges;
  const uint32_t held = m_kept.ranges.empty() ? m_kept.held : HeldBytes(m_kept.ranges);
  m_info.downloaded = m_progressFloor = m_bytesAtStart = m_bytesAtLastNotify = held;
  m_info.total = m_bodySize;
  m_info.percent = static_cast<int>(uint64_t{m_info.downloaded} * 100 / m_bodySize);
  Notify(m_info);
  m_info.downloaded = from;
  return true;
}

bool CDownSchedule::RoomForTheRest() const {
  const size_t slash = m_targetPath.find_last_of(L'\\');
  ULARGE_INTEGER available{};
  if (slash == std::wstring::npos ||
      !::GetDiskFreeSpaceExW(m_targetPath.substr(0, slash + 1).c_str(), &available, nullptr, nullptr))
    return true;  // unknown: the writes will tell
  return available.QuadPart >= uint64_t{m_bodySize} - m_info.downloaded;
}

void CDownSchedule::LeavePartial() {
  m_keptFile.reset();
  // A partial on a full disk only keeps the room the install needs.
  if (m_partial == PartialDownload::kKeep && m_info.status != kDownloadStatusDiskFull &&
      m_info.status != kDownloadStatusNotAsExpected) {
    // Not opened by this run (no connection, a stop before the answer): an
    // earlier run's partial and its record stay as they are.
    if (!m_file) return;
    std::vector<ByteRange> ranges = m_heldRanges;
    ranges.push_back({0, m_info.downloaded});
    ranges = MergeRanges(std::move(ranges));
    const uint32_t held = ranges.empty() ? 0 : ranges.back().end;  // the kept file's size
    // A prefix alone is kept as a size; ranges past a gap are listed.
    if (ranges.size() == 1 && ranges.front().first == 0) ranges.clear();
    const LARGE_INTEGER end{.QuadPart = held};
    // Cut back to the bytes counted: a failed write may have left part of a block.
    if (held > 0 && (ranges.empty() ? held : HeldBytes(ranges)) < m_bodySize && !m_validator.empty() &&
        ::SetFilePointerEx(m_file.get(), end, nullptr, FILE_BEGIN) && ::SetEndOfFile(m_file.get()) &&
        WritePartialRecord(m_targetPath, PartialRecord{m_urlUtf8, held, m_bodySize, m_validator, ranges})) {
      m_file.reset();
      return;
    }
  }
  RemovePartialRecord(m_targetPath);
  if (m_file) {
    DeleteOwnFile(m_file);
  } else if (!m_targetPath.empty() && ::GetFileAttributesW(m_targetPath.c_str()) != INVALID_FILE_ATTRIBUTES) {
    // A file from before has the name. It is displaced by a file of our own,
    // which then goes: deleting by name would delete what a link planted
    // there points to.
    UniqueFile displacing = CreateFreshFile(m_targetPath);
    DeleteOwnFile(displacing);
  }
}

bool CDownSchedule::Complete() {
  const double seconds = SecondsSinceStart();  // the hashing below is no part of the transfer
  if (m_expected) {
    const std::optional<Sha256Digest> digest = m_hasher.Finish();
    if (!digest || *digest != m_expected->Sha256()) {
      InstallLog().Line(L"Download %s: %u bytes, SHA-256 %s, not the %s the release manifest lists: refused",
                        m_url.c_str(), m_bodySize, digest ? Sha256Hex(*digest).c_str() : L"unknown",
                        Sha256Hex(m_expected->Sha256()).c_str());
      m_info.status = kDownloadStatusNotAsExpected;
      return Fail();
    }
    // Hashed as the bytes arrived: the log names them without reading the file again.
    InstallLog().Line(L"Download %s complete: HTTP 200, %u bytes in %.1f s, %.1f KiB/s; file %u bytes, SHA-256 %s "
                      L"as the release manifest lists",
                      m_url.c_str(), m_bodySize, seconds, m_bodySize / 1024.0 / std::max(seconds, 0.001), m_bodySize,
                      Sha256Hex(*digest).c_str());
    (void)m_socket.Close();  // the body is complete; how the close went changes nothing
    m_info.percent = 100;
    m_info.downloaded = m_info.total = m_bodySize;
    RemovePartialRecord(m_targetPath);  // it described the bytes now matched
    m_expected->Hand(std::move(m_file));
    m_keptFile.reset();
    Finish();
    return true;
  }
  // Hashed through the handle that wrote it, which nobody else can open: the
  // bytes support reads about are the bytes on disk. Only for a log that is
  // open: the file is read once more.
  if (InstallLog().IsOpen())
    InstallLog().Line(L"Download %s complete: HTTP 200, %u bytes in %.1f s, %.1f KiB/s; file %s", m_url.c_str(),
                      m_bodySize, seconds, m_bodySize / 1024.0 / std::max(seconds, 0.001),
                      FileSizeAndSha256Text(m_file.get()).c_str());
  (void)m_socket.Close();  // the body is complete; how the close went changes nothing
  m_info.percent = 100;
  m_info.downloaded = m_info.total = m_bodySize;
  m_file.reset();
  m_keptFile.reset();
  Finish();
  return true;
}

bool CDownSchedule::FailOverToNextServer(DWORD error) {
  if (StopRequested() || m_server + 1 >= m_urls.size() || !WorthTheNextServer(m_info.status)) return false;
  InstallLog().Line(L"Download %s failed at this server: status %d, %s; %u bytes received; next server: %s",
                    m_url.c_str(), m_info.status, FailureReason(error).c_str(), m_info.downloaded,
                    m_urls[m_server + 1].c_str());
  (void)m_socket.Close();  // this server is done with
  // A partial is continued only from the server it came from.
  m_keptFile.reset();
  if (m_file) {
    RemovePartialRecord(m_targetPath);
    DeleteOwnFile(m_file);
  }
  m_failingOver = true;
  return true;
}

bool CDownSchedule::Fail() {
  const DWORD error = ::GetLastError();  // before anything below replaces it
  if (FailOverToNextServer(error)) return false;
  if (StopRequested())
    InstallLog().Line(L"Download %s cancelled: stopped before the end; %u bytes received in %.1f s", m_url.c_str(),
                      m_info.downloaded, SecondsSinceStart());
  else
    InstallLog().Line(L"Download %s failed: status %d, %s; %u bytes received in %.1f s", m_url.c_str(),
                      m_info.status, FailureReason(error).c_str(), m_info.downloaded, SecondsSinceStart());
  (void)m_socket.Close();  // the download is over either way
  LeavePartial();
  m_info.percent = -1;
  m_info.downloaded = 0;
  m_info.total = m_info.status == kDownloadStatusDiskFull ? m_bodySize : 0;
  m_info.filePath.clear();
  // A stop asked before this worker began was cleared with m_bStop as the
  // worker started: the final notification must still read as a stop.
  if (m_stopRequested) m_bStop = true;
  Finish();
  return false;
}

std::wstring CDownSchedule::FailureReason(DWORD error) const {
  const int status = m_info.status;
  if (!m_urlParsed) return L"the address does not parse";
  if (status == kDownloadStatusNoResponse && m_file) return L"the reconnects are used up";
  if (status == kDownloadStatusTlsRefused) return L"TLS refused: " + m_socket.TransportFailureText();
  if (status == kDownloadStatusProxyLogin)
    return L"the proxy asks for credentials (HTTP 407); the network needs a login" +
           (m_socket.TransportFailureText().empty() ? std::wstring() : L": " + m_socket.TransportFailureText());
  if (status == kDownloadStatusNoResponse && !m_socket.HeaderRead() && !m_socket.TransportFailureText().empty())
    return L"no connection: " + m_socket.TransportFailureText() + L", " + Win32ErrorText(error);
  if (status == kDownloadStatusNoResponse && !m_socket.HeaderRead())
    return L"no connection or no answer, " + Win32ErrorText(error);
  if (status == kDownloadStatusNoResponse && !m_socket.HeaderComplete())
    return L"the answer's header is incomplete, " + Win32ErrorText(error);
  if (status == kDownloadStatusNoResponse) return L"the answer has no usable Content-Length";
  if (status == kDownloadStatusDiskFull)
    return L"the download folder's volume has no room for the " + std::to_wstring(m_bodySize) + L" bytes announced";
  if (IsRedirectStatus(status) && !m_redirectRefusal.empty())
    return L"the server answered HTTP " + std::to_wstring(status) + L", a redirect not followed: " + m_redirectRefusal;
  if (status == kDownloadStatusNotAsExpected) return L"the download is not what the release manifest lists";
  if (status != 200) return L"the server answered HTTP " + std::to_wstring(status);
  if (!m_file) return L"the target file cannot be created, " + Win32ErrorText(error);
  return L"writing the target file failed, " + Win32ErrorText(error);
}

double CDownSchedule::SecondsSinceStart() const { return static_cast<double>(Now() - m_startTick) / 1000.0; }

void CDownSchedule::Finish() {
  m_hasher.Reset();  // nothing of this download's hash outlives it
  // A Start made during the final pass reuses m_info; this pass sends its own copy.
  const DownScheduleInfo final = m_info;
  {
    std::lock_guard state(m_stateMutex);
    m_running = false;
  }
  // From here on the fields may belong to the next download: nothing of this
  // one may run after the pass, not even a failure path for a throwing observer.
  try {
    Notify(final);
  } catch (...) {
  }
}

void CDownSchedule::Notify(const DownScheduleInfo& info) {
  const ScopedCriticalSection held(m_lock);
  // By index: the list cannot change during a pass from another thread, and
  // an observer that breaks the rules and changes it cannot make this read astray.
  for (size_t i = 0; i < m_observers.size(); ++i) m_observers[i]->OnDownloadNotify(info);
}

}  // namespace trellan
