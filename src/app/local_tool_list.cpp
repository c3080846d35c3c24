#include "app/local_tool_list.h"

#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>
#include <urlmon.h>

#include <atomic>
#include <memory>
#include <optional>

#include "app/download_size_cap.h"
#include "app/package_key.h"
#include "app/server_address.h"
#include "app/signed_release.h"
#include "app/signed_tool_list.h"
#include "app/system_ops.h"
#include "app/tool_list_records.h"
#include "support/deadline.h"
#include "support/install_log.h"
#include "support/system_library.h"
#include "support/text_codec.h"
#include "support/unique_handle.h"

namespace trellan {
namespace {

// urlmon and wininet are no KnownDLLs: they are reached from the system folder only.
using UrlDownloadToFileFn = HRESULT WINAPI(LPUNKNOWN, LPCWSTR, LPCWSTR, DWORD, LPBINDSTATUSCALLBACK);
using DeleteUrlCacheEntryFn = BOOL WINAPI(LPCWSTR);

// One system download on a thread of its own, into a private file in the
// user's temporary folder that nothing else reads. The caller waits for it a
// bounded time; if it gives up, it abandons the job, and a late finish then
// only deletes its own private file. The thread shares the job, so it never
// touches anything the caller or the process's exit clean-up destroys.
struct DownloadJob {
  enum State : int { kRunning, kFinished, kAbandoned };

  UrlDownloadToFileFn* download = nullptr;
  std::wstring url;
  std::wstring privateFile;
  std::unique_ptr<CDownloadSizeCap> cap;  // null: no cap
  HRESULT result = E_FAIL;  // written by the thread before it leaves kRunning
  std::atomic<int> state{kRunning};
};

DWORD WINAPI RunDownloadJob(void* param) noexcept {
  const std::unique_ptr<std::shared_ptr<DownloadJob>> share(static_cast<std::shared_ptr<DownloadJob>*>(param));
  DownloadJob& job = **share;
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  job.result = job.download(nullptr, job.url.c_str(), job.privateFile.c_str(), 0, job.cap.get());
  if (SUCCEEDED(com)) ::CoUninitialize();
  int running = DownloadJob::kRunning;
  if (!job.state.compare_exchange_strong(running, DownloadJob::kFinished))
    (void)::DeleteFileW(job.privateFile.c_str());  // abandoned: nobody will read it; a leftover is harmless
  return 0;
}

// A new empty file of a unique name in the user's temporary folder; empty
// text when there is none.
std::wstring NewPrivateFile() {
  wchar_t folder[MAX_PATH + 1] = {};
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) return {};
  wchar_t file[MAX_PATH] = {};
  if (::GetTempFileNameW(folder, L"tls", 0, file) == 0) return {};
  return file;
}

}  // namespace

