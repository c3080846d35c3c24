#pragma once
// The installer's command-line switches, in the manner of NSIS installers:
//
//   /S              install without any window (unattended)
//   /AUTORUN=0|1    with /S: start the client with Windows or not (default:
//                   as the wizard's Finish would: on for a fresh install)
//   /START          with /S: start the client after the install
//   /D=<folder>     with /S: the base folder of a fresh install; the last
//                   argument, taken whole to the end of the line (spaces
//                   included, no quotes)
//   /?              a message box that lists the switches
//
// Switches are separated by blanks and their names are matched without regard
// to case.
#include <optional>
#include <string>
#include <string_view>

namespace trellan {

struct SetupSwitches {
  bool silent = false;                // /S
  bool help = false;                  // /?
  bool startClient = false;           // /START
  std::optional<bool> autorun;        // /AUTORUN=0|1; none: the default
  std::optional<std::wstring> baseFolder;  // /D=; none: the default folder
  // Empty when every argument was understood; else the first one that was
  // not, as written (the other fields hold what was read before it).
  std::wstring badArgument;

  bool ok() const { return badArgument.empty(); }
};

// Reads `arguments`: the command line after the program's own path.
[[nodiscard]] SetupSwitches ParseSetupSwitches(std::wstring_view arguments);

// The text of the /? box, also shown in front of a bad argument.
inline constexpr wchar_t kSwitchesHelpCaption[] = L"安装程序命令行";
std::wstring SwitchesHelpText();

}  // namespace trellan
