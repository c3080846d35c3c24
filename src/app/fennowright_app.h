#pragma once
// The installer's application object: reads the product stamp of its own
// executable, fills the install context, chooses the run mode and runs the
// wizard. The process ends when InitInstance returns.
#include <string>

#include "app/run_mode.h"
#include "app/setup_exit_code.h"
#include "ui/win_app.h"

namespace trellan {

// The error box of a copy whose stamp is refused, shown by the object itself.
inline constexpr wchar_t kStampRefusedText[] = L"下载文件已被修改，不能正常运行";
inline constexpr wchar_t kStampRefusedCaption[] = L"错误";
// The error box of the unstamped build itself, for the publisher who runs it:
// not a damaged download but a build that needs its product stamp.
inline constexpr wchar_t kUnstampedBuildText[] =
    L"这是尚未标记产品的安装程序，不能直接运行。请用 trellan-stamp 为每个产品制作副本。\n\n"
    L"This installer build carries no product stamp and does not run by itself. "
    L"Make each product's copy with trellan-stamp.";

// Runs with the wizard, or unattended with /S (app/setup_switches.h); the
// process ends with the run's exit code (app/setup_exit_code.h).

// The box of a copy that found another installer of the family running with
// no wizard to bring forward, and gave up waiting for it to end.
inline constexpr wchar_t kAnotherInstallerRunsText[] = L"另一个 Trellan 安装程序仍在运行，请等它结束后再试。";
inline constexpr wchar_t kAnotherInstallerRunsCaption[] = L"安装程序";

class CFennowrightApp : public ui::CWinApp {
 public:
  BOOL InitInstance() override;

 private:
  // The run itself; InitInstance makes its answer the exit code.
  SetupExitCode RunInstaller();
};

// The base folder of an install over an existing one: the registered path cut
// before its last backslash, then after its new last backslash
// ('D:\Games\kavomi\Zorvex\' gives 'D:\Games\kavomi\'). Empty when the path
// has fewer than two backslashes.
std::wstring BaseFolderFromInstallPath(const std::wstring& installPath);

// Decides the run mode from the registry and sets the folders and the banner
// text the master dialog starts with:
// over an existing install when the registered path exists and its product
// folder holds the client program; a fresh install otherwise, into the
// registered base folder when there is one.
RunMode ChooseRunMode();

}  // namespace trellan
