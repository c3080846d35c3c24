/*
 * Starts and watches child processes for tests through the Win32 process, window and pipe calls.
 * StartProcess hands back a RunningProcess that owns the process handle, and WaitForExit,
 * WaitForProcessWindow and FindProcessWindows work from that handle or its id. RunAndWait and
 * RunOwnTests combine starting with waiting. RunAndCapture runs a console program on its own, with
 * standard output and standard error joined on one pipe, and can give it an edited copy of this
 * process's environment built by EnvironmentWith.
 */
#include "testkit/process.h"

#include <cwchar>
#include <vector>

#include "support/text_codec.h"

namespace trellan::testkit {

namespace {

std::wstring OwnProgramPath() {
  wchar_t own[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, own, MAX_PATH);
  return own;
}

}  // namespace

std::wstring BinFolder() {
  const std::wstring path = OwnProgramPath();
  // Keeps everything up to and including the last backslash, so X:\b\bin\t.exe gives X:\b\bin\.
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

int RunOwnTests(const std::wstring& filter, DWORD milliseconds) {
  // The program path is quoted so a folder with spaces stays one argument; the filter follows the
  // flag exactly as given.
  return RunAndWait(L"\"" + OwnProgramPath() + L"\" --gtest_color=no --gtest_filter=" + filter, milliseconds);
}

bool StartProcess(const std::wstring& commandLine, RunningProcess& out) {
  // CreateProcessW may write into the command-line buffer, so it gets a null-terminated copy
  // rather than the caller's string.
  std::vector<wchar_t> mutableLine(commandLine.begin(), commandLine.end());
  mutableLine.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return false;
  // The thread handle closes when this scope ends; the process handle moves into `out`, whose
  // destructor closes it without ending the process.
  const UniqueHandleKernel thread(info.hThread);  // only the process is kept
  out.process.reset(info.hProcess);
  out.id = info.dwProcessId;
  return true;
}

bool WaitForExit(const RunningProcess& running, DWORD milliseconds, DWORD& exitCode) {
  // A timeout or a failed wait gives false and leaves exitCode as it was.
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
        // Windows of other processes and hidden ones are skipped; returning TRUE keeps EnumWindows
        // going over every top-level window.
        if (owner != s.processId || !::IsWindowVisible(window)) return TRUE;
        ++s.windows.visible;
        // Each caption is read into 256 characters, so at most 255 are compared; when several
        // windows match, the last one enumerated is kept.
        wchar_t text[256] = {};
        ::GetWindowTextW(window, text, 256);
        if (*s.caption == text) s.windows.found = window;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.windows;
}

HWND WaitForProcessWindow(const RunningProcess& running, const std::wstring& caption, DWORD milliseconds) {
  // Example: 3000 ms gives about sixty rounds, since each round waits up to 50 ms on the process
  // handle, which both paces the polling and notices an exit.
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
  // On a timeout or a failed wait the child is killed with exit code 99, but the caller sees -1,
  // as it does when the start fails.
  if (!WaitForExit(running, milliseconds, exitCode)) {
    ::TerminateProcess(running.process.get(), 99);
    return -1;
  }
  return static_cast<int>(exitCode);
}

namespace {

// This process's environment with the changes applied, as a block for CreateProcessW.
std::wstring EnvironmentWith(const std::vector<std::wstring>& changes) {
  // The search for '=' starts at index 1, so an entry with a leading '=' keeps it in its name;
  // PATH=x gives PATH.
  auto nameOf = [](const std::wstring& entry) { return entry.substr(0, entry.find(L'=', 1)); };
  std::wstring block;
  wchar_t* strings = ::GetEnvironmentStringsW();
  // The block is a run of null-terminated strings ended by an empty one, walked by stepping past
  // each null.
  for (const wchar_t* entry = strings; entry && *entry; entry += std::wcslen(entry) + 1) {
    const std::wstring name = nameOf(entry);
    bool changed = false;
    // Names are compared case-insensitively; an inherited variable named by any change is dropped
    // here and, if the change has a value, added back below.
    for (const std::wstring& change : changes) changed = changed || ::lstrcmpiW(nameOf(change).c_str(), name.c_str()) == 0;
    if (!changed) block += std::wstring(entry) + L'\0';
  }
  if (strings) ::FreeEnvironmentStringsW(strings);
  for (const std::wstring& change : changes) {
    // Only changes with something after '=' are appended, so FOO= only removes FOO.
    if (change.size() > nameOf(change).size() + 1) block += change + L'\0';
  }
  // Each entry ends with its own null and the block with one more, the double terminator
  // CreateProcessW expects.
  return block + L'\0';
}

}  // namespace

CapturedRun RunAndCapture(const std::wstring& commandLine, DWORD milliseconds,
                          const std::vector<std::wstring>& environmentChanges) {
  CapturedRun run;
  // Inheritable handles, so the child can receive the write end as its standard handles.
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return run;
  UniqueHandleKernel reader(readEnd);
  UniqueHandleKernel writer(writeEnd);
  (void)::SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);  // only the child's end is inherited

  std::vector<wchar_t> mutableLine(commandLine.begin(), commandLine.end());
  mutableLine.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  // Standard output and error share the one write end, so their bytes arrive on a single stream.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writer.get();
  startup.hStdError = writer.get();
  PROCESS_INFORMATION info{};
  std::wstring environment = EnvironmentWith(environmentChanges);
  // With no changes the environment argument is null and the child inherits this process's own;
  // CREATE_UNICODE_ENVIRONMENT matches the wide-character block.
  if (!::CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, environmentChanges.empty() ? nullptr : environment.data(),
                        nullptr, &startup, &info))
    return run;
  const UniqueHandleKernel process(info.hProcess);
  const UniqueHandleKernel thread(info.hThread);
  // While this end stays open the pipe never breaks, and PeekNamedPipe would keep succeeding after
  // the child has ended.
  writer.reset();  // the pipe ends when the child's copy closes

  std::string bytes;
  const ULONGLONG deadline = ::GetTickCount64() + milliseconds;
  char block[4096];
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &available, nullptr)) break;  // the child has ended
    if (available > 0) {
      DWORD got = 0;
      if (!::ReadFile(reader.get(), block, sizeof(block), &got, nullptr)) break;
      bytes.append(block, got);
      continue;
    }
    // The deadline is checked only when the pipe is empty, so anything already waiting is read
    // first.
    if (::GetTickCount64() >= deadline) {
      ::TerminateProcess(process.get(), 99);
      (void)::WaitForSingleObject(process.get(), 5000);
      // A killed child keeps the default exit code -1, but what it wrote so far is still returned.
      run.output = CodePageToWide(bytes, kCodePageUtf8);
      return run;
    }
    (void)::WaitForSingleObject(process.get(), 10);  // only paces the loop
  }
  DWORD exitCode = 0;
  // The exit code is set only if the child has ended within 10 seconds and its code can be read;
  // otherwise it stays -1.
  if (::WaitForSingleObject(process.get(), 10000) == WAIT_OBJECT_0 && ::GetExitCodeProcess(process.get(), &exitCode))
    run.exitCode = static_cast<int>(exitCode);
  run.output = CodePageToWide(bytes, kCodePageUtf8);
  return run;
}

}  // namespace trellan::testkit
