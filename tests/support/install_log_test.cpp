/*
 * Tests CInstallLog and its helpers. Log file names are built from two key strings, with unsafe
 * characters replaced and the length capped. Lines are written in UTF-8 with a timestamp and a
 * tab, flushed per line, appended across runs, and rotated into a ".old.log" file past
 * kInstallLogLimitBytes. When the folder cannot be written, the log fails without a trace. The
 * fixture points a log at a fresh temporary folder before each test. Further tests check the texts
 * given for Win32 and HRESULT codes, the size-and-SHA-256 text for files and handles, and the
 * signature-check lines written through the process-wide log.
 */
#include "support/install_log.h"

#include <windows.h>
#include <winsock2.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/text_codec.h"
#include "support/unique_handle.h"
#include "testkit/digest.h"
#include "testkit/temp_folder.h"

namespace trellan {
namespace {

using testkit::FileExists;
using testkit::ReadFileBytes;
using testkit::WriteFileBytes;

constexpr char kBom[] = "\xEF\xBB\xBF";

// The file names in `folder`, without "." and "..".
std::vector<std::wstring> FilesIn(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  const HANDLE find = ::FindFirstFileW((folder + L"*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
  return names;
}

// The lines of a log file after its byte-order mark, without CR LF.
std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  // rfind with position 0 only matches at the start, so this skips a leading mark and nothing
  // else.
  size_t at = bytes.rfind(kBom, 0) == 0 ? 3 : 0;
  while (at < bytes.size()) {
    const size_t end = bytes.find("\r\n", at);
    // With no CR LF left, end - at exceeds the rest and substr takes it all, so a last
    // unterminated line is kept. A final CR LF adds no empty line, because the loop stops once
    // `at` reaches the end.
    lines.push_back(bytes.substr(at, end - at));
    at = end == std::string::npos ? bytes.size() : end + 2;
  }
  return lines;
}

class InstallLogTest : public testing::Test {
 protected:
  // Every fixture log writes into its own temporary folder, which goes away with the fixture.
  void SetUp() override { m_log.SetFolder(m_temp.path()); }
  std::wstring LogPath() const { return m_temp / L"TrellanSetup-12_3.log"; }
  std::wstring OldPath() const { return m_temp / L"TrellanSetup-12_3.old.log"; }

  testkit::TempFolder m_temp;
  CInstallLog m_log;
};

// Each unsafe character becomes one '_'. This covers backslash, slash, colon, wildcards, quotes,
// angle brackets, the pipe, CR, LF and tab. So "12\r\n" plus "\t3" gives "12____3". Dots and
// non-ASCII letters stay, but no separator survives to climb out of the folder. In the last case
// the tool key is cut to its first 23 characters.
TEST(InstallLogFileNameTest, StampFieldsNeverLeaveTheFolder) {
  const struct {
    const wchar_t* gameId;
    const wchar_t* toolId;
    const wchar_t* name;
  } cases[] = {
      {L"12", L"3", L"TrellanSetup-12_3.log"},
      {L"", L"", L"TrellanSetup-_.log"},
      {L"..\\..\\Windows", L"3", L"TrellanSetup-.._.._Windows_3.log"},
      {L"C:", L"a/b*?\"<>|", L"TrellanSetup-C__a_b______.log"},
      {L"12\r\n", L"\t3", L"TrellanSetup-12____3.log"},
      {L"速算", L"3", L"TrellanSetup-速算_3.log"},
      {L"1234567890123456789012345678901234567890", L"12345678901234567890123456789012345678901234567890",
       L"TrellanSetup-1234567890123456789012345678901234567890_12345678901234567890123.log"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InstallLogFileName(c.gameId, c.toolId), c.name);
  }
  EXPECT_EQ(PreviousInstallLogFileName(L"12", L"3"), L"TrellanSetup-12_3.old.log");
}

// Even with a real folder above, the escaping key yields exactly one file inside inner and nothing
// beside it.
TEST_F(InstallLogTest, AHostileKeyStaysInsideTheFolder) {
  const std::wstring inner = m_temp / L"inner\\";
  ASSERT_TRUE(::CreateDirectoryW(inner.c_str(), nullptr));
  m_log.SetFolder(inner);
  ASSERT_TRUE(m_log.Open(L"..\\x", L"..\\..\\y"));
  m_log.Line(L"kept");
  m_log.Close();
  EXPECT_EQ(FilesIn(inner), std::vector<std::wstring>{L"TrellanSetup-.._x_.._.._y.log"});
  EXPECT_EQ(FilesIn(m_temp.path()), std::vector<std::wstring>{L"inner"});
}

TEST_F(InstallLogTest, LinesAreUtf8WithIsoTimeAndOneLinePerCall) {
  ASSERT_TRUE(m_log.Open(L"12", L"3"));
  EXPECT_EQ(m_log.Path(), LogPath());
  m_log.Line(L"Download %s: HTTP %d", L"http://127.0.0.1/box/AllTrellan.zip", 200);
  // The argument's CR and LF each become a space, giving "two  lines". A "%s" inside an argument
  // stays literal, so one call always makes one line.
  m_log.Line(L"%s", L"two\r\nlines and a %s");
  m_log.Line(L"速算 %s", L"下载");
  // Flushed per line: another reader sees every line while the log is still open.
  const std::string bytes = ReadFileBytes(LogPath());
  m_log.Close();

  ASSERT_EQ(bytes.substr(0, 3), kBom);
  const std::vector<std::string> lines = Lines(bytes);
  ASSERT_EQ(lines.size(), 3u);
  // The frame is the date, the time with milliseconds, the UTC offset, a tab, then the message as
  // written.
  const std::regex frame(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d\d\d [+-]\d\d:\d\d\t(.*))");
  const char* const messages[] = {"Download http://127.0.0.1/box/AllTrellan.zip: HTTP 200", "two  lines and a %s",
                                  "速算 下载"};
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, frame)) << lines[i];
    EXPECT_EQ(match[1].str(), messages[i]);
  }
}

