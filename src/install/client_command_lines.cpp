/*
 * Builds the client program's path and its command lines, with one option word for each command
 * kind.
 */
#include "install/client_command_lines.h"

namespace trellan {

std::wstring ClientProgramPath(const std::wstring& productFolder) { return productFolder + kClientProgramName; }

std::wstring ClientCommandLine(ClientCommand command, const std::wstring& gameId, const std::wstring& toolId) {
  // The start option is the default, so a value outside the three cases still yields a start line.
  const wchar_t* option = L"-start ";
  switch (command) {
    case ClientCommand::kStart:
      option = L"-start ";
      break;
    case ClientCommand::kUpdateConfig:
      option = L"-updateConfig ";
      break;
    case ClientCommand::kDownload:
      option = L"-download ";
      break;
  }
  return option + gameId + L" " + toolId;
}

}  // namespace trellan
