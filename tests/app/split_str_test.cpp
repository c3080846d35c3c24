/*
 * Checks CSplitStr::Split against a table of texts. Each text is trimmed of surrounding spaces and
 * cut at every separator, and the fields replace whatever the output vector held. Leading and
 * inner separators each produce an empty field, but a final empty field is dropped. Tabs, and
 * spaces next to a separator, stay in the fields. The accessor test shows that the separator
 * starts as a comma and that SetData trims only spaces.
 */
#include "app/split_str.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trellan {
namespace {

struct SplitCase {
  const wchar_t* text;
  const wchar_t* separator;
  std::vector<std::wstring> fields;
};

class SplitStrTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitStrTest, SplitsIntoFields) {
  const SplitCase& c = GetParam();
  std::vector<std::wstring> fields = {L"left", L"over"};  // the split replaces what was there
  CSplitStr splitter;
  splitter.Split(c.text, c.separator, fields);
  EXPECT_EQ(fields, c.fields) << "text: '" << testing::PrintToString(std::wstring(c.text)) << "'";
}

// Tracing a__: cutting at both separators gives a, empty, empty, and dropping only the last empty
// field leaves a plus one empty field.
INSTANTIATE_TEST_SUITE_P(
    Rules, SplitStrTest,
    testing::Values(SplitCase{L"a_b_c", L"_", {L"a", L"b", L"c"}},
                    SplitCase{L"a__b", L"_", {L"a", L"", L"b"}},
                    SplitCase{L"_a", L"_", {L"", L"a"}},
                    SplitCase{L"a_", L"_", {L"a"}},
                    SplitCase{L"a__", L"_", {L"a", L""}},
                    SplitCase{L"_", L"_", {L""}},
                    SplitCase{L"", L"_", {}},
                    SplitCase{L"   ", L"_", {}},
                    SplitCase{L" a_b ", L"_", {L"a", L"b"}},
                    SplitCase{L"a _ b", L"_", {L"a ", L" b"}},
                    SplitCase{L"\ta_b\t", L"_", {L"\ta", L"b\t"}},
                    SplitCase{L"abc", L"_", {L"abc"}},
                    SplitCase{L"7|2|x|y|z|w", L"|", {L"7", L"2", L"x", L"y", L"z", L"w"}},
                    SplitCase{L"12||a|b|c|d", L"|", {L"12", L"", L"a", L"b", L"c", L"d"}}));

TEST(SplitStrAccessors, DataIsTrimmedOfSpacesOnly) {
  CSplitStr splitter;
  EXPECT_EQ(splitter.GetSeparator(), L",");
  splitter.SetData(L"  x y \r\n ");
  // The trailing \r\n survives because only spaces are trimmed, at both ends.
  EXPECT_EQ(splitter.GetData(), L"x y \r\n");
}

}  // namespace
}  // namespace trellan
