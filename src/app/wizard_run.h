#pragma once
// The last stretch of startup: builds the wizard for the run mode, runs it
// modally and, after Finish, starts the client program.
#include "app/run_mode.h"
#include "app/setup_exit_code.h"
#include "install/shell_ops.h"

namespace trellan {

class CDownSchedule;

// Fresh install: the notice, folder and progress pages, with the autorun
// offer. Over an existing install: the progress page alone, no offer. When
// the wizard ends with Finish, the client program in the product folder is
// started with "-start gameId toolId"; Close starts nothing. Answers the
// installer's exit code (CNewWizDialog::RunExitCode).
SetupExitCode RunWizard(RunMode mode);

// The same with the shortcuts going into `folders` instead of the system's
// shell folders and the downloads made by `scheduler` instead of the
// process-wide one (tests).
SetupExitCode RunWizard(RunMode mode, const ShellFolders& folders, CDownSchedule& scheduler);

}  // namespace trellan
