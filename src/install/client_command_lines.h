#pragma once
// The one place that names the client program and builds its command lines.
// The desktop and start-menu shortcuts of the client start it without one.
#include <string>

namespace trellan {

inline constexpr wchar_t kClientProgramName[] = L"Vornecast.exe";

// productFolder (ending with a backslash) + "Vornecast.exe".
std::wstring ClientProgramPath(const std::wstring& productFolder);

enum class ClientCommand {
  kStart,         // after the wizard ended with Finish
  kUpdateConfig,  // at the start of an install over an existing one
  kDownload,      // the desktop shortcut of a local tool
};

// "-start ", "-updateConfig " or "-download ", then gameId, one blank, toolId.
std::wstring ClientCommandLine(ClientCommand command, const std::wstring& gameId, const std::wstring& toolId);

}  // namespace trellan
