#pragma once
// Helpers for tests that run the project's programs as processes of their own.
#include <windows.h>

#include <string>
#include <vector>

#include "support/unique_handle.h"

namespace trellan::testkit {

// Folder of the running test program (the build's bin folder, where the
// installer and the tools are built too), ending with a backslash.
std::wstring BinFolder();

// A started process; the handle is closed on destruction (the process is not killed).
struct RunningProcess {
  UniqueHandleKernel process;
  DWORD id = 0;
};

// Starts `commandLine` (program path quoted by the caller as needed).
[[nodiscard]] bool StartProcess(const std::wstring& commandLine, RunningProcess& out);

// Waits up to `milliseconds` for the process to end; true with its exit code when it did.
[[nodiscard]] bool WaitForExit(const RunningProcess& running, DWORD milliseconds, DWORD& exitCode);

// The visible top-level windows of a process: how many there are, and the
// one captioned exactly `caption` (null when none is).
struct ProcessWindows {
  HWND found = nullptr;
  int visible = 0;
};
ProcessWindows FindProcessWindows(DWORD processId, const std::wstring& caption);

// Polls until the process shows a visible top-level window captioned
// `caption`; null when it has not within `milliseconds` or has ended.
HWND WaitForProcessWindow(const RunningProcess& running, const std::wstring& caption, DWORD milliseconds);

// Runs to completion (or kills it after `milliseconds`) and returns its exit code, or -1.
int RunAndWait(const std::wstring& commandLine, DWORD milliseconds = 60000);

// Runs this test program once more, as a child, with only the tests that
// match `filter`; its exit code (0: they passed), as RunAndWait gives it.
// For what a process reads once when it starts (a setting of the prefix).
int RunOwnTests(const std::wstring& filter, DWORD milliseconds);

// A console program's run: its exit code (-1 when it could not start or was
// killed after the time given) and what it wrote to standard output and
// standard error together, read as UTF-8. `environmentChanges` ("NAME=value";
// "NAME=" removes the variable) apply to the program's copy of this
// process's environment.
struct CapturedRun {
  int exitCode = -1;
  std::wstring output;
};
CapturedRun RunAndCapture(const std::wstring& commandLine, DWORD milliseconds = 60000,
                          const std::vector<std::wstring>& environmentChanges = {});

}  // namespace trellan::testkit
