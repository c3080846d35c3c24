#pragma once
// A small thread-safe text log. Each Write formats one message printf-style
// (Microsoft conventions: %s is a wide string) and sends it to the sinks that
// are on: a file opened for appending in a chosen code page, standard output,
// the debugger, and a mirror in a multi-line text control that is cut back
// when it would reach 16K characters.
//
// Use: construct, set the options, Open, set m_bEnabled, Write, Close.
#include <windows.h>

#include <cstdarg>
#include <mutex>
#include <string>

#include "support/unique_handle.h"

namespace trellan {

// The mirror holds at most this many characters, terminator included.
inline constexpr size_t kLogMirrorCapacity = 16384;
// Starts the mirror text after a cut-back.
inline constexpr wchar_t kLogMirrorCutNotice[] = L"== too long(>16K), auto truncated by UI ==\r\n";

// The format applied to the arguments, measured first (no length limit);
// empty when the format cannot be applied.
std::wstring FormatLogMessage(const wchar_t* format, va_list arguments);

// "2026-12-13 07:01:16.333 +08:00": a local time and its offset from UTC in
// minutes (east positive), as ISO 8601 writes them with a blank between date
// and time.
std::wstring IsoTimestampText(const SYSTEMTIME& local, int offsetMinutes);

class CLog {
 public:
  CLog() = default;
  ~CLog();
  CLog(const CLog&) = delete;
  CLog& operator=(const CLog&) = delete;

  // Closes an open file first, then opens or creates `path` for writing with
  // read sharing and appends from its end. `codePage` is the file text's
  // code page (see WideToCodePage). False, with no file open, on failure.
  [[nodiscard]] bool Open(const std::wstring& path, unsigned codePage);

  // False for a null format; true otherwise, also when nothing was written.
  // Any thread; lines of concurrent writers never interleave.
  bool Write(const wchar_t* format, ...);

  // Flushes and closes the file, if one is open.
  void Close();

  // Options: set them before writing (not guarded by the lock).
  bool m_bConsole = false;      // echo to standard output
  bool m_bDebugOutput = false;  // OutputDebugStringW
  bool m_bFlush = false;        // flush the file after each line
  bool m_bTimeStamp = true;     // lines start with the local time "hh:mm:ss.mmm"
  bool m_bDate = false;         // ... followed by a blank and the date "MM/DD/YY"
  // File lines start with "YYYY-MM-DD hh:mm:ss.mmm +hh:mm" (local time and its
  // offset from UTC) instead, whatever m_bTimeStamp and m_bDate say.
  bool m_bIsoTime = false;
  // Open the file for appending only and let other writers open it too
  // (another process appending whole lines to the same log); otherwise
  // others may only read it while it is open.
  bool m_bSharedAppend = false;
  bool m_bAutoScroll = false;   // mirror: replace the text and scroll to the bottom
  bool m_bReplace = false;      // mirror: show only the newest message
  // Writing is on when non-zero; the file sink writes only when it is exactly 1.
  BOOL m_bEnabled = FALSE;
  HWND m_hMirror = nullptr;  // multi-line text control mirroring the log, or none

 private:
  void WriteMirror(const std::wstring& entry);

  std::mutex m_lock;
  UniqueFile m_file;
  unsigned m_codePage = 0;
};

}  // namespace trellan
