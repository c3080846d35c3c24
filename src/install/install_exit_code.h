#pragma once
// The exit code a failed install step ends the installer with.
#include "app/setup_exit_code.h"
#include "commit/install_failure.h"
#include "install/failure_text.h"

namespace trellan {

// A download: kNetwork; a signature: kSignature; a package step by its kind
// (no room, a file in use, a folder that cannot be written, cancelled), any
// other kind kOther.
SetupExitCode ExitCodeOfFailure(StepFailure step, const InstallFailure& failure);

}  // namespace trellan
