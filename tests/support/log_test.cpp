/*
 * Checks CLog, a line writer with two sinks: a file opened in a given code page, and an edit
 * control set through m_hMirror. The file tests cover line form, local and ISO time stamps,
 * appends by two writers, file sharing, the enabled flag, long messages and several threads. The
 * mirror tests cover append, replace, cut-back at kLogMirrorCapacity and scrolling. Each
 * LogFileTest sets options on m_log before or after OpenLog, writes, closes, and compares the
 * file's raw bytes. LogMirrorTest writes to a real edit window without opening any file and reads
 * its text back.
 */
#include "support/log.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/text_codec.h"
#include "testkit/temp_folder.h"

namespace trellan {
namespace {

using testkit::ReadFileBytes;
using testkit::WriteFileBytes;

// Minutes since midnight, so a stamped hour and minute can be bounded by readings taken before and
// after a write; 13:07 gives 13 * 60 + 7 = 787.
int MinuteOfDay(const SYSTEMTIME& time) { return time.wHour * 60 + time.wMinute; }

// Each test gets its own temporary folder, so m_path starts absent unless the test writes it
// first.
class LogFileTest : public testing::Test {
 protected:
  // A log as the shortcut record uses it, except for the options a test changes.
  void OpenLog(unsigned codePage = AnsiCodePage()) {
    // A fatal assertion here leaves only OpenLog, not the calling test, so the test goes on and
    // its own expectations fail.
    ASSERT_TRUE(m_log.Open(m_path, codePage));
    // Set after Open and to exactly TRUE, because the file sink takes only the value 1 (see the
    // disabled test).
    m_log.m_bEnabled = TRUE;
  }

