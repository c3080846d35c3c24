// The command line's switches as a table: what each command line asks for,
// and the first argument that is not understood.
#include "app/setup_switches.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace trellan {
namespace {

struct SwitchCase {
  const wchar_t* arguments;
  bool silent;
  bool help;
  bool start;
  std::optional<bool> autorun;
  std::optional<std::wstring> folder;
  const wchar_t* bad;  // the refused argument; empty when all were read
};

const SwitchCase kSwitchCases[] = {
    {L"", false, false, false, {}, {}, L""},
    {L"   ", false, false, false, {}, {}, L""},
    {L"/S", true, false, false, {}, {}, L""},
    {L"/s", true, false, false, {}, {}, L""},
    {L"/?", false, true, false, {}, {}, L""},
    {L"/S /START", true, false, true, {}, {}, L""},
    {L"\t/S  /start\t", true, false, true, {}, {}, L""},
    {L"/S /AUTORUN=0", true, false, false, false, {}, L""},
    {L"/S /autorun=1", true, false, false, true, {}, L""},
    {L"/S /AUTORUN=1 /AUTORUN=0", true, false, false, false, {}, L""},  // the last one counts
    {L"/S /D=C:\\Games", true, false, false, {}, L"C:\\Games", L""},
    // /D= is the last argument: the rest of the line, blanks included, is the folder.
    {L"/S /D=C:\\Program Files\\My Games ", true, false, false, {}, L"C:\\Program Files\\My Games", L""},
    {L"/S /D=D:\\x /START", true, false, false, {}, L"D:\\x /START", L""},
    {L"/S /AUTORUN=0 /START /D=E:\\游戏 目录\\", true, false, true, false, L"E:\\游戏 目录\\", L""},
    {L"/S /d=C:\\a", true, false, false, {}, L"C:\\a", L""},
    // Refused: an unknown switch, a bad value, an empty folder, a stray word.
    {L"/S /Q", true, false, false, {}, {}, L"/Q"},
    {L"/VERYSILENT", false, false, false, {}, {}, L"/VERYSILENT"},
    {L"/S /AUTORUN=2", true, false, false, {}, {}, L"/AUTORUN=2"},
    {L"/S /AUTORUN", true, false, false, {}, {}, L"/AUTORUN"},
    {L"/S /D=", true, false, false, {}, {}, L"/D="},
    {L"/S /D=   ", true, false, false, {}, {}, L"/D="},
    {L"/S /D", true, false, false, {}, {}, L"/D"},
    {L"/S stray /START", true, false, false, {}, {}, L"stray"},
    {L"/SS", false, false, false, {}, {}, L"/SS"},
    {L"\"/S\"", false, false, false, {}, {}, L"\"/S\""},
};

class SwitchParsing : public testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchParsing, ReadsWhatTheCommandLineAsksFor) {
  const SwitchCase& c = GetParam();
  const SetupSwitches s = ParseSetupSwitches(c.arguments);
  EXPECT_EQ(s.badArgument, c.bad);
  EXPECT_EQ(s.ok(), std::wstring(c.bad).empty());
  EXPECT_EQ(s.silent, c.silent);
  EXPECT_EQ(s.help, c.help);
  EXPECT_EQ(s.startClient, c.start);
  EXPECT_EQ(s.autorun, c.autorun);
  EXPECT_EQ(s.baseFolder, c.folder);
}

INSTANTIATE_TEST_SUITE_P(Table, SwitchParsing, testing::ValuesIn(kSwitchCases));

TEST(SwitchesHelp, NamesEverySwitchAndEveryExitCode) {
  const std::wstring text = SwitchesHelpText();
  for (const wchar_t* part : {L"/S", L"/AUTORUN=0|1", L"/START", L"/D=", L"/?"}) {
    EXPECT_NE(text.find(part), std::wstring::npos) << testing::PrintToString(std::wstring(part));
  }
  for (int code = 0; code <= 10; ++code) {
    EXPECT_NE(text.find(L" " + std::to_wstring(code) + L" "), std::wstring::npos) << code;
  }
}

}  // namespace
}  // namespace trellan