TEST_F(InstallLogTest, EachRunAppendsAfterTheLastOne) {
  ASSERT_TRUE(m_log.Open(L"12", L"3"));
  m_log.Line(L"first run");
  ASSERT_TRUE(m_log.Open(L"12", L"3"));  // reopening closes the first
  m_log.Line(L"second run");
  m_log.Close();
  // Writing after Close goes nowhere; the count of two lines below proves nothing was added.
  m_log.Line(L"after close: nowhere");

  const std::string bytes = ReadFileBytes(LogPath());
  // The search starts at 1: the second Open appends without writing a second mark.
  EXPECT_EQ(bytes.find(kBom, 1), std::string::npos) << "one byte-order mark, at the start";
  const std::vector<std::string> lines = Lines(bytes);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\tfirst run"), std::string::npos);
  EXPECT_NE(lines[1].find("\tsecond run"), std::string::npos);
}

TEST_F(InstallLogTest, AFilePastTheLimitIsKeptAsTheOldOneAtOpening) {
  ASSERT_TRUE(WriteFileBytes(OldPath(), "older still"));
  // The mark plus kInstallLogLimitBytes bytes is three bytes past the limit, so Open must rotate
  // this file into the old one.
  ASSERT_TRUE(WriteFileBytes(LogPath(), std::string(kBom) + std::string(kInstallLogLimitBytes, 'a')));
  ASSERT_TRUE(m_log.Open(L"12", L"3"));
  m_log.Line(L"new file");
  m_log.Close();
  EXPECT_EQ(ReadFileBytes(OldPath()).size(), kInstallLogLimitBytes + 3) << "the older one is replaced";
  EXPECT_EQ(Lines(ReadFileBytes(LogPath())).size(), 1u);

  // At the limit exactly the file goes on.
  ASSERT_TRUE(WriteFileBytes(LogPath(), std::string(kBom) + std::string(kInstallLogLimitBytes - 3, 'b')));
  // Exactly at the limit the file is kept, and an Open with no lines writes nothing, so its size
  // stays the same.
  ASSERT_TRUE(m_log.Open(L"12", L"3"));
  m_log.Close();
  EXPECT_EQ(ReadFileBytes(LogPath()).size(), kInstallLogLimitBytes);
}

