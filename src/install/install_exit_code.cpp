/*
 * Maps a failed step to the installer's exit code. Every download failure gives the network code,
 * and a refused signature gives its own code. A package step is mapped by its failure's kind.
 */
#include "install/install_exit_code.h"

namespace trellan {

SetupExitCode ExitCodeOfFailure(StepFailure step, const InstallFailure& failure) {
  switch (step) {
    case StepFailure::kNetwork:
    case StepFailure::kSecureConnection:
    case StepFailure::kProxyLogin:
      return SetupExitCode::kNetwork;
    case StepFailure::kSignature:
      return SetupExitCode::kSignature;
    case StepFailure::kInstall:
      break;
  }
  // Only a package step gets here. Path-too-long, damaged, unsafe-name, other and none all fall
  // through to kOther.
  switch (failure.kind) {
    case InstallFailureKind::kDiskFull:
      return SetupExitCode::kDiskFull;
    case InstallFailureKind::kFileInUse:
      return SetupExitCode::kFileInUse;
    case InstallFailureKind::kNotWritable:
      return SetupExitCode::kFolderRefused;
    case InstallFailureKind::kCancelled:
      return SetupExitCode::kCancelled;
    case InstallFailureKind::kNone:  // no failure reaches here; a step that says so failed all the same
    case InstallFailureKind::kPathTooLong:
    case InstallFailureKind::kDamaged:
    case InstallFailureKind::kUnsafeName:
    case InstallFailureKind::kOther:
      break;
  }
  return SetupExitCode::kOther;
}

}  // namespace trellan