namespace {

// The list (and, with a key, the release manifest first) from one server,
// within what is left of the start's bound. Leaves the list file on disk for
// the caller to delete. `worthTheNextServer` says whether another server may
// do better: not when this one's manifest counts and lists no tool list.
ToolListResult FetchFromServer(const std::wstring& serverBase, const std::string& key, const std::wstring& path,
                               const CDeadline& deadline, bool& worthTheNextServer) {
  ToolListResult result;
  worthTheNextServer = true;
  const std::wstring url = serverBase + kLocalToolListPath;
  std::vector<std::wstring>& keys = result.keys;
  const auto readRecords = [&](const ToolListFile& file) {
    for (const ToolListLine& line : file.lines) {
      if (line.kind == ToolListLine::Kind::kRecord) keys.push_back(line.Key());
    }
  };

  if (key.empty()) {
    // A failed download leaves no file (an older copy is deleted first): the list is then empty.
    HRESULT fetch = E_FAIL;
    (void)DownloadUrlToFile(url, path, deadline.Left(), &fetch);
    readRecords(ReadToolListFile(path, AnsiCodePage()));  // a missing file reads as a list without lines
    const std::wstring fetchText = fetch == S_OK ? L"downloaded" : L"not downloaded, " + HresultText(fetch);
    InstallLog().Line(L"Tool list %s: %s, %u records", url.c_str(), fetchText.c_str(),
                      static_cast<unsigned>(keys.size()));
    InstallLog().Line(L"Tool list signature: not checked, no package key");
    if (fetch != S_OK) result.problem = fetchText;
    return result;
  }
  const ReleaseCheck release = FetchSignedRelease(serverBase, key, deadline.Left());
  result.release = release.manifest;
  result.releaseProblem = release.problem;
  if (!release.manifest) {
    (void)::DeleteFileW(path.c_str());  // an older copy never counts
    InstallLog().Line(L"Tool list %s: not fetched, no release manifest", url.c_str());
    result.problem = L"not fetched, no release manifest";
    return result;
  }
  const std::string listPath = ReleasePathOfUrl(url, serverBase);
  worthTheNextServer = release.manifest->Find(listPath) != nullptr;  // every mirror serves the same manifest
  ToolListSignature check;
  UniqueFile held = HoldListedToolList(*release.manifest, listPath, url, path, deadline.Left(), &check);
  // Read through the handle that was checked, never again by name: a list
  // that failed is no list, whatever the folder holds by now.
  if (held) readRecords(ReadToolListFile(held.get(), AnsiCodePage()));
  held.reset();  // the delete by the caller needs it closed
  InstallLog().Line(L"Tool list %s: %u records", url.c_str(), static_cast<unsigned>(keys.size()));
  InstallLog().Line(L"%s", check.logLine.c_str());
  result.problem = check.problem;
  return result;
}

}  // namespace

ToolListResult FetchToolListAndRelease() {
  // In the common application data folder itself, not in the download folder.
  const std::wstring path = GetSpecialFolder(kCsidlCommonAppData) + L"\\LocalToolList.dat";
  // The manifest, its signature and the list share one bound, so a start
  // never waits longer than kToolListFetchMilliseconds for the server,
  // whatever it does. Every server (mirror) in turn shares the bound too: the
  // next one is asked when the manifest or the list did not arrive or failed
  // its check.
  const CDeadline deadline(kToolListFetchMilliseconds);
  const std::string key = PackagePublicKey();
  const std::vector<std::wstring> servers = ServerBaseUrls();
  // A later server's answer is taken only when it is better: a manifest that
  // counts over none, then a list that counts over one that does not.
  const auto better = [](const ToolListResult& candidate, const ToolListResult& kept) {
    if ((candidate.release != nullptr) != (kept.release != nullptr)) return candidate.release != nullptr;
    return candidate.problem.empty() && !kept.problem.empty();
  };
  std::optional<ToolListResult> best;
  for (size_t server = 0;; ++server) {
    bool worthTheNextServer = true;
    ToolListResult result = FetchFromServer(servers[server], key, path, deadline, worthTheNextServer);
    // No copy of the list stays on disk after startup.
    if (::PathFileExistsW(path.c_str())) (void)::DeleteFileW(path.c_str());  // nothing to do if it stays
    const bool complete = result.problem.empty() && (key.empty() || result.release);
    if (!best || better(result, *best)) best = std::move(result);
    if (complete || !worthTheNextServer || server + 1 == servers.size() || deadline.Left() == 0) return std::move(*best);
    InstallLog().Line(L"Tool list from %s not used; next server: %s", servers[server].c_str(),
                      servers[server + 1].c_str());
  }
}

std::vector<std::wstring> FetchLocalToolList(std::wstring* problem) {
  ToolListResult result = FetchToolListAndRelease();
  if (problem) *problem = result.problem;
  return std::move(result.keys);
}

