/*
 * Checks the client command lines: each command's option is followed by both ids, separated by one
 * blank, and the client program path is Vornecast.exe appended to the product folder.
 */
#include "install/client_command_lines.h"

#include <gtest/gtest.h>

namespace trellan {
namespace {

TEST(ClientCommandLines, CarryTheOptionAndBothIdsSeparatedByOneBlank) {
  EXPECT_EQ(ClientCommandLine(ClientCommand::kStart, L"12", L"3"), L"-start 12 3");
  EXPECT_EQ(ClientCommandLine(ClientCommand::kUpdateConfig, L"12", L"3"), L"-updateConfig 12 3");
  EXPECT_EQ(ClientCommandLine(ClientCommand::kDownload, L"7", L"6"), L"-download 7 6");
}

TEST(ClientCommandLines, TheProgramIsVornecastInTheProductFolder) {
  // The product folder is passed with its trailing separator, so the program name is appended
  // directly.
  EXPECT_EQ(ClientProgramPath(L"D:\\Games\\Zorvex\\"), L"D:\\Games\\Zorvex\\Vornecast.exe");
}

}  // namespace
}  // namespace trellan
