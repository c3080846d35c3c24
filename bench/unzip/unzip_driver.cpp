// trellan-unzip-bench: one unpack, timed inside the process, for bench/unzip/run.
//
//   trellan-unzip-bench <archive> <destination folder> [--package-step]
//
// Without the switch: one UnzipToFolder call (the plain unpack). With it: the
// install's whole package step (stage, check, commit and clean-up; see
// commit/package_transaction.h), staged in <destination>.setup beside it.
// Prints one line: "seconds=<s> peak_working_set_kib=<k> peak_private_kib=<k>
// result=<0|1>". Exit code 0 when the unpack succeeded.
#include <atomic>
#include <cstdio>
#include <string>

#include "archive/unzip_to_folder.h"
#include "bench_measure.h"
#include "commit/package_transaction.h"

using trellan::bench::Seconds;

namespace {

bool RunPackageStep(const std::wstring& archive, std::wstring destination) {
  while (!destination.empty() && destination.back() == L'\\') destination.pop_back();
  trellan::PackageInstallRequest request;
  request.name = L"bench";
  request.archivePath = archive;
  request.destination = destination + L"\\";
  request.workFolder = destination + L".setup\\";
  const std::atomic<bool> never{false};
  return !trellan::InstallPackageFiles(std::move(request), trellan::SystemInstallFileSystem(), never).failure.failed();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool packageStep = argc == 4 && std::wstring(argv[3]) == L"--package-step";
  if (argc != 3 && !packageStep) {
    std::fprintf(stderr, "usage: trellan-unzip-bench <archive> <destination folder> [--package-step]\n");
    return 2;
  }
  const double start = Seconds();
  const bool unpacked = packageStep ? RunPackageStep(argv[1], argv[2]) : trellan::UnzipToFolder(argv[1], argv[2]);
  const double seconds = Seconds() - start;

  const trellan::bench::PeakMemory memory = trellan::bench::ReadPeakMemory();
  std::printf("seconds=%.3f peak_working_set_kib=%llu peak_private_kib=%llu result=%d\n", seconds,
              memory.workingSetKib, memory.privateKib, unpacked ? 1 : 0);
  return unpacked ? 0 : 1;
}
