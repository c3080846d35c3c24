#include "testkit/process.h"

#include <vector>

namespace trellan::testkit {

std::wstring BinFolder() {
  wchar_t own[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, own, MAX_PATH);
  std::wstring path = own;
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

bool StartProcess(const std::wstring& commandLine, RunningProcess& out) {
  std::vector<wchar_t> mutableLine(commandLine.begin(), commandLine.end());
  mutableLine.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return false;
  const UniqueHandleKernel thread(info.hThread);  // only the process is kept
  out.process.reset(info.hProcess);
  out.id = info.dwProcessId;
  return true;
}

bool WaitForExit(const RunningProcess& running, DWORD milliseconds, DWORD& exitCode) {
  if (::WaitForSingleObject(running.process.get(), milliseconds) != WAIT_OBJECT_0) return false;
  return ::GetExitCodeProcess(running.process.get(), &exitCode) != FALSE;
}

ProcessWindows FindProcessWindows(DWORD processId, const std::wstring& caption) {
  struct Search {
    DWORD processId;
    const std::wstring* caption;
    ProcessWindows windows;
  } search{processId, &caption, {}};
  ::EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner != s.processId || !::IsWindowVisible(window)) return TRUE;
        ++s.windows.visible;
        wchar_t text[256] = {};
        ::GetWindowTextW(window, text, 256);
        if (*s.caption == text) s.windows.found = window;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.windows;
}

HWND WaitForProcessWindow(const RunningProcess& running, const std::wstring& caption, DWORD milliseconds) {
  const ULONGLONG deadline = ::GetTickCount64() + milliseconds;
  for (;;) {
    if (HWND found = FindProcessWindows(running.id, caption).found) return found;
    if (::GetTickCount64() >= deadline || ::WaitForSingleObject(running.process.get(), 50) == WAIT_OBJECT_0)
      return nullptr;
  }
}

int RunAndWait(const std::wstring& commandLine, DWORD milliseconds) {
  RunningProcess running;
  if (!StartProcess(commandLine, running)) return -1;
  DWORD exitCode = 0;
  if (!WaitForExit(running, milliseconds, exitCode)) {
    ::TerminateProcess(running.process.get(), 99);
    return -1;
  }
  return static_cast<int>(exitCode);
}

}  // namespace trellan::testkit
