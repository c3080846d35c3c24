/*
 * Tests EncodeText and DecodeText, a base64-style text encoding with its own alphabet, and
 * DecodeConfigFile's refusal of input that lacks the encoded form. Encoding is checked by output
 * length and by round trips. The alphabet is checked by collecting the characters a long input
 * uses. Decoding cases are built from EncodeText output rather than literal strings, so they hold
 * for whatever alphabet is in use; they cover skipped line ends, short last groups and the two
 * fill characters.
 */
#include "support/config_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace trellan {
namespace {

// The bytes step by 151 modulo 256 starting at 7. Because 151 is odd, any 256 consecutive bytes
// hold every byte value exactly once.
std::string AllByteValues(size_t length) {
  std::string bytes;
  for (size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>((i * 151 + 7) & 0xFF));
  return bytes;
}

TEST(ConfigCodec, RoundTripsEveryLengthModuloThree) {
  for (size_t length : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 255u, 256u, 257u, 1000u}) {
    const std::string bytes = AllByteValues(length);
    const std::string text = EncodeText(bytes);
    // Each started group of three bytes becomes four characters. For example, 4 bytes give (4 + 2)
    // / 3 * 4 = 8 characters, the last group padded with fill.
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
    EXPECT_EQ(DecodeText(text), bytes) << length;
  }
}

TEST(ConfigCodec, AlphabetIsAPermutationOfBase64) {
  // The input is long enough that the test expects all 64 alphabet characters to appear.
  // Collecting them in first-seen order yields the alphabet in use.
  const std::string text = EncodeText(AllByteValues(3 * 256));
  const std::string base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string used;
  for (char c : text) {
    if (used.find(c) == std::string::npos) used.push_back(c);
  }
  EXPECT_EQ(used.size(), 64u);
  for (char c : used) EXPECT_NE(base64.find(c), std::string::npos) << c;
  // In the standard base64 alphabet, "Man" encodes to "TWFu". A different result shows the
  // alphabet is permuted, not standard.
  EXPECT_NE(EncodeText("Man"), "TWFu") << "not the usual alphabet";
}

struct DecodeCase {
  const char* name;
  std::string text;   // written in terms of EncodeText so the cases hold for the alphabet in use
  std::string bytes;
};

class DecodeTextTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTextTest, Decodes) { EXPECT_EQ(DecodeText(GetParam().text), GetParam().bytes); }

// Six bytes make two full groups, so kSix holds no fill characters, and its shorter prefixes serve
// as short last groups.
const std::string kSix = EncodeText("abcdef");  // 8 characters, no fill

// Line ends may fall anywhere, even inside a group. A last group of 2 or 3 characters yields 1 or
// 2 bytes, and one of 1 character yields none.
INSTANTIATE_TEST_SUITE_P(
    Groups, DecodeTextTest,
    testing::Values(
        DecodeCase{"LineEndsSkipped", kSix.substr(0, 3) + "\r\n" + kSix.substr(3, 2) + "\n" + kSix.substr(5) + "\r",
                   "abcdef"},
        DecodeCase{"OneByteGroup", EncodeText("abcd"), "abcd"},
        DecodeCase{"TwoByteGroup", EncodeText("abcde"), "abcde"},
        // A last group short of characters gives the bytes its characters hold.
        DecodeCase{"ShortByOne", kSix.substr(0, 7), "abcde"},
        DecodeCase{"ShortByTwo", kSix.substr(0, 6), "abcd"},
        DecodeCase{"ShortByThree", kSix.substr(0, 5), "abc"},
        DecodeCase{"ShortAfterLineEnd", kSix.substr(0, 6) + "\r\n", "abcd"},
        DecodeCase{"Empty", "", ""},
        DecodeCase{"OnlyLineEnds", "\r\n\n", ""}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// Two distinct fill characters exist: a one-byte group ends with the first fill then the second,
// and a two-byte group ends with the second only.
TEST(ConfigCodec, FillCharactersEndAGroupAnywhere) {
  const std::string one = EncodeText("a");   // two characters, first fill, second fill
  const std::string two = EncodeText("ab");  // three characters, second fill
  ASSERT_EQ(one.size(), 4u);
  ASSERT_NE(one[2], two[3]) << "two different fill characters";
  // The first fill sits at index 2. Once it is read, the group is done, so replacing the fourth
  // character with a data character still decodes to "a".
  EXPECT_EQ(DecodeText(one.substr(0, 3) + kSix[0]), "a") << "after the first fill the fourth character is not read";
  EXPECT_EQ(DecodeText(one + two + kSix), "a" "ab" "abcdef") << "groups are decoded one by one";
}

// Both plain text without the marker and empty input are refused, and the out value keeps what it
// held.
TEST(ConfigFileTool, DecodeRefusesPlainFiles) {
  std::string out = "unchanged";
  EXPECT_FALSE(DecodeConfigFile("plain\nfile\n", out));
  EXPECT_FALSE(DecodeConfigFile("", out));
  EXPECT_EQ(out, "unchanged");
}

}  // namespace
}  // namespace trellan
