#pragma once
// Download tests: an observer that records every notification (and can act
// on one from the worker thread), and a fixture with a loopback server, a
// scratch folder and a scheduler of its own.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

#include "net/down_schedule.h"
#include "support/unique_handle.h"
#include "testkit/http_test_server.h"
#include "testkit/temp_folder.h"

namespace trellan::testkit {

class Recorder : public IDownScheduleObserver {
 public:
  Recorder() : final_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  void OnDownloadNotify(DownScheduleInfo info) override {
    {
      std::lock_guard lock(mutex_);
      infos_.push_back(info);
    }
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

class DownloadTest : public testing::Test {
 protected:
  static constexpr unsigned long kFinishWaitMs = 60'000;

  // Short reconnect waits and receive time-outs, and progress notifications
  // this often.
  void SetUpScheduler(unsigned long progressIntervalMs) {
    ASSERT_TRUE(server_.listening());
    DownScheduleSettings settings;
    settings.reconnectWaitMs = 10;
    settings.receiveTimeoutMs = 400;
    settings.progressIntervalMs = progressIntervalMs;
    scheduler_.SetSettings(settings);
    scheduler_.AddObserver(&recorder_);
  }

  void TearDown() override {
    EXPECT_TRUE(scheduler_.StopAndWait(kFinishWaitMs));
    scheduler_.RemoveObserver(&recorder_);
  }

  HttpTestServer server_;
  TempFolder folder_;
  Recorder recorder_;
  CDownSchedule scheduler_;  // declared last: destroyed (and its worker awaited) first
};

}  // namespace trellan::testkit
