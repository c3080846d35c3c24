#pragma once
// The install log that support asks for: one file per product key in the
// user's temporary folder (%TEMP%\TrellanSetup-<gameId>_<toolId>.log), each
// run appending to it. UTF-8 with a byte-order mark; every line starts with
// the local date and time and its offset from UTC ("2026-12-13 07:01:16.333
// +08:00", so that lines of machines in different zones compare) and is
// flushed as it is written, so a crash keeps what came before. One line per
// event, never one per received block.
//
// Bounded: when the file has grown past kInstallLogLimitBytes, it becomes
// "TrellanSetup-<key>.old.log" (replacing an older one) and a new file
// starts, at opening or between two lines.
//
// Several processes may append to one log at a time (a later copy of the same
// product hands over to the running one and says so): each line is appended
// whole at the file's end.
//
// A log that cannot be opened or written changes nothing else: every call
// here is silent, never throws, and a closed log swallows its lines. Any
// thread; lines of concurrent writers never interleave.
#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "support/log.h"

namespace trellan {

inline constexpr uint64_t kInstallLogLimitBytes = 1024 * 1024;

// "TrellanSetup-<gameId>_<toolId>.log". The identifiers come from the stamp,
// which anyone can edit: characters a file name cannot hold (path separators,
// ':', wildcards, control characters) become '_', and a key longer than 64
// characters is cut, so the name always names a file inside its folder.
std::wstring InstallLogFileName(const std::wstring& gameId, const std::wstring& toolId);
// The previous file kept by rotation: the same name with ".old.log".
std::wstring PreviousInstallLogFileName(const std::wstring& gameId, const std::wstring& toolId);

// How failures carry their code: the number and the system's text for it,
// "Win32 error 5 (Access is denied.)", "HRESULT 0x80070005 (Access is
// denied.)"; the number alone when the system has no text. Texts are English
// where the system has them, else in the system's language. wininet's
// numbers (12001-12192) and urlmon's results (0x800C00xx) are looked up in
// those libraries' message tables (from the system folder), Winsock's and all
// others in the system's.
std::wstring Win32ErrorText(DWORD error);
std::wstring HresultText(HRESULT result);
// The message text of `code` on one line (breaks and blank runs become one
// blank, none at the ends): from `module`'s message table, or from the
// system's when it is null; empty when there is none.
std::wstring SystemMessageText(DWORD code, HMODULE module);

// "482133 bytes, SHA-256 <64 hex digits>" of a file: what a package line
// carries, so that support can tell which bytes were installed. By path (read
// sharing only, so nobody writes it meanwhile) or through a handle opened
// with read access (read from offset 0 whatever its position). When the file
// cannot be read, the text says so with the Win32 error.
std::wstring FileSizeAndSha256Text(const std::wstring& path);
std::wstring FileSizeAndSha256Text(HANDLE file);

class CInstallLog {
 public:
  // The process's log. Never destroyed: download workers may still write
  // while other objects go away at exit, and the lines are on disk already.
  static CInstallLog& Instance();

  CInstallLog();
  CInstallLog(const CInstallLog&) = delete;
  CInstallLog& operator=(const CInstallLog&) = delete;

  // The folder the log is opened in (ending with "\" or not); empty means
  // the user's temporary folder. Tests point it at a scratch folder.
  void SetFolder(const std::wstring& folder);

  // Closes an open log, then opens the product's log for appending, rotating
  // it first when it is past the limit. False when it cannot be opened; the
  // log then stays closed and its lines go nowhere.
  [[nodiscard]] bool Open(const std::wstring& gameId, const std::wstring& toolId);
  void Close();
  bool IsOpen() const;
  // The open file's path; empty when closed.
  std::wstring Path() const;
  // Seconds since Open, for the run's total time.
  double SecondsSinceOpen() const;

  // One line: the format (Microsoft conventions: %s is a wide string)
  // applied to the arguments. Line breaks in the text become blanks, so one
  // call is always one line. Data goes through %s, never into the format.
  void Line(const wchar_t* format, ...) noexcept;

 private:
  bool OpenFile();  // lock held
  void Rotate();    // lock held

  mutable std::mutex m_lock;
  CLog m_log;
  std::wstring m_folder;
  std::wstring m_path;
  std::wstring m_previousPath;
  uint64_t m_size = 0;  // bytes in the file, counted as lines are written
  uint64_t m_openedTick = 0;
};

inline CInstallLog& InstallLog() { return CInstallLog::Instance(); }

// The line of one signature check of a downloaded package:
// "Signature <file>: valid" or "Signature <file>: not valid, <detail>"
// (detail: the failing step and its status, e.g. an NTSTATUS or HRESULT text).
void LogSignatureCheck(const std::wstring& file, bool valid, const std::wstring& detail);

}  // namespace trellan