namespace {

// Runs the system download of `url` into a private file of its own within
// `timeoutMilliseconds`, capped at `limit` bytes. Returns the finished job
// (its private file holds the bytes) or null; `outcome` receives the
// downloader's HRESULT, HRESULT of ERROR_TIMEOUT when the job was abandoned,
// and HRESULT of ERROR_FILE_TOO_LARGE when it was cut at the cap.
std::shared_ptr<DownloadJob> RunDownload(const std::wstring& url, DWORD timeoutMilliseconds, std::uint64_t limit,
                                         HRESULT& outcome) {
  outcome = E_FAIL;
  auto* forget = SystemFunction<DeleteUrlCacheEntryFn>(L"wininet.dll", "DeleteUrlCacheEntryW");
  if (forget) (void)forget(url.c_str());  // false when nothing was cached
  auto* download = SystemFunction<UrlDownloadToFileFn>(L"urlmon.dll", "URLDownloadToFileW");
  if (!download) return nullptr;

  auto job = std::make_shared<DownloadJob>();
  job->download = download;
  job->url = url;
  if (limit != UINT64_MAX) job->cap = std::make_unique<CDownloadSizeCap>(limit);
  job->privateFile = NewPrivateFile();
  if (job->privateFile.empty()) return nullptr;
  auto* threadShare = new std::shared_ptr<DownloadJob>(job);
  const UniqueHandleKernel thread(::CreateThread(nullptr, 0, RunDownloadJob, threadShare, 0, nullptr));
  if (!thread) {
    delete threadShare;
    (void)::DeleteFileW(job->privateFile.c_str());  // still empty
    return nullptr;
  }
  (void)::WaitForSingleObject(thread.get(), timeoutMilliseconds);  // the job's state tells what happened
  int running = DownloadJob::kRunning;
  if (job->state.compare_exchange_strong(running, DownloadJob::kAbandoned)) {
    outcome = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    return nullptr;
  }
  outcome = job->result;
  // Cut at the cap, or a downloader that did not stop there: either way too large.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  const bool tooLarge =
      (job->cap && job->cap->Exceeded()) ||
      (limit != UINT64_MAX && ::GetFileAttributesExW(job->privateFile.c_str(), GetFileExInfoStandard, &data) &&
       ((std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow) > limit);
  if (tooLarge) outcome = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
  if (outcome != S_OK) {
    (void)::DeleteFileW(job->privateFile.c_str());  // a failed download leaves no file
    return nullptr;
  }
  return job;
}

}  // namespace

bool DownloadUrlToFile(const std::wstring& url, const std::wstring& path, DWORD timeoutMilliseconds,
                       HRESULT* result, std::uint64_t limit) {
  HRESULT ignored = E_FAIL;
  HRESULT& outcome = result ? *result : ignored;
  (void)::DeleteFileW(path.c_str());  // usually there is none
  const std::shared_ptr<DownloadJob> job = RunDownload(url, timeoutMilliseconds, limit, outcome);
  if (!job) return false;
  const bool moved = ::MoveFileExW(job->privateFile.c_str(), path.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != FALSE;
  if (!moved) {
    (void)::DeleteFileW(job->privateFile.c_str());  // a failed download leaves no file
    return false;
  }
  ::Sleep(50);
  return ::PathFileExistsW(path.c_str()) != FALSE;
}

}  // namespace trellan

namespace trellan {

bool DownloadUrlToBytes(const std::wstring& url, std::uint64_t limit, DWORD timeoutMilliseconds, std::string& bytes,
                        std::wstring& why) {
  bytes.clear();
  HRESULT outcome = E_FAIL;
  const std::shared_ptr<DownloadJob> job = RunDownload(url, timeoutMilliseconds, limit, outcome);
  if (!job) {
    why = outcome == HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE) ? L"larger than " + std::to_wstring(limit) + L" bytes"
                                                              : HresultText(outcome);
    return false;
  }
  // The private file is the user's own; it is read once and goes.
  UniqueFile file(::CreateFileW(job->privateFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  bool read = file && ::GetFileSizeEx(file.get(), &size) && static_cast<std::uint64_t>(size.QuadPart) <= limit;
  if (read) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    read = bytes.empty() || (::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) &&
                             got == bytes.size());
  }
  if (!read) why = L"the downloaded file cannot be read, " + Win32ErrorText(::GetLastError());
  file.reset();
  (void)::DeleteFileW(job->privateFile.c_str());  // read or not, it has served
  return read;
}

}  // namespace trellan
