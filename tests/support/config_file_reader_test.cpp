/*
 * Tests CConfigFileReader, which reads a file line by line into wide strings. It takes the code
 * page from a byte-order mark, or else from the one passed to Open, and decodes files whose first
 * line is the config marker. ReadAllLines writes the bytes to a temporary file and drains
 * ReadLine, and most cases run through it from parameter tables. The cases cover every line-end
 * style, including ends split across the reader's reads, UTF-16 line ends found by two-byte units,
 * comment characters, reopening and closing, file sharing, and files written by EncodeConfigFile
 * and by the command-line tool.
 */
#include "support/config_file_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/config_codec.h"
#include "support/text_codec.h"
#include "testkit/process.h"
#include "testkit/temp_folder.h"

namespace trellan {
namespace {

using Lines = std::vector<std::wstring>;

// 936 is the Windows GBK code page, passed to every Open here. Files without a byte-order mark are
// read in it.
constexpr unsigned kGbk = 936;

std::string Utf16(const std::wstring& text, unsigned codePage) { return WideToCodePage(text, codePage); }
std::string Gbk(const std::wstring& text) { return WideToCodePage(text, kGbk); }
// The marker line as UTF-8 bytes, as it stands at the head of an encoded file.
std::string Marker() { return WideToCodePage(kConfigMarkerLine, kCodePageUtf8); }

// Reads every line of `bytes` (written to a file) as the program does.
Lines ReadAllLines(const std::string& bytes, const std::wstring& commentChars = L"", unsigned* codePage = nullptr) {
  testkit::TempFolder folder;
  const std::wstring path = folder / L"config.dat";
  EXPECT_TRUE(testkit::WriteFileBytes(path, bytes));
  CConfigFileReader reader;
  reader.Open(kGbk, path);
  // Appended only after Open, because Open resets the comment characters, as the lifecycle test
  // shows.
  reader.m_commentChars += commentChars;
  Lines lines;
  // It starts non-empty so the check after the loop proves that the final false ReadLine cleared
  // it.
  std::wstring line = L"stale";
  while (reader.ReadLine(line)) lines.push_back(line);
  EXPECT_EQ(line, L"") << "a false ReadLine clears its out value";
  // Read after the last line, so it reflects whatever byte-order mark Open found.
  if (codePage) *codePage = reader.CodePage();
  return lines;
}

struct PlainCase {
  const char* name;
  std::string bytes;
  Lines lines;
};

class PlainFileTest : public testing::TestWithParam<PlainCase> {};

TEST_P(PlainFileTest, DeliversLines) { EXPECT_EQ(ReadAllLines(GetParam().bytes), GetParam().lines); }

const std::string k128(128, 'b');

// LF CR counts as two line ends with an empty line between, while CR LF counts as one. A final
// line end adds no empty line, and an empty file gives no lines. The marker is only special on the
// first line and only when the line matches exactly; otherwise it reads as plain text.
INSTANTIATE_TEST_SUITE_P(
    LineEnds, PlainFileTest,
    testing::Values(
        PlainCase{"CrLf", "one\r\ntwo\r\nthree", {L"one", L"two", L"three"}},
        PlainCase{"Lf", "one\ntwo\nthree", {L"one", L"two", L"three"}},
        PlainCase{"Cr", "one\rtwo\rthree", {L"one", L"two", L"three"}},
        PlainCase{"Mixed", "one\r\ntwo\rthree\nfour", {L"one", L"two", L"three", L"four"}},
        PlainCase{"EndingWithLineEnd", "one\r\ntwo\r\n", {L"one", L"two"}},
        PlainCase{"EndingWithCr", "one\rtwo\r", {L"one", L"two"}},
        PlainCase{"EmptyLinesKept", "\n\r\n\rx\n\n", {L"", L"", L"", L"x", L""}},
        PlainCase{"LfCrIsTwoEnds", "a\n\rb", {L"a", L"", L"b"}},
        PlainCase{"EmptyFile", "", {}},
        PlainCase{"OnlyLineEnd", "\r\n", {L""}},
        PlainCase{"LongLines", k128 + k128 + "\n" + k128, {CodePageToWide(k128 + k128, kGbk), CodePageToWide(k128, kGbk)}},
        PlainCase{"DefaultCodePage", Gbk(L"中文\r\n第二行"), {L"中文", L"第二行"}},
        PlainCase{"Utf8Mark", "\xEF\xBB\xBF" + WideToCodePage(L"中文\nx", kCodePageUtf8), {L"中文", L"x"}},
        PlainCase{"Utf8MarkOnly", "\xEF\xBB\xBF", {}},
        // U+0D0A's bytes look like LF CR to a byte-wise reader; UTF-16 splits on two-byte units.
        PlainCase{"Utf16LeMark", "\xFF\xFE" + Utf16(L"\u0D0A\u010A\r\nb\rc\n", kCodePageUtf16LE), {L"\u0D0A\u010A", L"b", L"c"}},
        PlainCase{"Utf16BeMark", "\xFE\xFF" + Utf16(L"\u0A0D\u0A00\r\nb", kCodePageUtf16BE), {L"\u0A0D\u0A00", L"b"}},
        PlainCase{"MarkerOnLaterLineIsPlain", "x\n" + Marker() + "\n", {L"x", kConfigMarkerLine}},
        PlainCase{"MarkerWithTrailingBlankIsPlain", Marker() + " \nabc", {std::wstring(kConfigMarkerLine) + L" ", L"abc"}}),
    [](const testing::TestParamInfo<PlainCase>& info) { return std::string(info.param.name); });

// The file is read in pieces; a CR LF split between two reads is one line end
// and a CR alone at the end of a read still ends its line.
TEST(ConfigFileReaderPieces, LineEndsAcrossReads) {
  // The sweep moves the CR across every offset in a 141-byte range, so any read boundary inside
  // that range falls between CR and LF in some case, or right after a lone CR.
  for (size_t length = 125; length <= 265; ++length) {
    const std::string text(length, 'a');
    const std::wstring wide(length, L'a');
    EXPECT_EQ(ReadAllLines(text + "\r\nnext"), (Lines{wide, L"next"})) << length;
    EXPECT_EQ(ReadAllLines(text + "\rnext"), (Lines{wide, L"next"})) << length;
    EXPECT_EQ(ReadAllLines(text + "\r"), (Lines{wide})) << length;
    // Each U+0D0A unit holds the bytes 0x0A and 0x0D. A byte-wise reader would break lines inside
    // them; only whole UTF-16 CR and LF units may end a line.
    const std::string utf16 = "\xFF\xFE" + Utf16(std::wstring(length / 2, L'\u0D0A') + L"\r\nq", kCodePageUtf16LE);
    EXPECT_EQ(ReadAllLines(utf16), (Lines{std::wstring(length / 2, L'\u0D0A'), L"q"})) << length;
  }
}

TEST(ConfigFileReaderMarks, CodePageFollowsByteOrderMark) {
  struct Case {
    std::string bytes;
    unsigned codePage;
  };
  // Only a complete mark changes the code page. Two bytes of the UTF-8 mark, a lone 0xFF, or an
  // empty file all keep the code page given to Open.
  const Case cases[] = {
      {"\xEF\xBB\xBFx", kCodePageUtf8},
      {std::string("\xFF\xFEx\0", 4), kCodePageUtf16LE},
      {std::string("\xFE\xFF\0x", 4), kCodePageUtf16BE},
      {"\xEF\xBBx", kGbk},  // an incomplete mark is text
      {"\xFF", kGbk},
      {"", kGbk},
  };
  for (const Case& c : cases) {
    unsigned codePage = 0;
    (void)ReadAllLines(c.bytes, L"", &codePage);  // only the code page is checked here
    EXPECT_EQ(codePage, c.codePage) << testing::PrintToString(c.bytes);
  }
}

// A comment character counts only in the first column: " #indented" and "key=#value" stay. Comment
// lines still come out as empty lines rather than being skipped, so line counts hold. With no
// comment characters, nothing is treated as a comment.
TEST(ConfigFileReaderComments, CommentLinesReadEmpty) {
  const std::string file = "#comment\n #indented\n;other\nkey=#value\n#\n";
  EXPECT_EQ(ReadAllLines(file), (Lines{L"#comment", L" #indented", L";other", L"key=#value", L"#"}));
  EXPECT_EQ(ReadAllLines(file, L"#"), (Lines{L"", L" #indented", L";other", L"key=#value", L""}));
  EXPECT_EQ(ReadAllLines(file, L"#;"), (Lines{L"", L" #indented", L"", L"key=#value", L""}));
}

// A missing file makes ReadLine return false at once rather than failing on Open.
TEST(ConfigFileReaderLifecycle, MissingFileAndCloseReadNothing) {
  testkit::TempFolder folder;
  CConfigFileReader reader;
  reader.Open(kGbk, folder / L"missing.dat");
  std::wstring line;
  EXPECT_FALSE(reader.ReadLine(line));

  ASSERT_TRUE(testkit::WriteFileBytes(folder / L"a.dat", "one\ntwo\n"));
  reader.Open(kGbk, folder / L"a.dat");
  // With "t" as a comment character, "two" would read empty. Reopening clears it and starts again
  // from the first line.
  reader.m_commentChars = L"t";
  ASSERT_TRUE(reader.ReadLine(line));
  EXPECT_EQ(line, L"one");
  reader.Open(kGbk, folder / L"a.dat");  // opening again starts over with no comment characters
  EXPECT_TRUE(reader.m_commentChars.empty());
  ASSERT_TRUE(reader.ReadLine(line));
  EXPECT_EQ(line, L"one");
  // After Close, ReadLine returns false without needing another Open.
  reader.Close();
  EXPECT_FALSE(reader.ReadLine(line));
}

// Another handle asking for read and write access opens only if the reader's own handle shares
// both, so valid() shows the share mode.
TEST(ConfigFileReaderLifecycle, FileStaysWritableByOthersWhileOpen) {
  testkit::TempFolder folder;
  const std::wstring path = folder / L"shared.dat";
  ASSERT_TRUE(testkit::WriteFileBytes(path, "x\n"));
  CConfigFileReader reader;
  reader.Open(kGbk, path);
  UniqueFile other(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_TRUE(other.valid());
}

// ---- Encoded form ----

std::string EncodedFile(const std::string& content, const std::string& after = "") {
  // The marker line, CR LF, the whole content encoded on one line, CR LF, then any plain text
  // after it.
  return Marker() + "\r\n" + EncodeText(content) + "\r\n" + after;
}

struct EncodedCase {
  const char* name;
  std::string bytes;
  Lines lines;
};

class EncodedFileTest : public testing::TestWithParam<EncodedCase> {};

TEST_P(EncodedFileTest, DeliversDecodedLines) { EXPECT_EQ(ReadAllLines(GetParam().bytes, L"#"), GetParam().lines); }

// The marker line reads as an empty line, followed by the decoded content's lines. Inside the
// content only LF ends a line; a CR directly before it is dropped, and other CRs stay. So
// "a\rb\r\r\n" gives "a\rb\r". Lines after the encoded line are ignored. Empty content, no second
// line, or an empty second line gives no lines at all, not even the marker's empty one.
INSTANTIATE_TEST_SUITE_P(
    Marker, EncodedFileTest,
    testing::Values(
        // The marker line reads as an empty line, then the content's lines.
        EncodedCase{"Lines", EncodedFile("a\r\nb\n\nc"), {L"", L"a", L"b", L"", L"c"}},
        EncodedCase{"FinalLineEnd", EncodedFile("a\nb\n"), {L"", L"a", L"b"}},
        EncodedCase{"LoneCrStaysInLine", EncodedFile("a\rb\r\r\n"), {L"", L"a\rb\r"}},
        EncodedCase{"LaterFileLinesIgnored", EncodedFile("a", "plain\nmore\n"), {L"", L"a"}},
        EncodedCase{"CommentsApplyToDecodedLines", EncodedFile("#x\n y\n"), {L"", L"", L" y"}},
        EncodedCase{"DefaultCodePage", EncodedFile(Gbk(L"中文\n工具")), {L"", L"中文", L"工具"}},
        EncodedCase{"Utf8Mark", "\xEF\xBB\xBF" + EncodedFile(WideToCodePage(L"中文", kCodePageUtf8)), {L"", L"中文"}},
        EncodedCase{"MarkerWithLfOnly", Marker() + "\n" + EncodeText("k=v") + "\n", {L"", L"k=v"}},
        EncodedCase{"EmptyContent", EncodedFile(""), {}},
        EncodedCase{"OnlyLineEnds", EncodedFile("\n\r\n"), {L"", L"", L""}},
        EncodedCase{"NoSecondLine", Marker(), {}},
        EncodedCase{"EmptySecondLine", Marker() + "\r\n\r\nx\n", {}}),
    [](const testing::TestParamInfo<EncodedCase>& info) { return std::string(info.param.name); });

// The encoded file begins with the plain file's byte-order mark, so the reader chooses the UTF-16
// code page before decoding, and decoding restores the exact original bytes.
TEST(ConfigFileReaderEncoded, Utf16FilesDecodeToUtf16Lines) {
  for (unsigned codePage : {kCodePageUtf16LE, kCodePageUtf16BE}) {
    const std::string mark = codePage == kCodePageUtf16LE ? "\xFF\xFE" : "\xFE\xFF";
    const std::string plain = mark + Utf16(L"\u0D0A一\r\n二", codePage);
    const std::string encoded = EncodeConfigFile(plain);
    EXPECT_EQ(encoded.substr(0, 2), mark);
    EXPECT_EQ(ReadAllLines(encoded), (Lines{L"", L"\u0D0A一", L"二"})) << codePage;
    std::string decoded;
    ASSERT_TRUE(DecodeConfigFile(encoded, decoded));
    EXPECT_EQ(decoded, plain);
  }
}

// ---- Whole files and the publishers' tool ----

class EncodedFileRoundTrip : public testing::TestWithParam<size_t> {};

TEST_P(EncodedFileRoundTrip, ReaderReadsWhatTheEncoderWrote) {
  // Lines of increasing length make content lengths of every remainder modulo three.
  std::string plain;
  // The first entry is the marker line's empty line; with zero content lines the expectation is
  // cleared, as empty content gives no lines.
  Lines expected = {L""};
  for (size_t i = 0; i < GetParam(); ++i) {
    const std::wstring line = L"tool_" + std::to_wstring(i) + L"|" + std::wstring(i % 5, L'中');
    expected.push_back(line);
    // Line ends alternate between LF and CR LF, and both must come back unchanged after decoding.
    plain += Gbk(line) + (i % 2 ? "\r\n" : "\n");
  }
  if (GetParam() == 0) expected.clear();
  const std::string encoded = EncodeConfigFile(plain);
  EXPECT_EQ(ReadAllLines(encoded), expected);
  std::string decoded;
  ASSERT_TRUE(DecodeConfigFile(encoded, decoded));
  EXPECT_EQ(decoded, plain);
}

INSTANTIATE_TEST_SUITE_P(LineCounts, EncodedFileRoundTrip, testing::Range<size_t>(0, 12));

// Runs the config tool from the bin folder as a separate process. An exit of 0 means success; 3 is
// for decoding a file that is not encoded, which must write no output; 1 is for a missing
// argument.
TEST(ConfigFileTool, EncodesForTheReaderAndDecodesBack) {
  testkit::TempFolder folder;
  const std::wstring tool = L"\"" + testkit::BinFolder() + L"trellan-config.exe\" ";
  // Contents of 5, 6 and 7 bytes (2, 0 and 1 modulo three), one after a UTF-8 mark.
  const std::string plains[] = {"ab\nc\n", "ab\ncd\n", "\xEF\xBB\xBF" + WideToCodePage(L"名\r\nxy", kCodePageUtf8)};
  const Lines expected[] = {{L"", L"ab", L"c"}, {L"", L"ab", L"cd"}, {L"", L"名", L"xy"}};
  for (size_t i = 0; i < std::size(plains); ++i) {
    const std::wstring plain = folder / (L"plain" + std::to_wstring(i));
    const std::wstring encoded = folder / (L"encoded" + std::to_wstring(i));
    const std::wstring back = folder / (L"back" + std::to_wstring(i));
    ASSERT_TRUE(testkit::WriteFileBytes(plain, plains[i]));
    ASSERT_EQ(testkit::RunAndWait(tool + L"encode \"" + plain + L"\" \"" + encoded + L"\""), 0);
    EXPECT_EQ(ReadAllLines(testkit::ReadFileBytes(encoded)), expected[i]) << i;
    ASSERT_EQ(testkit::RunAndWait(tool + L"decode \"" + encoded + L"\" \"" + back + L"\""), 0);
    EXPECT_EQ(testkit::ReadFileBytes(back), plains[i]) << i;
  }
  // plain0 was never encoded, so decoding it must fail with 3 and leave no "x" behind.
  EXPECT_EQ(testkit::RunAndWait(tool + L"decode \"" + (folder / L"plain0") + L"\" \"" + (folder / L"x") + L"\""), 3);
  EXPECT_FALSE(testkit::FileExists(folder / L"x"));
  EXPECT_EQ(testkit::RunAndWait(tool + L"encode"), 1);
}

}  // namespace
}  // namespace trellan
