#pragma once
// An observer for the benchmark drivers: waits for a download's final
// notification, and can stop the download at a percentage first.
#include <windows.h>

#include "net/down_schedule.h"
#include "support/unique_handle.h"

namespace trellan::bench {

class FinalWaiter : public IDownScheduleObserver {
 public:
  // With a scheduler, stops its download at the first progress report at or
  // above `endPercent`.
  explicit FinalWaiter(CDownSchedule* scheduler = nullptr, int endPercent = 100)
      : m_scheduler(scheduler), m_endPercent(endPercent), m_done(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  void OnDownloadNotify(DownScheduleInfo info) override {
    if (m_scheduler && info.percent >= m_endPercent && info.percent < 100) m_scheduler->Stop();
    if (info.percent != 100 && info.percent != -1) return;
    m_final = info;
    ::SetEvent(m_done.get());
  }
  void Wait() const { ::WaitForSingleObject(m_done.get(), INFINITE); }
  DownScheduleInfo m_final;

 private:
  CDownSchedule* m_scheduler;
  int m_endPercent;
  UniqueHandleKernel m_done;
};

}  // namespace trellan::bench
