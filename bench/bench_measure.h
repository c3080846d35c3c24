#pragma once
// Timing and memory figures shared by the benchmark drivers.
#include <windows.h>
#include <psapi.h>

namespace trellan::bench {

// Seconds on the high-resolution counter; only differences mean anything.
inline double Seconds() {
  static const LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

struct PeakMemory {
  unsigned long long workingSetKib = 0;
  unsigned long long privateKib = 0;
};

// The process's peak working set and peak private bytes so far.
inline PeakMemory ReadPeakMemory() {
  PROCESS_MEMORY_COUNTERS_EX memory{};
  memory.cb = sizeof(memory);
  ::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof(memory));
  return {memory.PeakWorkingSetSize / 1024, memory.PeakPagefileUsage / 1024};
}

}  // namespace trellan::bench
