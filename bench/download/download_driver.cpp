// trellan-download-bench: one download, timed inside the process, for
// bench/download/run.
//
//   trellan-download-bench schedule <url> <folder\> [receive block bytes [connections]]
//       CDownSchedule, as the installer uses it (the file lands at folder + URL file name);
//       0 keeps the default block size; connections 1 fetches over one connection
//   trellan-download-bench urlmon <url> <file>
//       the platform's stock downloader, URLDownloadToFileW
//
// Prints one line: "bytes=<n> seconds=<s> peak_working_set_kib=<k>
// peak_private_kib=<k> result=<status or HRESULT>". Exit code 0 when the
// download completed.
#include <windows.h>
#include <urlmon.h>
#include <wininet.h>

#include <cstdio>
#include <string>

#include "bench_measure.h"
#include "final_waiter.h"
#include "net/down_schedule.h"

namespace {

using trellan::bench::FinalWaiter;
using trellan::bench::Seconds;

void Report(unsigned long long bytes, double seconds, long result) {
  const trellan::bench::PeakMemory memory = trellan::bench::ReadPeakMemory();
  std::printf("bytes=%llu seconds=%.3f peak_working_set_kib=%llu peak_private_kib=%llu result=%ld\n", bytes, seconds,
              memory.workingSetKib, memory.privateKib, result);
}

int RunSchedule(const std::wstring& url, const std::wstring& folder, unsigned long blockSize, int connections) {
  trellan::CDownSchedule* scheduler = trellan::CDownSchedule::Instance();
  trellan::DownScheduleSettings settings = scheduler->GetSettings();
  if (blockSize > 0) settings.receiveBlockSize = blockSize;
  if (connections > 0) settings.maxConnections = connections;
  scheduler->SetSettings(settings);
  FinalWaiter waiter;
  scheduler->AddObserver(&waiter);
  const double start = Seconds();
  if (!scheduler->Start(url, folder, L"")) return 2;
  waiter.Wait();
  const double seconds = Seconds() - start;
  (void)scheduler->WaitForWorker(INFINITE);  // without a time-out it cannot fail
  scheduler->RemoveObserver(&waiter);
  Report(waiter.m_final.downloaded, seconds, waiter.m_final.status);
  return waiter.m_final.percent == 100 ? 0 : 1;
}

int RunUrlmon(const std::wstring& url, const std::wstring& file) {
  (void)::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // already initialised is fine too
  (void)::DeleteUrlCacheEntryW(url.c_str());                  // no cached copy to serve from
  const double start = Seconds();
  const HRESULT result = ::URLDownloadToFileW(nullptr, url.c_str(), file.c_str(), 0, nullptr);
  const double seconds = Seconds() - start;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  unsigned long long bytes = 0;
  if (::GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data))
    bytes = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  Report(bytes, seconds, result);
  (void)::DeleteUrlCacheEntryW(url.c_str());  // leave no 256 MiB cache entry behind
  return SUCCEEDED(result) ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"schedule" && argc >= 4 && argc <= 6)
    return RunSchedule(argv[2], argv[3], argc >= 5 ? std::wcstoul(argv[4], nullptr, 10) : 0,
                       argc == 6 ? static_cast<int>(std::wcstol(argv[5], nullptr, 10)) : 0);
  if (mode == L"urlmon" && argc == 4) return RunUrlmon(argv[2], argv[3]);
  std::fwprintf(stderr,
                L"usage: trellan-download-bench schedule <url> <folder\\> [receive block bytes [connections]]\n"
                L"       trellan-download-bench urlmon <url> <file>\n");
  return 2;
}
