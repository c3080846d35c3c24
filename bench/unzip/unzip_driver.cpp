// trellan-unzip-bench: one UnzipToFolder call, timed inside the process, for
// bench/unzip/run.
//
//   trellan-unzip-bench <archive> <destination folder>
//
// Prints one line: "seconds=<s> peak_working_set_kib=<k> peak_private_kib=<k>
// result=<0|1>". Exit code 0 when UnzipToFolder returned true.
#include <cstdio>
#include <string>

#include "archive/unzip_to_folder.h"
#include "bench_measure.h"

using trellan::bench::Seconds;

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: trellan-unzip-bench <archive> <destination folder>\n");
    return 2;
  }
  const double start = Seconds();
  const bool unpacked = trellan::UnzipToFolder(argv[1], argv[2]);
  const double seconds = Seconds() - start;

  const trellan::bench::PeakMemory memory = trellan::bench::ReadPeakMemory();
  std::printf("seconds=%.3f peak_working_set_kib=%llu peak_private_kib=%llu result=%d\n", seconds,
              memory.workingSetKib, memory.privateKib, unpacked ? 1 : 0);
  return unpacked ? 0 : 1;
}
