/*
 * Tests conversion between code-page bytes and wide text in each direction, using table cases. It
 * also checks round trips through UTF-16 in both byte orders, UTF-8 and GBK, and the ANSI code
 * page the test runner sets.
 */
#include "support/text_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace trellan {
namespace {

// GBK's Windows code page, which is also the ANSI code page expected under the test locale.
constexpr unsigned kGbk = 936;

struct ToWideCase {
  const char* name;
  std::string bytes;
  unsigned codePage;
  std::wstring text;
};

class CodePageToWideTest : public testing::TestWithParam<ToWideCase> {};

TEST_P(CodePageToWideTest, Converts) { EXPECT_EQ(CodePageToWide(GetParam().bytes, GetParam().codePage), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    CodePages, CodePageToWideTest,
    testing::Values(ToWideCase{"Utf16LeOddByteDropped", std::string("A\0B", 3), kCodePageUtf16LE, L"A"},
                    ToWideCase{"Utf16LeOneByte", "A", kCodePageUtf16LE, L""},
                    ToWideCase{"Utf16LeUnits", "\x2D\x4E\x87\x65", kCodePageUtf16LE, L"中文"},
                    ToWideCase{"Utf16BeSwapsPairs", "\x4E\x2D\x65\x87", kCodePageUtf16BE, L"中文"},
                    ToWideCase{"Utf16BeOddByteDropped", std::string("\0A\0", 3), kCodePageUtf16BE, L"A"},
                    ToWideCase{"Gbk", "\xD6\xD0\xCE\xC4", kGbk, L"中文"},
                    ToWideCase{"Utf8", "\xE4\xB8\xAD\xF0\x9F\x98\x80", kCodePageUtf8, L"中\U0001F600"},
                    ToWideCase{"Empty", "", kGbk, L""},
                    ToWideCase{"UnknownCodePage", "abc", 12345, L""}),
    [](const testing::TestParamInfo<ToWideCase>& info) { return std::string(info.param.name); });

struct ToBytesCase {
  const char* name;
  std::wstring text;
  unsigned codePage;
  std::string bytes;
};

class WideToCodePageTest : public testing::TestWithParam<ToBytesCase> {};

TEST_P(WideToCodePageTest, Converts) { EXPECT_EQ(WideToCodePage(GetParam().text, GetParam().codePage), GetParam().bytes); }

INSTANTIATE_TEST_SUITE_P(
    CodePages, WideToCodePageTest,
    testing::Values(ToBytesCase{"Utf16Le", L"中A", kCodePageUtf16LE, std::string("\x2D\x4E" "A\0", 4)},
                    ToBytesCase{"Utf16BeSwapsPairs", L"中A", kCodePageUtf16BE, std::string("\x4E\x2D\0A", 4)},
                    ToBytesCase{"Gbk", L"中文", kGbk, "\xD6\xD0\xCE\xC4"},
                    ToBytesCase{"Utf8", L"中\U0001F600", kCodePageUtf8, "\xE4\xB8\xAD\xF0\x9F\x98\x80"},
                    ToBytesCase{"Empty", L"", kCodePageUtf16LE, ""},
                    ToBytesCase{"UnknownCodePage", L"abc", 12345, ""}),
    [](const testing::TestParamInfo<ToBytesCase>& info) { return std::string(info.param.name); });

// Converting to bytes and back must reproduce the text exactly. GBK is checked with its own text
// of Chinese characters and ASCII.
TEST(TextCodec, RoundTripsInEveryCodePage) {
  const std::wstring text = L"工具 Tool_12 \u0D0A\u010A";
  for (unsigned codePage : {kCodePageUtf16LE, kCodePageUtf16BE, kCodePageUtf8})
    EXPECT_EQ(CodePageToWide(WideToCodePage(text, codePage), codePage), text) << codePage;
  const std::wstring gbkText = L"炉石传说 盒子_工具.exe";
  EXPECT_EQ(CodePageToWide(WideToCodePage(gbkText, kGbk), kGbk), gbkText);
}

TEST(TextCodec, AnsiCodePageIsTheTestLocale) {
  // The test runner sets a Chinese locale, as the product's users have.
  EXPECT_EQ(AnsiCodePage(), kGbk);
}

}  // namespace
}  // namespace trellan
