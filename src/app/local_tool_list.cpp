#include "app/local_tool_list.h"

#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>
#include <urlmon.h>

#include <atomic>
#include <memory>

#include "app/server_address.h"
#include "app/signed_tool_list.h"
#include "app/system_ops.h"
#include "app/tool_list_records.h"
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
  HRESULT result = E_FAIL;  // written by the thread before it leaves kRunning
  std::atomic<int> state{kRunning};
};

DWORD WINAPI RunDownloadJob(void* param) noexcept {
  const std::unique_ptr<std::shared_ptr<DownloadJob>> share(static_cast<std::shared_ptr<DownloadJob>*>(param));
  DownloadJob& job = **share;
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  job.result = job.download(nullptr, job.url.c_str(), job.privateFile.c_str(), 0, nullptr);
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

std::vector<std::wstring> FetchLocalToolList(std::wstring* problem) {
  // In the common application data folder itself, not in the download folder.
  const std::wstring path = GetSpecialFolder(kCsidlCommonAppData) + L"\\LocalToolList.dat";
  // A failed download leaves no file (an older copy is deleted first): the list is then empty.
  // The list and its signature share one bound, so a start never waits longer
  // than kToolListFetchMilliseconds for the server, whatever it does.
  // Every server (mirror) in turn shares the bound too: the next one is
  // asked when a list did not arrive or its signature failed.
  const ULONGLONG deadline = ::GetTickCount64() + kToolListFetchMilliseconds;
  const auto timeLeft = [deadline] {
    const ULONGLONG now = ::GetTickCount64();
    return now < deadline ? static_cast<DWORD>(deadline - now) : DWORD{0};
  };
  const std::vector<std::wstring> servers = ServerBaseUrls();
  for (size_t server = 0;; ++server) {
    const std::wstring url = servers[server] + kLocalToolListPath;
    HRESULT fetch = E_FAIL;
    (void)DownloadUrlToFile(url, path, timeLeft(), &fetch);
    // With a package key, a list whose signature fails is gone here.
    ToolListSignature signature;
    UniqueFile checked = HoldSignedToolList(url, path, timeLeft(), &signature);

    std::vector<std::wstring> keys;
    // A missing file reads as a list without lines.
    for (const ToolListLine& line : ReadToolListFile(path, AnsiCodePage()).lines) {
      if (line.kind == ToolListLine::Kind::kRecord) keys.push_back(line.Key());
    }
    checked.reset();  // the delete below needs it closed

    const std::wstring fetchText = fetch == S_OK ? L"downloaded" : L"not downloaded, " + HresultText(fetch);
    InstallLog().Line(L"Tool list %s: %s, %u records", url.c_str(), fetchText.c_str(),
                      static_cast<unsigned>(keys.size()));
    InstallLog().Line(L"%s", signature.logLine.c_str());
    const std::wstring failure = fetch != S_OK ? fetchText : signature.problem;
    // No copy of the list stays on disk after startup.
    if (::PathFileExistsW(path.c_str())) (void)::DeleteFileW(path.c_str());  // nothing to do if it stays
    if (failure.empty() || server + 1 == servers.size() || timeLeft() == 0) {
      if (problem) *problem = failure;
      return keys;
    }
    InstallLog().Line(L"Tool list from %s not used; next server: %s", servers[server].c_str(),
                      servers[server + 1].c_str());
  }
}

bool DownloadUrlToFile(const std::wstring& url, const std::wstring& path, DWORD timeoutMilliseconds,
                       HRESULT* result) {
  HRESULT ignored = E_FAIL;
  HRESULT& outcome = result ? *result : ignored;
  outcome = E_FAIL;
  (void)::DeleteFileW(path.c_str());  // usually there is none
  auto* forget = SystemFunction<DeleteUrlCacheEntryFn>(L"wininet.dll", "DeleteUrlCacheEntryW");
  if (forget) (void)forget(url.c_str());  // false when nothing was cached
  auto* download = SystemFunction<UrlDownloadToFileFn>(L"urlmon.dll", "URLDownloadToFileW");
  if (!download) return false;

  auto job = std::make_shared<DownloadJob>();
  job->download = download;
  job->url = url;
  job->privateFile = NewPrivateFile();
  if (job->privateFile.empty()) return false;
  auto* threadShare = new std::shared_ptr<DownloadJob>(job);
  const UniqueHandleKernel thread(::CreateThread(nullptr, 0, RunDownloadJob, threadShare, 0, nullptr));
  if (!thread) {
    delete threadShare;
    (void)::DeleteFileW(job->privateFile.c_str());  // still empty
    return false;
  }
  (void)::WaitForSingleObject(thread.get(), timeoutMilliseconds);  // the job's state tells what happened
  int running = DownloadJob::kRunning;
  if (job->state.compare_exchange_strong(running, DownloadJob::kAbandoned)) {
    outcome = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    return false;
  }
  outcome = job->result;

  const bool moved = job->result == S_OK &&
                     ::MoveFileExW(job->privateFile.c_str(), path.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != FALSE;
  if (!moved) {
    (void)::DeleteFileW(job->privateFile.c_str());  // a failed download leaves no file
    return false;
  }
  ::Sleep(50);
  return ::PathFileExistsW(path.c_str()) != FALSE;
}

}  // namespace trellan
