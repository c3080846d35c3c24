#pragma once
// The last stretch of startup: builds the wizard for the run mode, runs it
// modally and, after Finish, starts the client program.
#include "app/run_mode.h"

namespace trellan {

void RunWizard(RunMode mode);

}  // namespace trellan
