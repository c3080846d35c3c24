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
      : scheduler_(scheduler), endPercent_(endPercent), done_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  void OnDownloadNotify(DownScheduleInfo info) override {
    if (scheduler_ && info.percent >= endPercent_ && info.percent < 100) scheduler_->Stop();
    if (info.percent != 100 && info.percent != -1) return;
    final_ = info;
    ::SetEvent(done_.get());
  }
  void Wait() const { ::WaitForSingleObject(done_.get(), INFINITE); }
  DownScheduleInfo final_;

 private:
  CDownSchedule* scheduler_;
  int endPercent_;
  UniqueHandleKernel done_;
};

}  // namespace trellan::bench
