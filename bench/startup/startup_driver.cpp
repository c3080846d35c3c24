// trellan-startup-bench CAPTION COMMAND-LINE
// Starts COMMAND-LINE, waits until the started process shows a visible
// top-level window captioned CAPTION, closes it (WM_CLOSE), waits for the
// process's end and prints "seconds=<from CreateProcess to the window>
// close=<from WM_CLOSE to the process's end>" (close=-1 when it did not end
// within 30 s and was killed).
// Exit code 1 when no such window appeared within 60 s.
#include <windows.h>

#include <cstdio>
#include <string>

#include "bench_measure.h"
#include "support/unique_handle.h"

namespace {

struct Search {
  DWORD processId;
  const wchar_t* caption;
  HWND found;
};

HWND FindWindowOf(DWORD processId, const wchar_t* caption) {
  Search search{processId, caption, nullptr};
  ::EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        wchar_t text[256] = {};
        if (owner == s.processId && ::IsWindowVisible(window) && ::GetWindowTextW(window, text, 256) &&
            std::wstring(text) == s.caption)
          s.found = window;
        return s.found == nullptr;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fwprintf(stderr, L"usage: trellan-startup-bench CAPTION COMMAND-LINE\n");
    return 2;
  }
  std::wstring commandLine = argv[2];
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  const double start = trellan::bench::Seconds();
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    std::fwprintf(stderr, L"cannot start %ls\n", argv[2]);
    return 1;
  }
  const trellan::UniqueHandleKernel process(info.hProcess), thread(info.hThread);
  HWND window = nullptr;
  while (!(window = FindWindowOf(info.dwProcessId, argv[1]))) {
    if (trellan::bench::Seconds() - start > 60 || ::WaitForSingleObject(process.get(), 2) == WAIT_OBJECT_0) break;
  }
  const double seconds = trellan::bench::Seconds() - start;
  if (window) ::PostMessageW(window, WM_CLOSE, 0, 0);
  const double closed = trellan::bench::Seconds();
  double ending = -1;
  if (::WaitForSingleObject(process.get(), 30000) == WAIT_OBJECT_0) {
    ending = trellan::bench::Seconds() - closed;
  } else {
    ::TerminateProcess(process.get(), 1);
  }
  if (!window) {
    std::fwprintf(stderr, L"no window \"%ls\"\n", argv[1]);
    return 1;
  }
  std::wprintf(L"seconds=%.3f close=%.3f\n", seconds, ending);
  return 0;
}
