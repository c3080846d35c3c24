/*
 * OnDownloadNotify runs on the download worker thread. It stores a copy of each notification under
 * the mutex, runs onNotify, and on a final notification (percent 100 or -1) sets a manual-reset
 * event that the test thread waits on through WaitFinal. The event stays set until Clear, so Clear
 * must come before each new download.
 */
#pragma once
// An observer for download tests: records every notification, and can act
// on one from the worker thread.
#include <functional>
#include <mutex>
#include <vector>

#include "net/down_schedule.h"
#include "support/unique_handle.h"

namespace trellan::testkit {

class Recorder : public IDownScheduleObserver {
 public:
  Recorder() : final_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  void OnDownloadNotify(DownScheduleInfo info) override {
    {
      std::lock_guard lock(mutex_);
      infos_.push_back(info);
    }
    // Called after the lock is released, so the callback may call Infos without deadlocking.
    if (onNotify) onNotify(info);
    if (info.percent == 100 || info.percent == -1) ::SetEvent(final_.get());
  }

  bool WaitFinal(unsigned long ms) const { return ::WaitForSingleObject(final_.get(), ms) == WAIT_OBJECT_0; }
  void Clear() {
    std::lock_guard lock(mutex_);
    infos_.clear();
    ::ResetEvent(final_.get());
  }
  std::vector<DownScheduleInfo> Infos() const {
    std::lock_guard lock(mutex_);
    return infos_;
  }
  std::vector<int> Statuses() const {
    std::vector<int> statuses;
    for (const DownScheduleInfo& info : Infos()) statuses.push_back(info.status);
    return statuses;
  }

  std::function<void(const DownScheduleInfo&)> onNotify;  // runs on the worker thread

 private:
  mutable std::mutex mutex_;
  std::vector<DownScheduleInfo> infos_;
  UniqueHandleKernel final_;
};

}  // namespace trellan::testkit
