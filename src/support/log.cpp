/*
 * Implements CLog. Each Write reads the clock once and formats the message before taking the lock.
 * Under the lock it appends a timestamped line, converted to the file's code page, to the file.
 * Still under that lock it echoes the message to the console, the debugger and the text-control
 * mirror. Open, Write and Close share m_lock, so a line never reaches a file that is being swapped
 * or closed. ReadLocalTime derives the UTC offset from two FILETIMEs of the same instant.
 */
#include "support/log.h"

#include <cstdarg>
#include <cstdint>
#include <cwchar>
#include <vector>

#include "support/text_codec.h"

namespace trellan {

// The arguments are measured on a copy, because measuring consumes a va_list. The buffer gets one
// extra slot for the terminator. An empty result or a format error gives empty text, and so does a
// failed second pass.
std::wstring FormatLogMessage(const wchar_t* format, va_list arguments) {
  va_list measuring;
  va_copy(measuring, arguments);
  const int length = ::_vscwprintf(format, measuring);
  va_end(measuring);
  if (length <= 0) return {};
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int written = ::_vsnwprintf(text.data(), text.size(), format, arguments);
  text.resize(written < 0 ? 0 : static_cast<size_t>(written));
  return text;
}

namespace {

// The last two decimal digits of the value, e.g. 2026 gives "26" and 7 gives "07".
std::wstring TwoDigits(int value) {
  return {static_cast<wchar_t>(L'0' + value / 10 % 10), static_cast<wchar_t>(L'0' + value % 10)};
}

std::wstring TimeText(const SYSTEMTIME& now) {
  // Adding 1000 and dropping the first digit pads to three digits: 7 gives "1007", then "007".
  const std::wstring milliseconds = std::to_wstring(1000 + now.wMilliseconds).substr(1);
  return TwoDigits(now.wHour) + L":" + TwoDigits(now.wMinute) + L":" + TwoDigits(now.wSecond) + L"." +
         milliseconds;
}

std::wstring DateText(const SYSTEMTIME& now) {
  return TwoDigits(now.wMonth) + L"/" + TwoDigits(now.wDay) + L"/" + TwoDigits(now.wYear % 100);
}

// The local time with its offset from UTC, both from one reading of the clock.
struct LocalTime {
  SYSTEMTIME time{};
  int offsetMinutes = 0;
};

LocalTime ReadLocalTime() {
  SYSTEMTIME utc{};
  ::GetSystemTime(&utc);
  LocalTime now;
  FILETIME utcFile{};
  FILETIME localFile{};
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &now.time) || !::SystemTimeToFileTime(&utc, &utcFile) ||
      !::SystemTimeToFileTime(&now.time, &localFile))
    return {utc, 0};  // no zone to convert with: UTC, and the line says so
  const auto ticks = [](const FILETIME& t) { return static_cast<int64_t>((uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime); };
  constexpr int64_t kTicksPerMinute = 600'000'000;
  const int64_t difference = ticks(localFile) - ticks(utcFile);
  // Rounds to the nearest minute on either side of zero by adding half a minute in the
  // difference's own direction. E.g. +8h is 288,000,000,000 ticks; adding 300,000,000 and dividing
  // by 600,000,000 gives 480.
  now.offsetMinutes = static_cast<int>((difference + (difference < 0 ? -kTicksPerMinute : kTicksPerMinute) / 2) / kTicksPerMinute);
  return now;
}


void WriteStandardOutput(const std::wstring& line) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  DWORD written = 0;
  // A real console takes wide text directly. A redirected handle (file or pipe) fails
  // GetConsoleMode and gets bytes in the console's output code page instead.
  if (::GetConsoleMode(out, &mode)) {
    (void)::WriteConsoleW(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);  // best effort
    return;
  }
  const std::string bytes = WideToCodePage(line, ::GetConsoleOutputCP());
  (void)::WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);  // best effort
}

}  // namespace

CLog::~CLog() { Close(); }

std::wstring IsoTimestampText(const SYSTEMTIME& local, int offsetMinutes) {
  // The sign is written apart from the magnitude, which splits into hours and minutes: -330 gives
  // " -05:30".
  const int offset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  wchar_t year[8] = {};
  (void)std::swprintf(year, 8, L"%04u", static_cast<unsigned>(local.wYear));  // fits
  return year + (L"-" + TwoDigits(local.wMonth)) + L"-" + TwoDigits(local.wDay) + L" " + TimeText(local) +
         (offsetMinutes < 0 ? L" -" : L" +") + TwoDigits(offset / 60) + L":" + TwoDigits(offset % 60);
}

