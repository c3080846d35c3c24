#include "net/down_schedule.h"

#include <process.h>

#include <algorithm>
#include <cstring>

#include "net/partial_download.h"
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
    UniqueFile file(::CreateFileW(privateName.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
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
      : held_(Enter(section), ScopedCriticalSection::AlreadyEntered{}) {}

 private:
  static CriticalSection& Enter(CriticalSection& section) {
    while (!section.TryEnter()) {
      // Held by a notification pass: nap until a message is sent to us, at most 1 ms.
      (void)::MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_SENDMESSAGE);  // either way we try again
      ProcessSentMessages();
    }
    return section;
  }

  ScopedCriticalSection held_;
};

CDownSchedule* CDownSchedule::Instance() {
  // The compiler guards the first call (a check, a process-wide lock, a
  // second check); the object is destroyed at process exit.
  static CDownSchedule scheduler;
  return &scheduler;
}

CDownSchedule::CDownSchedule() : stopEvent_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  settings_.writeBlock = &WriteWholeBlock;
}

CDownSchedule::~CDownSchedule() {
  Stop();
  (void)WaitForWorker(INFINITE);  // cannot fail without a time-out; no worker outlives the scheduler
}

void CDownSchedule::AddObserver(IDownScheduleObserver* observer) {
  if (!observer) return;
  LockPumpingSentMessages lock(lock_);
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void CDownSchedule::RemoveObserver(IDownScheduleObserver* observer) {
  LockPumpingSentMessages lock(lock_);
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

bool CDownSchedule::Start(std::wstring url, std::wstring folder, std::wstring name, PartialDownload partial) {
  if (url.empty() || folder.empty()) {
    InstallLog().Line(L"Download of \"%s\" refused: no address or no folder", url.c_str());
    return false;
  }
  std::unique_lock state(stateMutex_);
  if (running_) return false;
  std::erase_if(workers_, [](const UniqueHandleKernel& worker) {
    return ::WaitForSingleObject(worker.get(), 0) == WAIT_OBJECT_0;
  });

  const unsigned codePage = AnsiCodePage();
  // Parts of an earlier download must not name this one's file (a failure deletes it).
  urlParts_ = UrlParts{};
  urlParsed_ = ParseUrl(WideToCodePage(url, codePage), urlParts_);
  if (!name.empty()) urlParts_.fileName = WideToCodePage(name, codePage);
  targetPath_ = folder + CodePageToWide(urlParts_.fileName, codePage);
  url_ = url;
  urlUtf8_ = WideToCodePage(url, kCodePageUtf8);
  partial_ = partial;
  active_ = settings_;
  stopRequested_ = false;
  ::ResetEvent(stopEvent_.get());
  socket_.ClearAbort();
  running_ = true;

  const uintptr_t thread = ::_beginthreadex(nullptr, 0, &CDownSchedule::WorkerMain, this, 0, nullptr);
  if (thread != 0) {
    workers_.emplace_back(reinterpret_cast<HANDLE>(thread));
    return true;
  }
  // No thread: the download fails here, and the observers hear it as usual.
  state.unlock();
  urlParsed_ = false;
  RunWorker();
  return true;
}

void CDownSchedule::Stop() {
  m_bStop = true;
  stopRequested_ = true;
  ::SetEvent(stopEvent_.get());
  socket_.Abort();
}

bool CDownSchedule::WaitForWorker(unsigned long milliseconds) {
  const uint64_t deadline = milliseconds == INFINITE ? UINT64_MAX : Now() + milliseconds;
  std::vector<UniqueHandleKernel> workers;
  {
    std::lock_guard state(stateMutex_);
    for (const UniqueHandleKernel& worker : workers_) {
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
  std::lock_guard state(stateMutex_);
  return running_;
}

void CDownSchedule::SetSettings(const DownScheduleSettings& settings) {
  std::lock_guard state(stateMutex_);
  settings_ = settings;
  settings_.receiveBlockSize = std::max<uint32_t>(settings_.receiveBlockSize, 1);
  if (!settings_.writeBlock) settings_.writeBlock = &WriteWholeBlock;
}

DownScheduleSettings CDownSchedule::GetSettings() const {
  std::lock_guard state(stateMutex_);
  return settings_;
}

unsigned __stdcall CDownSchedule::WorkerMain(void* self) noexcept {
  static_cast<CDownSchedule*>(self)->RunWorker();
  return 0;
}

void CDownSchedule::RunWorker() noexcept {
  try {
    (void)Download();  // the observers have had the outcome
    return;
  } catch (...) {
  }
  // Out of memory, or an observer that threw, before the final notification
  // (Finish lets nothing escape once running_ is cleared): end it as a failure.
  bool stillRunning = false;
  {
    std::lock_guard state(stateMutex_);
    stillRunning = running_;
  }
  if (!stillRunning) return;
  try {
    (void)Fail();
  } catch (...) {
    std::lock_guard state(stateMutex_);
    running_ = false;
  }
}

bool CDownSchedule::Download() {
  m_bStop = false;
  m_info = DownScheduleInfo{};
  m_info.fileName = CodePageToWide(urlParts_.fileName, AnsiCodePage());
  m_info.filePath = targetPath_;
  m_info.status = kDownloadStatusNoResponse;
  bodySize_ = 0;
  bytesAtLastNotify_ = 0;
  bytesAtStart_ = 0;
  validator_.clear();
  kept_ = PartialRecord{};
  keptFile_.reset();
  block_.resize(active_.receiveBlockSize);
  socket_.SetRecvTimeoutMs(active_.receiveTimeoutMs);
  startTick_ = Now();
  // A file at the target that cannot be continued goes first: only its name
  // goes, whatever other name or link it may have, and a fresh file takes it.
  if (urlParsed_ && partial_ == PartialDownload::kKeep && !OpenPartialForResume(targetPath_, urlUtf8_, kept_, keptFile_))
    DiscardPartialDownload(targetPath_);

  if (!urlParsed_) return Fail();
  bool connected = false;
  if (keptFile_) {
    // A connection that fails leaves the kept partial as it is, for the next run.
    if (!OpenConnection(kept_.held, kept_.validator)) return Fail();
    connected = true;
    m_info.status = socket_.GetStatusCode();
    InstallLog().Line(L"Download %s: kept partial of %u bytes, resume answered HTTP %d", url_.c_str(), kept_.held,
                      m_info.status);
    // 206 continues the file and 200 brings it whole again; any other answer
    // (416, 503...) says nothing about the kept bytes: they go, and a plain
    // request starts afresh.
    if (m_info.status != 200 && !(m_info.status == 206 && ContinueKeptPartial())) {
      (void)socket_.Close();  // this answer is not used
      connected = false;
      keptFile_.reset();
      DiscardPartialDownload(targetPath_);
    }
  }
  if (!file_) {
    if (!connected && !OpenConnection(0)) return Fail();
    m_info.status = socket_.GetStatusCode();
    InstallLog().Line(L"Download %s: HTTP %d, announced size %s", url_.c_str(), m_info.status,
                      AnnouncedSize(socket_).c_str());
    if (m_info.status != 200) return Fail();
    std::string lengthText;
    if (socket_.GetContentLength(lengthText) < 0 || !ParseContentLength(lengthText, bodySize_)) {
      m_info.status = kDownloadStatusNoResponse;
      return Fail();
    }
    validator_ = ResponseValidator(socket_);

    if (keptFile_) {
      file_ = std::move(keptFile_);  // the kept file, checked and held open, starts over
      if (!RestartFile()) return Fail();
    } else {
      file_ = CreateFreshFile(targetPath_);
    }
    if (!file_) return Fail();
    RemovePartialRecord(targetPath_);  // a record of an earlier run no longer describes the file
  }

  const uint64_t start = Now();
  uint64_t lastNotify = start;
  if (StopRequested()) return Fail();
  for (;;) {
    // Never ask for more than the body still owes: bytes after it stay unread.
    const uint32_t owed = bodySize_ - m_info.downloaded;
    const int wanted = static_cast<int>(std::min<uint64_t>(owed, block_.size()));
    const int got = socket_.Receive(block_.data(), wanted);
    if (got <= 0) {
      if (StopRequested()) return Fail();  // broken off by Stop: not a failed receive
      if (reconnectCount_ >= kMaxConsecutiveReconnects) {
        reconnectCount_ = 0;
        m_info.status = kDownloadStatusNoResponse;
        return Fail();
      }
      m_info.status = kDownloadStatusReconnectBase + reconnectCount_;
      InstallLog().Line(L"Download %s: reconnect %d at byte %u: %s", url_.c_str(), reconnectCount_ + 1,
                        m_info.downloaded, ReceiveFailure(got, socket_.LastReceiveError()).c_str());
      Notify(m_info);
      const bool stopped = ::WaitForSingleObject(stopEvent_.get(), active_.reconnectWaitMs) == WAIT_OBJECT_0;
      if (!stopped && !StopRequested()) {
        (void)Reconnect(m_info.downloaded);  // a failed reconnect shows as the next failed receive
      }
      ++reconnectCount_;
      if (StopRequested()) return Fail();
      continue;
    }

    reconnectCount_ = 0;
    m_info.status = 200;
    const uint64_t now = Now();
    if (!active_.writeBlock(file_.get(), block_.data(), static_cast<DWORD>(got)))
      return Fail();  // disk full or a lost device: the partial file goes
    m_info.downloaded += static_cast<uint32_t>(got);
    if (m_info.downloaded == bodySize_) return Complete();

    if (now - lastNotify >= active_.progressIntervalMs) {
      const double sinceLast = static_cast<double>(std::max<uint64_t>(now - lastNotify, 1));
      const double sinceStart = static_cast<double>(std::max<uint64_t>(now - start, 1));
      m_info.currentSpeed = (m_info.downloaded - bytesAtLastNotify_) * 1000.0 / (sinceLast * 1024.0);
      m_info.averageSpeed = (m_info.downloaded - bytesAtStart_) / (sinceStart / 1000.0 * 1024.0);
      m_info.percent = static_cast<int>(uint64_t{m_info.downloaded} * 100 / bodySize_);
      m_info.total = bodySize_;
      Notify(m_info);
      lastNotify = now;
      bytesAtLastNotify_ = m_info.downloaded;
    }
    if (StopRequested()) return Fail();
  }
}

bool CDownSchedule::OpenConnection(uint32_t startOffset, std::string_view ifRange) {
  socket_.Reset();
  int length = 0;
  return socket_.BuildRequest(urlParts_.host, urlParts_.port, urlParts_.path, startOffset, length, ifRange) !=
             nullptr &&
         socket_.CreateSocket() && socket_.Connect(urlParts_.host, urlParts_.port) && socket_.SendRequest() &&
         socket_.SetRecvTimeout() && socket_.HeaderRead() && socket_.HeaderComplete();
}

bool CDownSchedule::Reconnect(uint32_t startOffset) {
  // A download that keeps its partial holds a validator: a file changed on
  // the server meanwhile then comes whole (200) instead of as a foreign tail.
  if (OpenConnection(startOffset, partial_ == PartialDownload::kKeep ? validator_ : std::string())) {
    const int status = socket_.GetStatusCode();
    std::string value;
    if (startOffset > 0 && status == 206) {
      // Only bytes that continue the file are appended.
      ContentRange range;
      if (socket_.FindHeaderValue("Content-Range", value) && ParseContentRange(value, range) &&
          range.first == startOffset && (range.total < 0 || range.total == int64_t{bodySize_})) {
        InstallLog().Line(L"Download %s: resume at byte %u answered HTTP 206 (%s): continuing", url_.c_str(),
                          startOffset, CodePageToWide(value, AnsiCodePage()).c_str());
        return true;
      }
    } else if (status == 200) {
      // The whole file again: start it over.
      uint32_t size = 0;
      if (socket_.GetContentLength(value) >= 0 && ParseContentLength(value, size) && RestartFile()) {
        bodySize_ = size;
        InstallLog().Line(L"Download %s: resume at byte %u answered HTTP 200 with %u bytes: starting over",
                          url_.c_str(), startOffset, size);
        validator_ = ResponseValidator(socket_);
        return true;
      }
    }
  }
  InstallLog().Line(L"Download %s: resume at byte %u not usable: %s", url_.c_str(), startOffset,
                    AnswerText(socket_, ::GetLastError()).c_str());
  (void)socket_.Close();  // nothing of this answer reaches the file; the next receive fails
  return false;
}

bool CDownSchedule::RestartFile() {
  LARGE_INTEGER zero{};
  if (!::SetFilePointerEx(file_.get(), zero, nullptr, FILE_BEGIN) || !::SetEndOfFile(file_.get())) return false;
  m_info.downloaded = 0;
  bytesAtLastNotify_ = 0;
  bytesAtStart_ = 0;
  return true;
}

bool CDownSchedule::ContinueKeptPartial() {
  // Only an answer from the held size to the end of a file of the recorded size continues it.
  std::string value;
  ContentRange range;
  uint32_t length = 0;
  if (!socket_.FindHeaderValue("Content-Range", value) || !ParseContentRange(value, range) ||
      range.first != kept_.held || range.total != int64_t{kept_.total} || range.last + 1 != kept_.total)
    return false;
  if (socket_.GetContentLength(value) >= 0 &&
      (!ParseContentLength(value, length) || length != kept_.total - kept_.held))
    return false;
  const std::string validator = ResponseValidator(socket_);
  validator_ = validator.empty() ? kept_.validator : validator;
  bodySize_ = kept_.total;
  file_ = std::move(keptFile_);
  RemovePartialRecord(targetPath_);  // it describes the file only until the first new byte

  // The observers see at once how much is already there.
  m_info.downloaded = bytesAtStart_ = bytesAtLastNotify_ = kept_.held;
  m_info.total = bodySize_;
  m_info.percent = static_cast<int>(uint64_t{m_info.downloaded} * 100 / bodySize_);
  Notify(m_info);
  return true;
}

void CDownSchedule::LeavePartial() {
  keptFile_.reset();
  if (partial_ == PartialDownload::kKeep) {
    // Not opened by this run (no connection, a stop before the answer): an
    // earlier run's partial and its record stay as they are.
    if (!file_) return;
    const uint32_t held = m_info.downloaded;
    const LARGE_INTEGER end{.QuadPart = held};
    // Cut back to the bytes counted: a failed write may have left part of a block.
    if (held > 0 && held < bodySize_ && !validator_.empty() &&
        ::SetFilePointerEx(file_.get(), end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file_.get()) &&
        WritePartialRecord(targetPath_, PartialRecord{urlUtf8_, held, bodySize_, validator_})) {
      file_.reset();
      return;
    }
  }
  RemovePartialRecord(targetPath_);
  if (file_) {
    DeleteOwnFile(file_);
  } else if (!targetPath_.empty() && ::GetFileAttributesW(targetPath_.c_str()) != INVALID_FILE_ATTRIBUTES) {
    // A file from before has the name. It is displaced by a file of our own,
    // which then goes: deleting by name would delete what a link planted
    // there points to.
    UniqueFile displacing = CreateFreshFile(targetPath_);
    DeleteOwnFile(displacing);
  }
}

bool CDownSchedule::Complete() {
  InstallLog().Line(L"Download %s complete: HTTP 200, %u bytes in %.1f s, %.1f KiB/s", url_.c_str(), bodySize_,
                    SecondsSinceStart(), bodySize_ / 1024.0 / std::max(SecondsSinceStart(), 0.001));
  (void)socket_.Close();  // the body is complete; how the close went changes nothing
  m_info.percent = 100;
  m_info.downloaded = m_info.total = bodySize_;
  file_.reset();
  keptFile_.reset();
  Finish();
  return true;
}

bool CDownSchedule::Fail() {
  const DWORD error = ::GetLastError();  // before anything below replaces it
  InstallLog().Line(L"Download %s failed: status %d, %s; %u bytes received in %.1f s", url_.c_str(), m_info.status,
                    FailureReason(error).c_str(), m_info.downloaded, SecondsSinceStart());
  (void)socket_.Close();  // the download is over either way
  LeavePartial();
  m_info.percent = -1;
  m_info.downloaded = 0;
  m_info.total = 0;
  m_info.filePath.clear();
  // A stop asked before this worker began was cleared with m_bStop as the
  // worker started: the final notification must still read as a stop.
  if (stopRequested_) m_bStop = true;
  Finish();
  return false;
}

std::wstring CDownSchedule::FailureReason(DWORD error) const {
  const int status = m_info.status;
  if (StopRequested()) return L"stopped";
  if (!urlParsed_) return L"the address does not parse";
  if (status == kDownloadStatusNoResponse && file_) return L"the reconnects are used up";
  if (status == kDownloadStatusNoResponse && !socket_.HeaderRead())
    return L"no connection or no answer, " + Win32ErrorText(error);
  if (status == kDownloadStatusNoResponse && !socket_.HeaderComplete())
    return L"the answer's header is incomplete, " + Win32ErrorText(error);
  if (status == kDownloadStatusNoResponse) return L"the answer has no usable Content-Length";
  if (status != 200) return L"the server answered HTTP " + std::to_wstring(status);
  if (!file_) return L"the target file cannot be created, " + Win32ErrorText(error);
  return L"writing the target file failed, " + Win32ErrorText(error);
}

double CDownSchedule::SecondsSinceStart() const { return static_cast<double>(Now() - startTick_) / 1000.0; }

void CDownSchedule::Finish() {
  // A Start made during the final pass reuses m_info; this pass sends its own copy.
  const DownScheduleInfo final = m_info;
  {
    std::lock_guard state(stateMutex_);
    running_ = false;
  }
  // From here on the fields may belong to the next download: nothing of this
  // one may run after the pass, not even a failure path for a throwing observer.
  try {
    Notify(final);
  } catch (...) {
  }
}

void CDownSchedule::Notify(const DownScheduleInfo& info) {
  const ScopedCriticalSection held(lock_);
  // By index: the list cannot change during a pass from another thread, and
  // an observer that breaks the rules and changes it cannot make this read astray.
  for (size_t i = 0; i < observers_.size(); ++i) observers_[i]->OnDownloadNotify(info);
}

}  // namespace trellan
