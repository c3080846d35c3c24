// trellan-package-step-child: runs one package step as a process of its own,
// so that a test can end it with TerminateProcess at any moment, as a power
// cut or the task manager would.
//
//   trellan-package-step-child <package> <destination folder> <work folder>
//
// Exit code 0 when the step succeeded, 1 when it failed, 2 for a bad command line.
#include <atomic>
#include <string>

#include "commit/package_transaction.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  trellan::PackageInstallRequest request;
  request.name = L"tool";
  request.archivePath = argv[1];
  request.destination = argv[2];
  request.workFolder = argv[3];
  const std::atomic<bool> never{false};
  return trellan::InstallPackageFiles(std::move(request), trellan::SystemInstallFileSystem(), never).failure.failed()
             ? 1
             : 0;
}