TEST_F(InstallLogTest, ARunThatWritesPastTheLimitStartsANewFile) {
  ASSERT_TRUE(m_log.Open(L"12", L"3"));
  const std::wstring filler(1000, L'x');
  int written = 0;
  // Lines of about 1000 characters are written until the old file appears; the bound of 2000 stops
  // the loop if rotation never happens.
  for (; !FileExists(OldPath()); ++written) {
    ASSERT_LT(written, 2000) << "no rotation";
    m_log.Line(L"%d %s", written, filler.c_str());
  }
  m_log.Line(L"the end");
  m_log.Close();

  const std::string old = ReadFileBytes(OldPath());
  EXPECT_GT(old.size(), kInstallLogLimitBytes);
  // The line that carried the file past the limit stays in the old file. The next line rotates and
  // starts the new file, so the old one is at most one line over.
  EXPECT_LT(old.size(), kInstallLogLimitBytes + 1100) << "at most one line past the limit";
  const std::string current = ReadFileBytes(LogPath());
  EXPECT_EQ(current.substr(0, 3), kBom);
  const std::vector<std::string> lines = Lines(current);
  ASSERT_EQ(lines.size(), 2u);
  const std::string lastFiller = std::to_string(written - 1) + " x";
  EXPECT_NE(lines[0].find(lastFiller), std::string::npos);
  EXPECT_NE(lines[1].find("\tthe end"), std::string::npos);
  EXPECT_EQ(Lines(old).size() + 1, static_cast<size_t>(written)) << "no line is lost";
}

// Both a folder that does not exist and a path that is a file make Open fail, leave Path empty and
// make Line a no-op. Nothing is created, and the file is not touched.
TEST_F(InstallLogTest, AnUnwritableFolderLeavesTheLogClosedAndSilent) {
  const std::wstring notAFolder = m_temp / L"file";
  ASSERT_TRUE(WriteFileBytes(notAFolder, "x"));
  for (const std::wstring& folder : {m_temp / L"missing\\", notAFolder}) {
    SCOPED_TRACE(testing::Message() << WideToCodePage(folder, kCodePageUtf8));
    m_log.SetFolder(folder);
    EXPECT_FALSE(m_log.Open(L"12", L"3"));
    EXPECT_FALSE(m_log.IsOpen());
    EXPECT_EQ(m_log.Path(), L"");
    m_log.Line(L"goes nowhere %s", L"at all");
  }
  EXPECT_EQ(FilesIn(m_temp.path()), std::vector<std::wstring>{L"file"});
  EXPECT_EQ(ReadFileBytes(notAFolder), "x");
}

