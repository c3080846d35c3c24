/*
 * Parses the installer's command line into a SetupSwitches by walking it one blank-separated
 * argument at a time, matching switch names without regard to case, and supplies the help text for
 * the /? box. Parsing stops at the first argument it does not know, or at /D=, which takes
 * everything after it.
 */
#include "app/setup_switches.h"

#include <cwctype>

namespace trellan {
namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Lengths must be equal, so "/S" does not match "/SILENT"; each pair of characters is compared
// after towupper.
bool SameName(std::wstring_view argument, std::wstring_view name) {
  if (argument.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (std::towupper(argument[i]) != std::towupper(name[i])) return false;
  }
  return true;
}

bool StartsWithName(std::wstring_view argument, std::wstring_view name) {
  return argument.size() >= name.size() && SameName(argument.substr(0, name.size()), name);
}

}  // namespace

SetupSwitches ParseSetupSwitches(std::wstring_view arguments) {
  SetupSwitches switches;
  size_t at = 0;
  while (at < arguments.size()) {
    while (at < arguments.size() && IsBlank(arguments[at])) ++at;
    if (at == arguments.size()) break;
    // /D= takes the rest of the line, so that a folder with blanks needs no quotes.
    if (StartsWithName(arguments.substr(at), L"/D=")) {
      // Skips the three characters of "/D=" in whatever case they were written.
      std::wstring_view folder = arguments.substr(at + 3);
      while (!folder.empty() && IsBlank(folder.back())) folder.remove_suffix(1);
      // "/D=" followed only by blanks is reported as the bad argument "/D=".
      if (folder.empty()) switches.badArgument = L"/D=";
      else switches.baseFolder = std::wstring(folder);
      // Nothing after /D= is read as a switch.
      break;
    }
    size_t end = at;
    while (end < arguments.size() && !IsBlank(arguments[end])) ++end;
    const std::wstring_view argument = arguments.substr(at, end - at);
    at = end;
    if (SameName(argument, L"/S")) {
      switches.silent = true;
    } else if (SameName(argument, L"/?")) {
      switches.help = true;
    } else if (SameName(argument, L"/START")) {
      switches.startClient = true;
    } else if (SameName(argument, L"/AUTORUN=0")) {
      switches.autorun = false;
    } else if (SameName(argument, L"/AUTORUN=1")) {
      switches.autorun = true;
    } else {
      // For "/S /X /START", silent is true, startClient stays false and badArgument is "/X".
      switches.badArgument = std::wstring(argument);
      break;
    }
  }
  return switches;
}

// The exit code numbers listed here are those of SetupExitCode.
std::wstring SwitchesHelpText() {
  return L"TrellanSetup.exe [/S [/AUTORUN=0|1] [/START] [/D=文件夹]] [/?]\n\n"
         L"/S\t无界面安装 (install without any window)\n"
         L"/AUTORUN=0|1\t开机启动：否 | 是 (start the client with Windows: no | yes)\n"
         L"/START\t安装后启动客户端 (start the client after the install)\n"
         L"/D=文件夹\t安装目录，须为最后一个参数 (the install folder; the last argument, may contain spaces)\n"
         L"/?\t显示本说明 (show this text)\n\n"
         L"退出码 (exit codes): 0 已安装 installed, 1 其他错误 other failure, 2 已取消 cancelled, "
         L"3 标记无效 stamp refused, 4 另一安装程序正在运行 another copy runs, 5 网络 network, "
         L"6 签名 signature, 7 磁盘空间不足 disk full, 8 文件正在使用 file in use, "
         L"9 安装目录无效 folder refused, 10 命令行错误 bad command line";
}

}  // namespace trellan
