// The tool list's lines as the installer reads them, which the publishers'
// tools report from as well.
#include "app/tool_list_records.h"

#include <gtest/gtest.h>

#include "support/config_codec.h"
#include "support/text_codec.h"
#include "testkit/temp_folder.h"

namespace trellan {
namespace {

using Kind = ToolListLine::Kind;

struct LineCase {
  const wchar_t* line;
  Kind kind;
  size_t fields;
  const wchar_t* key;  // for records
};

class ToolListLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(ToolListLineTest, SortsTheLineAsTheInstallerDoes) {
  const LineCase& c = GetParam();
  const ToolListLine line = ClassifyToolListLine(c.line);
  EXPECT_EQ(line.kind, c.kind);
  EXPECT_EQ(line.fieldCount, c.fields);
  if (c.kind == Kind::kRecord) {
    EXPECT_EQ(line.Key(), c.key);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ToolListLineTest,
    testing::Values(LineCase{L"7|1|Demo|Local Tool|demo|1", Kind::kRecord, 6, L"7_1"},
                    LineCase{L"  7|1|a|b|c|d|e  ", Kind::kRecord, 7, L"7_1"},  // blanks around the line go
                    LineCase{L"7|1|a|b||", Kind::kTooFewFields, 5, L""},     // one trailing "|" adds no field
                    LineCase{L"7|1|a|b|||", Kind::kRecord, 6, L"7_1"},       // empty fields count
                    LineCase{L"12|3|x", Kind::kTooFewFields, 3, L""},
                    LineCase{L"# 7|1|a|b|c|d", Kind::kComment, 0, L""},
                    LineCase{L" # 7|1|a|b|c|d", Kind::kRecord, 6, L"# 7_1"},  // "#" counts only first
                    LineCase{L"", Kind::kBlank, 0, L""},
                    LineCase{L"   ", Kind::kBlank, 0, L""}));

// Plain and encoded files give the same lines, numbered in the plain text.
TEST(ToolListFileTest, PlainAndEncodedFilesReadAlike) {
  testkit::TempFolder folder;
  const std::string plain = "# local tools\r\n7|1|a|b|c|d\r\n12|3|x\r\n";
  ASSERT_TRUE(testkit::WriteFileBytes(folder / L"plain.dat", plain));
  ASSERT_TRUE(testkit::WriteFileBytes(folder / L"encoded.dat", EncodeConfigFile(plain)));
  for (const wchar_t* name : {L"plain.dat", L"encoded.dat"}) {
    const ToolListFile file = ReadToolListFile(folder / name, AnsiCodePage());
    EXPECT_TRUE(file.opened);
    EXPECT_EQ(file.encoded, std::wstring(name) == L"encoded.dat");
    ASSERT_EQ(file.lines.size(), 3u) << name;
    EXPECT_EQ(file.lines[0].kind, Kind::kComment);
    EXPECT_EQ(file.lines[1].Key(), L"7_1");
    EXPECT_EQ(file.lines[2].number, 3u);
    EXPECT_EQ(file.lines[2].kind, Kind::kTooFewFields);
  }
  const ToolListFile missing = ReadToolListFile(folder / L"missing.dat", AnsiCodePage());
  EXPECT_FALSE(missing.opened);
  EXPECT_TRUE(missing.lines.empty());
}

}  // namespace
}  // namespace trellan
