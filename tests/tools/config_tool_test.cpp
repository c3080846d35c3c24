// trellan-config as the publisher runs it: each command line's exit code and
// message, and what it leaves on disk.
#include <gtest/gtest.h>

#include <map>

#include "support/config_codec.h"
#include "testkit/temp_folder.h"
#include "tool_test_support.h"

namespace trellan {
namespace {

using testkit::TempFolder;

// Six-field records keyed by their first two fields: CheckPlain expects this list reported as "2
// local tools: 7_1, 12_3", so the leading "#" line is not counted as a tool.
constexpr char kPlainList[] = "# local tools\r\n7|1|Demo|Local Tool|demo|1\r\n12|3|a|b|c|d\r\n";
constexpr char kShortRecordList[] = "7|1|Demo|Local Tool|demo|1\r\n12|3|x\r\n\r\n#12|4\r\n";

// The files every case starts with.
std::map<std::wstring, std::string> StartingFiles() {
  // Every case writes all of these and afterwards compares each with these bytes, so a command
  // that writes into one of its inputs fails even when its exit code is right. chinese.txt opens
  // with a UTF-8 byte order mark, and its second line has 3 fields; ids.txt has one six-field
  // record whose first fields are not decimal.
  return {
      {L"plain.txt", kPlainList},
      {L"encoded.dat", EncodeConfigFile(kPlainList)},
      {L"short.txt", kShortRecordList},
      {L"short-encoded.dat", EncodeConfigFile(kShortRecordList)},
      {L"ids.txt", "a|b|c|d|e|f\r\n"},
      {L"chinese.txt", "\xEF\xBB\xBF" "7|1|游戏|工具|x|y\r\n游戏|1|工具\r\n"},
  };
}

// One row of the command-line table; `name` becomes the test's name through the naming lambda, so
// each must be unique and made only of letters, digits and underscores.
struct ConfigCase {
  const char* name;
  std::vector<std::wstring> arguments;
  int exitCode;
  std::wstring message;  // a part of what the tool prints
  std::vector<std::wstring> absentAfter = {};  // files the run must not have written
};

class ConfigToolTest : public testing::TestWithParam<ConfigCase> {};

// Each case runs in a fresh scratch folder; "{dir}" in the arguments is left as it is here, and
// the folder goes to RunTool as its third argument.
TEST_P(ConfigToolTest, ExitCodeMessageAndFiles) {
  const ConfigCase& c = GetParam();
  TempFolder folder;
  const std::map<std::wstring, std::string> files = StartingFiles();
  for (const auto& [name, bytes] : files) ASSERT_TRUE(testkit::WriteFileBytes(folder / name, bytes));

  const testkit::CapturedRun run = testkit::RunTool(L"trellan-config.exe", c.arguments, folder.path());
  EXPECT_EQ(run.exitCode, c.exitCode) << testing::PrintToString(run.output);
  EXPECT_NE(run.output.find(c.message), std::wstring::npos)
      << "expected " << testing::PrintToString(c.message) << " in " << testing::PrintToString(run.output);
  // Only cases that stop before writing list a file here; UnknownOption, for one, must not create
  // out.dat.
  for (const std::wstring& name : c.absentAfter) EXPECT_FALSE(testkit::FileExists(folder / name)) << name;
  // EncodeIntoItself, for example, must end with exit code 5 and plain.txt still holding
  // kPlainList byte for byte.
  for (const auto& [name, bytes] : files) EXPECT_EQ(testkit::ReadFileBytes(folder / name), bytes) << "input changed";
}

// The exit codes the table pins: 1 for a malformed command line, 2 for an unreadable input, 3 for
// decoding a plain file, 4 for encoding an encoded one without --force, 5 when input and output
// are one file however spelt, 6 when check finds a short record or a key that names no product,
// and 0 on success.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ConfigToolTest,
    testing::Values(
        ConfigCase{"NoCommand", {}, 1, L"no command given"},
        ConfigCase{"UnknownCommand", {L"frobnicate", L"{dir}plain.txt"}, 1, L"unknown command frobnicate"},
        ConfigCase{"UnknownOption", {L"encode", L"{dir}plain.txt", L"{dir}out.dat", L"--verbose"}, 1,
                   L"unknown option --verbose", {L"out.dat"}},
        ConfigCase{"OneFileOnly", {L"encode", L"{dir}plain.txt"}, 1, L"encode takes two files"},
        ConfigCase{"ForceOnDecode", {L"decode", L"{dir}encoded.dat", L"{dir}out.txt", L"--force"}, 1,
                   L"--force belongs to encode", {L"out.txt"}},
        ConfigCase{"MissingInput", {L"encode", L"{dir}missing.txt", L"{dir}out.dat"}, 2, L"cannot read",
                   {L"out.dat"}},
        ConfigCase{"EncodeIntoItself", {L"encode", L"{dir}plain.txt", L"{dir}plain.txt"}, 5, L"are the same file"},
        ConfigCase{"EncodeIntoItselfByAnotherSpelling", {L"encode", L"{dir}plain.txt", L"{dir}.\\PLAIN.TXT"}, 5,
                   L"are the same file"},
        ConfigCase{"DecodeIntoItself", {L"decode", L"{dir}encoded.dat", L"{dir}encoded.dat"}, 5,
                   L"are the same file"},
        ConfigCase{"EncodeEncoded", {L"encode", L"{dir}encoded.dat", L"{dir}out.dat"}, 4, L"is encoded already",
                   {L"out.dat"}},
        ConfigCase{"DecodePlain", {L"decode", L"{dir}plain.txt", L"{dir}out.txt"}, 3,
                   L"is not an encoded configuration file", {L"out.txt"}},
        ConfigCase{"Encode", {L"encode", L"{dir}plain.txt", L"{dir}out.dat"}, 0, L"encoded "},
        ConfigCase{"EncodeTwiceWithForce", {L"encode", L"{dir}encoded.dat", L"{dir}out.dat", L"--force"}, 0,
                   L"encoded "},
        ConfigCase{"Decode", {L"decode", L"{dir}encoded.dat", L"{dir}out.txt"}, 0, L"decoded "},
        ConfigCase{"CheckPlain", {L"check", L"{dir}plain.txt"}, 0, L"plain.txt (plain): 2 local tools: 7_1, 12_3"},
        ConfigCase{"CheckEncoded", {L"check", L"{dir}encoded.dat"}, 0,
                   L"encoded.dat (encoded): 2 local tools: 7_1, 12_3"},
        ConfigCase{"CheckShortRecord", {L"check", L"{dir}short.txt"}, 6,
                   L"short.txt:2: skipped by the installer: 3 fields separated by \"|\", a record needs at least 6: "
                   L"\"12|3|x\""},
        ConfigCase{"CheckShortRecordEncoded", {L"check", L"{dir}short-encoded.dat"}, 6,
                   L"short-encoded.dat:2: skipped by the installer: 3 fields"},
        ConfigCase{"CheckNonDecimalIds", {L"check", L"{dir}ids.txt"}, 6, L"ids.txt:1: key a_b never names a product"},
        ConfigCase{"CheckChinese", {L"check", L"{dir}chinese.txt"}, 6,
                   L"chinese.txt:2: skipped by the installer: 3 fields separated by \"|\", a record needs at least 6: "
                   L"\"游戏|1|工具\""},
        ConfigCase{"CheckMissing", {L"check", L"{dir}missing.txt"}, 2, L"cannot read"},
        ConfigCase{"CheckTwoFiles", {L"check", L"{dir}plain.txt", L"{dir}short.txt"}, 1, L"check takes one file"}),
    [](const testing::TestParamInfo<ConfigCase>& info) { return std::string(info.param.name); });

// What the successful commands wrote reads back.
TEST(ConfigToolRoundTripTest, EncodedOutputDecodesToTheInput) {
  TempFolder folder;
  ASSERT_TRUE(testkit::WriteFileBytes(folder / L"plain.txt", kPlainList));
  ASSERT_EQ(testkit::RunTool(L"trellan-config.exe", {L"encode", L"{dir}plain.txt", L"{dir}out.dat"}, folder.path())
                .exitCode,
            0);
  std::string decoded;
  // The library's own decoder must give back the very bytes the tool was given.
  ASSERT_TRUE(DecodeConfigFile(testkit::ReadFileBytes(folder / L"out.dat"), decoded));
  EXPECT_EQ(decoded, kPlainList);

  // Encoded twice on purpose: one decode gives the once-encoded file back.
  ASSERT_EQ(testkit::RunTool(L"trellan-config.exe", {L"encode", L"{dir}out.dat", L"{dir}twice.dat", L"--force"},
                             folder.path())
                .exitCode,
            0);
  // With --force the encoded file is encoded again as data, so one decode yields out.dat's bytes,
  // not kPlainList.
  ASSERT_TRUE(DecodeConfigFile(testkit::ReadFileBytes(folder / L"twice.dat"), decoded));
  EXPECT_EQ(decoded, testkit::ReadFileBytes(folder / L"out.dat"));
}

}  // namespace
}  // namespace trellan