// Each failure code is followed by what the system says it means, in
// English: Win32 and Winsock numbers from the system's table, wininet's and
// urlmon's from their own libraries' tables.
TEST(InstallLogTextTest, FailureCodesCarryTheirSystemText) {
  const struct {
    std::wstring text;
    const char* pattern;
  } cases[] = {
      {Win32ErrorText(ERROR_ACCESS_DENIED), R"(Win32 error 5 \(Access (is )?denied\.?\))"},
      {Win32ErrorText(ERROR_FILE_NOT_FOUND), R"(Win32 error 2 \(.*[Ff]ile.*not.*found.*\))"},
      {Win32ErrorText(WSAECONNREFUSED), R"(Win32 error 10061 \(.*refused.*\))"},
      {Win32ErrorText(WSAHOST_NOT_FOUND), R"(Win32 error 11001 \(.*[Hh]ost.*\))"},
      {Win32ErrorText(12029), R"(Win32 error 12029 \(.*connect.*\))"},  // ERROR_INTERNET_CANNOT_CONNECT
      {Win32ErrorText(12007), R"(Win32 error 12007 \(.*(name|resolved).*\))"},  // ERROR_INTERNET_NAME_NOT_RESOLVED
      {HresultText(static_cast<HRESULT>(0x80070005)), R"(HRESULT 0x80070005 \(Access (is )?denied\.?\))"},
      {HresultText(S_OK), R"(HRESULT 0x00000000 \(.*[Ss]uccess.*\))"},
      {HresultText(HRESULT_FROM_WIN32(12029)), R"(HRESULT 0x80072EFD \(.*connect.*\))"},  // wininet's, wrapped
      // urlmon's INET_E_* texts (Windows has them; Wine's urlmon has no message table).
      {HresultText(static_cast<HRESULT>(0x800C0008)), R"(HRESULT 0x800C0008( \(.+\))?)"},
      {HresultText(static_cast<HRESULT>(0x800C0005)), R"(HRESULT 0x800C0005( \(.+\))?)"},
      // Numbers no table holds keep the number alone.
      {Win32ErrorText(0x2000FFFF), R"(Win32 error 536936447)"},
      {HresultText(static_cast<HRESULT>(0xA0FF1234)), R"(HRESULT 0xA0FF1234)"},
  };
  // The patterns allow for wording that differs between systems. Only the number and its framing
  // are fixed.
  for (const auto& c : cases) {
    const std::string text = WideToCodePage(c.text, kCodePageUtf8);
    EXPECT_TRUE(std::regex_match(text, std::regex(c.pattern))) << text << "\nexpected /" << c.pattern << "/";
    // System message texts commonly end in CR LF; the result must be stripped to one line so that
    // each log call stays one line.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << "one line: " << text;
  }
}

TEST(InstallLogTextTest, FileSizeAndSha256) {
  testkit::TempFolder temp;
  // 3 * 1024 * 1024 + 17 = 3145745 bytes, the count in the expected text.
  const std::string bytes = testkit::RandomBytes(3 * 1024 * 1024 + 17);  // more than one read
  ASSERT_TRUE(WriteFileBytes(temp / L"package.zip", bytes));
  ASSERT_TRUE(WriteFileBytes(temp / L"empty.zip", ""));
  const std::wstring expected = L"3145745 bytes, SHA-256 " + CodePageToWide(testkit::Sha256Hex(bytes), kCodePageUtf8);
  EXPECT_EQ(FileSizeAndSha256Text(temp / L"package.zip"), expected);
  EXPECT_EQ(FileSizeAndSha256Text(temp / L"empty.zip"),
            L"0 bytes, SHA-256 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // Through a handle whose position is anywhere: the whole file still counts.
  const UniqueFile file(CreateFileW((temp / L"package.zip").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file);
  // The handle is moved to byte 1000 first. The text must still cover the whole file, so the
  // position is not where hashing starts.
  ASSERT_NE(SetFilePointer(file.get(), 1000, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(FileSizeAndSha256Text(file.get()), expected);

  const std::string missing = WideToCodePage(FileSizeAndSha256Text(temp / L"missing.zip"), kCodePageUtf8);
  // A file that cannot be opened gives the "unknown" text with Win32 error 2 instead of a size.
  EXPECT_TRUE(std::regex_match(missing, std::regex(R"(size and SHA-256 unknown, Win32 error 2( \(.+\))?)"))) << missing;
}

// InstallLog() is shared by the whole process. Resetting its folder after Close leaves it pointing
// away from this test's temporary folder.
TEST_F(InstallLogTest, SignatureChecksOnTheProcessLog) {
  CInstallLog& process = InstallLog();
  process.SetFolder(m_temp.path());
  ASSERT_TRUE(process.Open(L"12", L"3"));
  LogSignatureCheck(L"C:\\boxtemp\\AllTrellan.zip", true, L"");
  LogSignatureCheck(L"C:\\boxtemp\\12_3.zip", false, L"BCryptVerifySignature NTSTATUS 0xC000A000");
  process.Close();
  process.SetFolder(L"");
  const std::vector<std::string> lines = Lines(ReadFileBytes(LogPath()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\tSignature C:\\boxtemp\\AllTrellan.zip: valid"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\tSignature C:\\boxtemp\\12_3.zip: not valid, BCryptVerifySignature NTSTATUS 0xC000A000"),
            std::string::npos)
      << lines[1];
}

}  // namespace
}  // namespace trellan