  testkit::TempFolder m_temp;
  // Built from m_temp, which works only because m_temp is declared above and so is constructed
  // first.
  const std::wstring m_path = m_temp / L"CreateLink.log";
  CLog m_log;
};

TEST_F(LogFileTest, WithoutTimeStampALineIsTheMessageAndCrLf) {
  // Time stamps are on unless turned off: the next test never sets this flag and still gets
  // stamped lines.
  m_log.m_bTimeStamp = false;
  OpenLog();
  // The non-ASCII path is expected as the ANSI code page's bytes, since OpenLog's default code
  // page is AnsiCodePage().
  EXPECT_TRUE(m_log.Write(L"%s", L"C:\\Users\\Public\\Desktop\\速算.lnk|D:\\Games\\速算\\calc.exe"));
  EXPECT_TRUE(m_log.Write(L"%s=%d, 100%% %s", L"count", 42, L"done"));
  EXPECT_TRUE(m_log.Write(L"%s", L"%s %d %n"));  // data given through %s is never read as a format
  m_log.Close();
  // The three lines are expected exactly as written, each ending in CRLF; the second shows %d and
  // %% expanded by the format.
  EXPECT_EQ(ReadFileBytes(m_path),
            WideToCodePage(L"C:\\Users\\Public\\Desktop\\速算.lnk|D:\\Games\\速算\\calc.exe\r\n", AnsiCodePage()) +
                "count=42, 100% done\r\n%s %d %n\r\n");
}

TEST_F(LogFileTest, ATimeStampStartsTheLineWithTheLocalTimeAndATab) {
  OpenLog();
  // Local time read before the first write and after the last, to bound the hour and minute found
  // in the file.
  SYSTEMTIME before{};
  GetLocalTime(&before);
  EXPECT_TRUE(m_log.Write(L"stamped"));
  // The date flag is changed between two writes, so the first line has only the time and the
  // second has time, a space and the date.
  m_log.m_bDate = true;
  EXPECT_TRUE(m_log.Write(L"dated"));
  SYSTEMTIME after{};
  GetLocalTime(&after);
  m_log.Close();

  const std::string text = ReadFileBytes(m_path);
  std::smatch match;
  // Time is hh:mm:ss.mmm; the date is read as month/day/two-digit year, in capture groups 6, 7 and
  // 8; a tab then parts stamp from message.
  const std::regex form(R"(^(\d\d):(\d\d):(\d\d)\.(\d\d\d)\tstamped\r\n)"
                        R"((\d\d):\d\d:\d\d\.\d\d\d (\d\d)/(\d\d)/(\d\d)\tdated\r\n$)");
  ASSERT_TRUE(std::regex_match(text, match, form)) << text;
  const int minute = std::stoi(match[1]) * 60 + std::stoi(match[2]);
  // If the clock passes midnight between the two readings, after's minute is below before's, and
  // the range check is skipped.
  const bool acrossMidnight = MinuteOfDay(after) < MinuteOfDay(before);
  EXPECT_TRUE(acrossMidnight || (MinuteOfDay(before) <= minute && minute <= MinuteOfDay(after))) << text;
  EXPECT_EQ(std::stoi(match[6]), after.wMonth);
  EXPECT_EQ(std::stoi(match[7]), after.wDay);
  // Only the year's last two digits are written; a year of 2026 would appear as 26.
  EXPECT_EQ(std::stoi(match[8]), after.wYear % 100);
}

TEST(IsoTimestampTest, DateTimeAndOffsetFromUtc) {
  // SYSTEMTIME fields in order are year, month, day of week, day, hour, minute, second and
  // milliseconds; the day of week is not used.
  const SYSTEMTIME time{2026, 12, 0, 13, 7, 1, 16, 333};
  // Covers padding: the year to four digits and the milliseconds to three.
  const SYSTEMTIME early{987, 1, 0, 2, 0, 0, 0, 5};
  const struct {
    SYSTEMTIME local;
    int offsetMinutes;
    const wchar_t* text;
  } cases[] = {
      {time, 8 * 60, L"2026-12-13 07:01:16.333 +08:00"},
      {time, 0, L"2026-12-13 07:01:16.333 +00:00"},
      {time, -(3 * 60 + 30), L"2026-12-13 07:01:16.333 -03:30"},  // Newfoundland
      {time, 5 * 60 + 45, L"2026-12-13 07:01:16.333 +05:45"},     // Nepal
      {time, -12 * 60, L"2026-12-13 07:01:16.333 -12:00"},
      {time, 14 * 60, L"2026-12-13 07:01:16.333 +14:00"},
      {early, -30, L"0987-01-02 00:00:00.005 -00:30"},  // a sign even under an hour
  };
  // The offset is formatted as a sign, two-digit hours, a colon and two-digit minutes; -210 gives
  // -03:30.
  for (const auto& c : cases) EXPECT_EQ(IsoTimestampText(c.local, c.offsetMinutes), c.text);
}

// The zone's bias in force now, in minutes east of UTC (the sign ISO 8601 uses).
int OffsetNowMinutes() {
  // Bias is what is added to local time to get UTC, so it counts minutes west; the kind returned
  // says which extra bias applies now.
  TIME_ZONE_INFORMATION zone{};
  const DWORD kind = GetTimeZoneInformation(&zone);
  LONG bias = zone.Bias;
  // With TIME_ZONE_ID_UNKNOWN neither extra bias is added and Bias alone is used.
  if (kind == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
  if (kind == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
  // Negated to count minutes east: a Bias of -480 gives +480, printed as +08:00.
  return -static_cast<int>(bias);
}

TEST_F(LogFileTest, AnIsoTimeStampStartsTheLineWithDateTimeAndOffset) {
  m_log.m_bIsoTime = true;
  m_log.m_bDate = true;  // the ISO form holds the date already: no second one
  OpenLog();
  SYSTEMTIME before{};
  GetLocalTime(&before);
  EXPECT_TRUE(m_log.Write(L"iso %d", 1));
  SYSTEMTIME after{};
  GetLocalTime(&after);
  m_log.Close();

  const std::string text = ReadFileBytes(m_path);
  std::smatch match;
  // Exactly one date, at the start, and the tab follows the offset with no second date after it.
  const std::regex form(R"(^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):\d\d\.\d\d\d ([+-])(\d\d):(\d\d)\tiso 1\r\n$)");
  ASSERT_TRUE(std::regex_match(text, match, form)) << text;
  EXPECT_EQ(std::stoi(match[1]), after.wYear);
  EXPECT_EQ(std::stoi(match[2]), after.wMonth);
  EXPECT_EQ(std::stoi(match[3]), after.wDay);
  const int minute = std::stoi(match[4]) * 60 + std::stoi(match[5]);
  const bool acrossMidnight = MinuteOfDay(after) < MinuteOfDay(before);
  EXPECT_TRUE(acrossMidnight || (MinuteOfDay(before) <= minute && minute <= MinuteOfDay(after))) << text;
  // The sign group times hh * 60 + mm; "-05:45" gives -(5 * 60 + 45) = -345.
  const int offset = (match[6] == "-" ? -1 : 1) * (std::stoi(match[7]) * 60 + std::stoi(match[8]));
  EXPECT_EQ(offset, OffsetNowMinutes()) << text;
}

TEST_F(LogFileTest, ASharedAppendLogTakesLinesFromAnotherWriter) {
  m_log.m_bTimeStamp = false;
  m_log.m_bSharedAppend = true;
  OpenLog();
  CLog other;
  other.m_bTimeStamp = false;
  other.m_bSharedAppend = true;
  // A second open of a file already held by a writer succeeds here with shared append on both; the
  // next test shows a plain open blocks other writers.
  ASSERT_TRUE(other.Open(m_path, AnsiCodePage())) << "a second writer opens the same file";
  other.m_bEnabled = TRUE;
  EXPECT_TRUE(m_log.Write(L"one"));
  EXPECT_TRUE(other.Write(L"two"));  // at the end, after "one", not over it
  EXPECT_TRUE(m_log.Write(L"three"));
  other.Close();
  m_log.Close();
  // Lines keep the order of the calls even though they come through two handles.
  EXPECT_EQ(ReadFileBytes(m_path), "one\r\ntwo\r\nthree\r\n");
}

TEST_F(LogFileTest, AppendsToWhatTheFileHeldAndAcrossOpens) {
  // The file holds a line before the first Open, to show that Open appends rather than truncates.
  ASSERT_TRUE(WriteFileBytes(m_path, "earlier\r\n"));
  m_log.m_bTimeStamp = false;
  OpenLog();
  EXPECT_TRUE(m_log.Write(L"one"));
  ASSERT_TRUE(m_log.Open(m_path, AnsiCodePage()));  // reopening closes the file first
  EXPECT_TRUE(m_log.Write(L"two"));
  m_log.Close();
  m_log.Close();  // a second close does nothing
  EXPECT_EQ(ReadFileBytes(m_path), "earlier\r\none\r\ntwo\r\n");
  // While open the file can be read by others, not written.
  ASSERT_TRUE(m_log.Open(m_path, AnsiCodePage()));
  // Reading through another handle still works while this log holds the file.
  EXPECT_EQ(ReadFileBytes(m_path), "earlier\r\none\r\ntwo\r\n");
  // Writing through another handle fails while this log holds the file.
  EXPECT_FALSE(WriteFileBytes(m_path, "x"));
}

// Each code page is chosen only by Open's argument; the expected bytes carry no byte-order mark,
// not even for UTF-16.
TEST_F(LogFileTest, WritesInTheCodePageGivenToOpen) {
  const struct {
    unsigned codePage;
    std::string bytes;
  } cases[] = {
      {kCodePageUtf8, "\xE5\xB7\xA5\r\n"},
      {kCodePageUtf16LE, std::string("\xE5\x5D\r\0\n\0", 6)},
      {936, "\xB9\xA4\r\n"},
  };
  m_log.m_bTimeStamp = false;
  for (const auto& c : cases) {
    // Deleted before each case because Open appends, and leftover bytes from the last code page
    // would otherwise lead the file.
    DeleteFileW(m_path.c_str());
    OpenLog(c.codePage);
    EXPECT_TRUE(m_log.Write(L"工"));
    m_log.Close();
    EXPECT_EQ(ReadFileBytes(m_path), c.bytes) << "code page " << c.codePage;
  }
}

TEST_F(LogFileTest, WritesNothingWhenDisabledAndRefusesANullFormat) {
  m_log.m_bTimeStamp = false;
  // Opened without OpenLog, so m_bEnabled keeps its default and the first write reaches no file.
  ASSERT_TRUE(m_log.Open(m_path, AnsiCodePage()));
  // Write still returns true when nothing is written because logging is off.
  EXPECT_TRUE(m_log.Write(L"off"));
  m_log.m_bEnabled = 2;  // writing on, but the file sink only takes exactly 1
  EXPECT_TRUE(m_log.Write(L"two"));
  m_log.m_bEnabled = TRUE;
  // A null format is the one refusal here: Write returns false.
  EXPECT_FALSE(m_log.Write(nullptr));
  m_log.Close();
  // The file is empty: neither the default value, the value 2 nor the null format wrote anything.
  EXPECT_EQ(ReadFileBytes(m_path), "");
  // Open fails when the folder does not exist; Write afterwards still returns true with no file
  // behind it.
  EXPECT_FALSE(m_log.Open(m_temp / L"missing\\x.log", AnsiCodePage()));
  EXPECT_TRUE(m_log.Write(L"no file"));
}

TEST_F(LogFileTest, KeepsLongMessagesWhole) {
  m_log.m_bTimeStamp = false;
  OpenLog();
  const std::wstring message(100000, L'm');
  // Two 100,000-character arguments make a 200,001-character line, which must arrive whole, not
  // cut to a fixed buffer.
  EXPECT_TRUE(m_log.Write(L"%s|%s", message.c_str(), message.c_str()));
  m_log.Close();
  EXPECT_EQ(ReadFileBytes(m_path), std::string(100000, 'm') + "|" + std::string(100000, 'm') + "\r\n");
}

TEST_F(LogFileTest, LinesFromSeveralThreadsNeverInterleave) {
  m_log.m_bTimeStamp = false;
  OpenLog();
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([this, t] {
      // Each thread fills its tail with its own letter, 'a' + t, so a line mixed from two threads
      // would show a wrong letter.
      const std::wstring tail(200, static_cast<wchar_t>(L'a' + t));
      // The result is dropped; the check is done on the file contents after all threads end.
      for (int i = 0; i < kLines; ++i) (void)m_log.Write(L"thread %d line %d %s", t, i, tail.c_str());
    });
  for (std::thread& writer : writers) writer.join();
  m_log.Close();

  std::istringstream lines(ReadFileBytes(m_path));
  std::set<std::string> seen;
  for (std::string line; std::getline(lines, line);) {
    // getline splits on '\n', so each line must still end in the '\r' of its CRLF.
    ASSERT_EQ(line.back(), '\r');
    line.pop_back();
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
    // The whole line is rebuilt from the parsed numbers, so any extra, missing or foreign
    // character fails.
    ASSERT_EQ(line, "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                        std::string(200, static_cast<char>('a' + t)));
    seen.insert(line);
  }
  // 4 threads times 300 lines gives 1,200 distinct lines, all of which must be present.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

// The mirror: a multi-line edit control with a vertical scroll bar.
class LogMirrorTest : public testing::Test {
 protected:
  void SetUp() override {
    // A real edit window with no parent, using the mirror's styles; tests that need its scroll
    // state dispatch messages through Pump.
    m_edit = CreateWindowExW(0, L"EDIT", L"", WS_OVERLAPPEDWINDOW | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL, 0, 0,
                            300, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(m_edit, nullptr);
    // A limit of 0 lifts the edit control's text limit to its maximum, so the cut-back tests meet
    // CLog's own limit rather than the control's.
    SendMessageW(m_edit, EM_SETLIMITTEXT, 0, 0);
    // The mirror is set without any Open, so these tests write only to the edit control.
    m_log.m_hMirror = m_edit;
    m_log.m_bTimeStamp = false;
    m_log.m_bEnabled = TRUE;
  }
  void TearDown() override { DestroyWindow(m_edit); }

  std::wstring Text() const {
    // One extra character for the terminator GetWindowTextW writes; the string is then cut to the
    // count it copied.
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(m_edit)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(m_edit, text.data(), static_cast<int>(text.size()))));
    return text;
  }
  // Dispatches pending messages so that scrolling done by EM_LINESCROLL or by a write shows in
  // GetScrollPos.
  void Pump() const {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }

  HWND m_edit = nullptr;
  CLog m_log;
};

TEST_F(LogMirrorTest, AppendsEntriesOrShowsOnlyTheNewest) {
  EXPECT_TRUE(m_log.Write(L"first %d", 1));
  EXPECT_TRUE(m_log.Write(L"second"));
  EXPECT_EQ(Text(), L"first 1\r\nsecond\r\n");

  m_log.m_bReplace = true;
  EXPECT_TRUE(m_log.Write(L"third"));
  // With m_bReplace the earlier text is dropped and only the newest entry is shown.
  EXPECT_EQ(Text(), L"third\r\n");

  m_log.m_bReplace = false;
  m_log.m_bTimeStamp = true;
  EXPECT_TRUE(m_log.Write(L"stamped"));
  // In the mirror the time stamp is followed straight by the message, with no tab as in the file.
  EXPECT_TRUE(std::regex_match(Text(), std::wregex(LR"(third\r\n\d\d:\d\d:\d\d\.\d\d\dstamped\r\n)"))) << Text().size();

  m_log.m_bEnabled = FALSE;
  // With m_bEnabled at FALSE nothing reaches the mirror, yet Write still returns true.
  EXPECT_TRUE(m_log.Write(L"hidden"));
  EXPECT_EQ(Text().find(L"hidden"), std::wstring::npos);
}

TEST_F(LogMirrorTest, CutsBackWhenTheTextWouldReach16K) {
  // With a 30-character entry plus CRLF, fits is kLogMirrorCapacity - 32 characters long, so the
  // appended text would be exactly kLogMirrorCapacity characters.
  const std::wstring entry(30, L'e');
  // Current length + entry + 1 = 16,383: still appended.
  const std::wstring fits(kLogMirrorCapacity - entry.size() - 2, L'x');
  SetWindowTextW(m_edit, fits.c_str());
  EXPECT_TRUE(m_log.Write(L"%s", entry.c_str()));
  EXPECT_EQ(Text().substr(0, 10), L"xxxxxxxxxx");
  // The old text stays in front and the result is one below capacity, still ending in CRLF.
  EXPECT_EQ(Text().size(), kLogMirrorCapacity - 1);  // cut to the buffer: the line end is kept

  // One more character reaches 16,384: the text restarts with the notice.
  const std::wstring reaches(kLogMirrorCapacity - entry.size() - 1, L'x');
  SetWindowTextW(m_edit, reaches.c_str());
  EXPECT_TRUE(m_log.Write(L"%s", entry.c_str()));
  EXPECT_EQ(Text(), std::wstring(kLogMirrorCutNotice) + entry + L"\r\n");

  // An entry longer than the room after the notice is cut short.
  const std::wstring huge(20000, L'h');
  // 20,000 characters exceed the whole capacity, so even after the restart the entry is cut to
  // leave kLogMirrorCapacity - 1 characters.
  EXPECT_TRUE(m_log.Write(L"%s", huge.c_str()));
  const std::wstring text = Text();
  EXPECT_EQ(text.size(), kLogMirrorCapacity - 1);
  EXPECT_EQ(text.substr(0, std::wstring(kLogMirrorCutNotice).size()), kLogMirrorCutNotice);
  // Cutting keeps the line end: the last three characters are an 'h' and CRLF.
  EXPECT_EQ(text.substr(text.size() - 3), L"h\r\n");
}

TEST_F(LogMirrorTest, LeavesAScrolledDownMirrorAlone) {
  std::wstring lines;
  for (int i = 0; i < 200; ++i) lines += L"line " + std::to_wstring(i) + L"\r\n";
  SetWindowTextW(m_edit, lines.c_str());
  // Scrolls down 50 lines; the ASSERT below makes sure the control really moved before testing
  // behaviour while scrolled.
  SendMessageW(m_edit, EM_LINESCROLL, 0, 50);
  Pump();
  ASSERT_GT(GetScrollPos(m_edit, SB_VERT), 0);

  EXPECT_TRUE(m_log.Write(L"while scrolled"));
  // A write while the view is not at the top leaves the text unchanged.
  EXPECT_EQ(Text(), lines);

  SendMessageW(m_edit, EM_LINESCROLL, 0, -1000);
  Pump();
  ASSERT_EQ(GetScrollPos(m_edit, SB_VERT), 0);
  EXPECT_TRUE(m_log.Write(L"at the top"));
  // Once back at the top, writing appends again, and the earlier entry is not queued.
  EXPECT_EQ(Text(), lines + L"at the top\r\n");  // the entry written while scrolled never arrives

  // With m_bAutoScroll the entry is appended even though the view was scrolled down, and after
  // Pump the view has moved further down.
  m_log.m_bAutoScroll = true;
  SendMessageW(m_edit, EM_LINESCROLL, 0, 50);
  EXPECT_TRUE(m_log.Write(L"auto"));
  Pump();
  EXPECT_EQ(Text(), lines + L"at the top\r\nauto\r\n");
  EXPECT_GT(GetScrollPos(m_edit, SB_VERT), 50);
}

}  // namespace
}  // namespace trellan
