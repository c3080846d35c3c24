// trellan-resume-bench: one run of a download that may be ended early, for
// bench/resume/run.
//
//   trellan-resume-bench <url> <folder\> <end percent> keep|discard
//
// Downloads with CDownSchedule into folder + the URL's file name and stops it
// (as closing the wizard does) at the first progress report at or above
// <end percent>; 100 lets it complete. "keep" keeps the partial file for the
// next run and continues one kept by an earlier run; "discard" is the
// installer's behaviour without a package key.
//
// Prints one line: "seconds=<s> percent=<final percent> held=<bytes in the
// file afterwards>". Exit code 0 when the run ended as asked.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "bench_measure.h"
#include "final_waiter.h"
#include "net/down_schedule.h"

namespace {

unsigned long long FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc == 5 ? argv[4] : L"";
  if (mode != L"keep" && mode != L"discard") {
    std::fwprintf(stderr, L"usage: trellan-resume-bench <url> <folder\\> <end percent> keep|discard\n");
    return 2;
  }
  const std::wstring url = argv[1];
  const std::wstring folder = argv[2];
  const int endPercent = static_cast<int>(std::wcstol(argv[3], nullptr, 10));
  trellan::CDownSchedule* scheduler = trellan::CDownSchedule::Instance();
  trellan::DownScheduleSettings settings = scheduler->GetSettings();
  settings.progressIntervalMs = 50;  // ends close to the asked percentage
  scheduler->SetSettings(settings);
  trellan::bench::FinalWaiter waiter(scheduler, endPercent);
  scheduler->AddObserver(&waiter);

  const double start = trellan::bench::Seconds();
  scheduler->m_bStop = true;
  if (!scheduler->Start(url, folder, L"",
                        mode == L"keep" ? trellan::PartialDownload::kKeep : trellan::PartialDownload::kDiscard))
    return 2;
  waiter.Wait();
  const double seconds = trellan::bench::Seconds() - start;
  (void)scheduler->WaitForWorker(INFINITE);  // without a time-out it cannot fail
  scheduler->RemoveObserver(&waiter);
  const std::wstring file = folder + url.substr(url.find_last_of(L'/') + 1);
  std::printf("seconds=%.3f percent=%d held=%llu\n", seconds, waiter.m_final.percent, FileSize(file));
  return (endPercent >= 100) == (waiter.m_final.percent == 100) ? 0 : 1;
}
