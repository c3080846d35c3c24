/*
 * Names the programs holding a file open, as text for a message. FindFileHolder asks the Restart
 * Manager first and walks the process list only when that answer is empty. Both paths stop after
 * kMostHolders names, each formatted by Holder and joined by Join with ", ". If any of the four
 * Restart Manager functions cannot be found through SystemFunction, that path gives an empty
 * answer and the fallback runs.
 */
#include "commit/file_holders.h"

#include <windows.h>
#include <restartmanager.h>
#include <tlhelp32.h>

#include <vector>

#include "support/name_compare.h"
#include "support/system_library.h"
#include "support/unique_handle.h"

namespace trellan {
namespace {

// The most holders named in one message; both paths stop adding names once this many are listed.
constexpr size_t kMostHolders = 4;

std::wstring Holder(const std::wstring& program, DWORD processId) {
  return program + L" (PID " + std::to_wstring(processId) + L")";
}

void Join(std::wstring& list, const std::wstring& holder) {
  if (!list.empty()) list += L", ";
  list += holder;
}

// The Restart Manager's list of programs holding `file`; empty where the
// system has none or answers nothing.
std::wstring RestartManagerHolders(const std::wstring& file) {
  using StartFn = DWORD WINAPI(DWORD*, DWORD, WCHAR*);
  using RegisterFn = DWORD WINAPI(DWORD, UINT, LPCWSTR[], UINT, RM_UNIQUE_PROCESS[], UINT, LPCWSTR[]);
  using ListFn = DWORD WINAPI(DWORD, UINT*, UINT*, RM_PROCESS_INFO[], DWORD*);
  using EndFn = DWORD WINAPI(DWORD);
  auto* start = SystemFunction<StartFn>(L"rstrtmgr.dll", "RmStartSession");
  auto* registerFiles = SystemFunction<RegisterFn>(L"rstrtmgr.dll", "RmRegisterResources");
  auto* list = SystemFunction<ListFn>(L"rstrtmgr.dll", "RmGetList");
  auto* end = SystemFunction<EndFn>(L"rstrtmgr.dll", "RmEndSession");
  if (!start || !registerFiles || !list || !end) return {};

  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (start(&session, 0, key) != ERROR_SUCCESS) return {};
  std::wstring holders;
  LPCWSTR files[] = {file.c_str()};
  UINT needed = 0;
  UINT count = 0;
  DWORD reasons = 0;
  // RmGetList is first called with no buffer. Only ERROR_MORE_DATA with needed > 0 means there are
  // holders to fetch; any other answer leaves the list empty.
  if (registerFiles(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS &&
      list(session, &needed, &count, nullptr, &reasons) == ERROR_MORE_DATA && needed > 0) {
    std::vector<RM_PROCESS_INFO> processes(needed);
    // count is both in and out: it gives RmGetList the buffer's capacity and comes back as the
    // number filled. If the list grew between the two calls, the second call does not succeed and
    // no names are given.
    count = needed;
    if (list(session, &needed, &count, processes.data(), &reasons) == ERROR_SUCCESS) {
      for (UINT i = 0; i < count && i < kMostHolders; ++i)
        Join(holders, Holder(processes[i].strAppName, processes[i].Process.dwProcessId));
    }
  }
  (void)end(session);  // the session holds nothing else
  return holders;
}

// Running programs whose image is `file` or lies in its folder or below.
std::wstring ProcessListHolders(const std::wstring& file) {
  // Without a backslash there is no folder to compare against, so this fallback gives nothing.
  const size_t slash = file.find_last_of(L'\\');
  if (slash == std::wstring::npos) return {};
  const std::wstring folder = file.substr(0, slash + 1);
  UniqueFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return {};
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  std::wstring exact;
  std::wstring inFolder;
  size_t found = 0;
  // found counts exact and in-folder matches together, so the walk stops after kMostHolders of
  // either kind.
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more && found < kMostHolders;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    UniqueFile process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (!process) continue;
    // 32768 characters covers an extended-length path. length goes in as the buffer size and comes
    // back as the characters written.
    std::wstring image(32768, L'\0');
    DWORD length = static_cast<DWORD>(image.size());
    if (!::QueryFullProcessImageNameW(process.get(), 0, image.data(), &length)) continue;
    image.resize(length);
    if (EqualsNoCase(image, file)) {
      Join(exact, Holder(entry.szExeFile, entry.th32ProcessID));
      ++found;
    } else if (StartsWithNoCase(image, folder)) {
      Join(inFolder, Holder(entry.szExeFile, entry.th32ProcessID));
      ++found;
    }
  }
  // Exact matches win: programs in the folder are named only when no process runs the file itself.
  return exact.empty() ? inFolder : exact;
}

}  // namespace

std::wstring FindFileHolder(const std::wstring& file) {
  std::wstring holders = RestartManagerHolders(file);
  if (holders.empty()) holders = ProcessListHolders(file);
  return holders;
}

}  // namespace trellan
