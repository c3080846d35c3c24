// The exit codes: their numbers are a contract with publishers' scripts, and
// each failure the progress page can show ends the installer with its own.
#include "install/install_exit_code.h"

#include <gtest/gtest.h>

#include <set>

namespace trellan {
namespace {

TEST(SetupExitCodes, KeepTheirNumbers) {
  // Each code with the number scripts see; ExitCodeValue must return exactly these, from 0 for an
  // installed product to 10 for a bad command line.
  const std::pair<SetupExitCode, int> table[] = {
      {SetupExitCode::kInstalled, 0},     {SetupExitCode::kOther, 1},       {SetupExitCode::kCancelled, 2},
      {SetupExitCode::kStampRefused, 3},  {SetupExitCode::kAnotherCopy, 4}, {SetupExitCode::kNetwork, 5},
      {SetupExitCode::kSignature, 6},     {SetupExitCode::kDiskFull, 7},    {SetupExitCode::kFileInUse, 8},
      {SetupExitCode::kFolderRefused, 9}, {SetupExitCode::kBadCommandLine, 10},
  };
  for (const auto& [code, number] : table) EXPECT_EQ(ExitCodeValue(code), number);
}

// One row: the step that failed, the failure kind the install step recorded, and the exit code
// expected for that pair.
struct FailureCase {
  StepFailure step;
  InstallFailureKind kind;
  SetupExitCode code;
};

TEST(SetupExitCodes, EachFailureEndsWithItsCode) {
  // Network and signature failures map by step alone, with kind kNone. Install failures map by
  // kind, and path too long, damaged, unsafe name and other all end with kOther.
  const FailureCase table[] = {
      {StepFailure::kNetwork, InstallFailureKind::kNone, SetupExitCode::kNetwork},
      {StepFailure::kSignature, InstallFailureKind::kNone, SetupExitCode::kSignature},
      {StepFailure::kInstall, InstallFailureKind::kDiskFull, SetupExitCode::kDiskFull},
      {StepFailure::kInstall, InstallFailureKind::kFileInUse, SetupExitCode::kFileInUse},
      {StepFailure::kInstall, InstallFailureKind::kNotWritable, SetupExitCode::kFolderRefused},
      {StepFailure::kInstall, InstallFailureKind::kCancelled, SetupExitCode::kCancelled},
      {StepFailure::kInstall, InstallFailureKind::kPathTooLong, SetupExitCode::kOther},
      {StepFailure::kInstall, InstallFailureKind::kDamaged, SetupExitCode::kOther},
      {StepFailure::kInstall, InstallFailureKind::kUnsafeName, SetupExitCode::kOther},
      {StepFailure::kInstall, InstallFailureKind::kOther, SetupExitCode::kOther},
      // A failed step is never "installed", even when its record names no kind.
      {StepFailure::kInstall, InstallFailureKind::kNone, SetupExitCode::kOther},
  };
  for (const FailureCase& c : table) {
    // The enums are printed as integers, so a failing row can be told apart.
    SCOPED_TRACE(testing::Message() << "step " << static_cast<int>(c.step) << ", kind " << static_cast<int>(c.kind));
    // The InstallFailure is built from the kind alone.
    EXPECT_EQ(ExitCodeOfFailure(c.step, InstallFailure(c.kind)), c.code);
  }
}

}  // namespace
}  // namespace trellan
