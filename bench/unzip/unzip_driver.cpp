// trellan-unzip-bench: one UnzipToFolder call, timed inside the process, for
// bench/unzip/run.
//
//   trellan-unzip-bench <archive> <destination folder>
//
// Prints one line: "seconds=<s> peak_working_set_kib=<k> peak_private_kib=<k>
// result=<0|1>". Exit code 0 when UnzipToFolder returned true.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>

#include "archive/unzip_to_folder.h"

namespace {

double Seconds() {
  static const LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: trellan-unzip-bench <archive> <destination folder>\n");
    return 2;
  }
  const double start = Seconds();
  const bool unpacked = trellan::UnzipToFolder(argv[1], argv[2]);
  const double seconds = Seconds() - start;

  PROCESS_MEMORY_COUNTERS_EX memory{};
  memory.cb = sizeof(memory);
  ::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof(memory));
  std::printf("seconds=%.3f peak_working_set_kib=%llu peak_private_kib=%llu result=%d\n", seconds,
              static_cast<unsigned long long>(memory.PeakWorkingSetSize / 1024),
              static_cast<unsigned long long>(memory.PeakPagefileUsage / 1024), unpacked ? 1 : 0);
  return unpacked ? 0 : 1;
}