// m_bSharedAppend is read here, so it must be set before Open to choose the access and sharing.
bool CLog::Open(const std::wstring& path, unsigned codePage) {
  std::lock_guard guard(m_lock);
  if (m_file) {
    (void)::FlushFileBuffers(m_file.get());  // closing anyway
    m_file.reset();
  }
  // Append-only access makes every write go to the file's end at that moment,
  // whoever else appends meanwhile.
  UniqueFile file(::CreateFileW(path.c_str(), m_bSharedAppend ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE,
                                m_bSharedAppend ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  // The old file is already released at this point, so a failure leaves no file open.
  if (!file) return false;
  // INVALID_SET_FILE_POINTER can also be a valid low part of a position, so only a set last error
  // counts as failure.
  if (::SetFilePointer(file.get(), 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR)
    return false;
  m_file = std::move(file);
  m_codePage = codePage;
  return true;
}

bool CLog::Write(const wchar_t* format, ...) {
  if (format == nullptr) return false;
  // When disabled, returns before reading the clock or formatting, so a disabled log costs almost
  // nothing.
  if (!m_bEnabled) return true;

  const LocalTime now = ReadLocalTime();
  const std::wstring time = TimeText(now.time);
  const std::wstring date = DateText(now.time);
  va_list arguments;
  va_start(arguments, format);
  const std::wstring message = FormatLogMessage(format, arguments);
  va_end(arguments);

  std::lock_guard guard(m_lock);
  if (m_file && m_bEnabled == 1) {
    std::wstring line;
    if (m_bIsoTime)
      line = IsoTimestampText(now.time, now.offsetMinutes) + L"\t";
    else if (m_bTimeStamp)
      line = time + (m_bDate ? L" " + date : std::wstring()) + L"\t";
    line += message + L"\r\n";
    const std::string bytes = WideToCodePage(line, m_codePage);
    DWORD written = 0;
    (void)::WriteFile(m_file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);  // silent
    if (m_bFlush) (void)::FlushFileBuffers(m_file.get());
  }
  // The console line always starts with the time and never the date, whatever m_bTimeStamp and
  // m_bDate say.
  if (m_bConsole) WriteStandardOutput(time + L" " + message + L"\n");
  if (m_bDebugOutput) {
    ::OutputDebugStringW(message.c_str());
    ::OutputDebugStringW(L"\n");
  }
  if (m_hMirror) WriteMirror((m_bTimeStamp ? time : std::wstring()) + message);
  return true;
}

void CLog::WriteMirror(const std::wstring& entry) {
  // A buffer of its own per write: logs with mirrors do not share one.
  std::vector<wchar_t> buffer(kLogMirrorCapacity, L'\0');
  size_t length = 0;
  if (!m_bReplace) {
    const int got = ::GetWindowTextW(m_hMirror, buffer.data(), static_cast<int>(buffer.size()));
    length = got > 0 ? static_cast<size_t>(got) : 0;
  }
  // The scroll position is read before the text is replaced, so the check below sees where the
  // user was.
  const int scrollPosition = ::GetScrollPos(m_hMirror, SB_VERT);

  // If the kept text, the entry and a terminator would reach capacity, the old text is dropped and
  // the notice starts the buffer. E.g. 16000 kept plus 400 plus 1 is 16401, which is at least
  // 16384, so the text restarts.
  if (length + entry.size() + 1 >= kLogMirrorCapacity) {
    const std::wstring_view notice(kLogMirrorCutNotice);
    notice.copy(buffer.data(), notice.size());
    length = notice.size();
  }
  // An entry too long for the space left is cut short; its line end stays.
  const std::wstring text = entry + L"\r\n";
  // One slot is always left for the terminator written below.
  const size_t room = kLogMirrorCapacity - 1 - length;
  if (text.size() <= room) {
    text.copy(buffer.data() + length, text.size());
    length += text.size();
  } else if (room >= 2) {
    text.copy(buffer.data() + length, room - 2);
    buffer[length + room - 2] = L'\r';
    buffer[length + room - 1] = L'\n';
    length += room;
  }
  buffer[length] = L'\0';

  if (m_bAutoScroll) {
    (void)::SendMessageW(m_hMirror, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(buffer.data()));
    (void)::PostMessageW(m_hMirror, WM_VSCROLL, SB_BOTTOM, 0);  // the text is set; scrolling may lag
  } else if (scrollPosition < 1) {
    // Only while the user has not scrolled down; otherwise the text waits for a later write.
    (void)::SetWindowTextW(m_hMirror, buffer.data());
  }
}

// Takes the same lock as Write, so a line being written finishes before the file goes away.
void CLog::Close() {
  std::lock_guard guard(m_lock);
  if (!m_file) return;
  (void)::FlushFileBuffers(m_file.get());  // nothing to do about a failure here
  m_file.reset();
}

}  // namespace trellan
