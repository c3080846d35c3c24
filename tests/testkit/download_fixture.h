#pragma once
// Download tests: an observer that records every notification (and can act
// on one from the worker thread), and a fixture with a loopback server, a
// scratch folder and a scheduler of its own.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "net/down_schedule.h"
#include "support/install_log.h"
#include "support/unique_handle.h"
#include "testkit/http_test_server.h"
#include "testkit/temp_folder.h"

namespace trellan::testkit {

class Recorder : public IDownScheduleObserver {
 public:
  Recorder() : m_final(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  void OnDownloadNotify(DownScheduleInfo info) override {
    {
      std::lock_guard lock(m_mutex);
      m_infos.push_back(info);
    }
    if (onNotify) onNotify(info);
    if (info.percent == 100 || info.percent == -1) ::SetEvent(m_final.get());
  }

  bool WaitFinal(unsigned long ms) const { return ::WaitForSingleObject(m_final.get(), ms) == WAIT_OBJECT_0; }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_infos.clear();
    ::ResetEvent(m_final.get());
  }
  std::vector<DownScheduleInfo> Infos() const {
    std::lock_guard lock(m_mutex);
    return m_infos;
  }
  std::vector<int> Statuses() const {
    std::vector<int> statuses;
    for (const DownScheduleInfo& info : Infos()) statuses.push_back(info.status);
    return statuses;
  }

  std::function<void(const DownScheduleInfo&)> onNotify;  // runs on the worker thread

 private:
  mutable std::mutex m_mutex;
  std::vector<DownScheduleInfo> m_infos;
  UniqueHandleKernel m_final;
};

class DownloadTest : public testing::Test {
 protected:
  static constexpr unsigned long kFinishWaitMs = 60'000;

  // Short reconnect waits and receive time-outs, and progress notifications
  // this often.
  void SetUpScheduler(unsigned long progressIntervalMs) {
    ASSERT_TRUE(m_server.listening());
    DownScheduleSettings settings;
    settings.reconnectWaitMs = 10;
    settings.receiveTimeoutMs = 400;
    settings.progressIntervalMs = progressIntervalMs;
    m_scheduler.SetSettings(settings);
    m_scheduler.AddObserver(&m_recorder);
  }

  void TearDown() override {
    EXPECT_TRUE(m_scheduler.StopAndWait(kFinishWaitMs));
    m_scheduler.RemoveObserver(&m_recorder);
  }

  // Downloads from the first of `urls` that serves (mirrors in order) into
  // the scratch folder as `name`; returns the final notification (an empty
  // one when none came in time).
  DownScheduleInfo DownloadAndWait(std::vector<std::wstring> urls, const std::wstring& name,
                                   PartialDownload partial = PartialDownload::kDiscard) {
    m_recorder.Clear();
    m_scheduler.m_bStop = true;
    EXPECT_TRUE(m_scheduler.Start(std::move(urls), m_folder.path(), name, partial));
    EXPECT_TRUE(m_recorder.WaitFinal(kFinishWaitMs));
    EXPECT_TRUE(m_scheduler.WaitForWorker(kFinishWaitMs));
    const std::vector<DownScheduleInfo> infos = m_recorder.Infos();
    return infos.empty() ? DownScheduleInfo{} : infos.back();
  }

  HttpTestServer m_server;
  TempFolder m_folder;
  Recorder m_recorder;
  CDownSchedule m_scheduler;  // declared last: destroyed (and its worker awaited) first
};

// A download test whose downloads write the install log (product 12_3) into
// a scratch folder of its own, for the lines they leave there.
class LoggedDownloadTest : public DownloadTest {
 protected:
  void OpenLog() {
    InstallLog().SetFolder(m_logs.path());
    ASSERT_TRUE(InstallLog().Open(L"12", L"3"));
  }
  void TearDown() override {
    DownloadTest::TearDown();
    InstallLog().Close();
    InstallLog().SetFolder(L"");
  }
  std::string Log() const { return ReadFileBytes(m_logs / L"TrellanSetup-12_3.log"); }

  TempFolder m_logs;
};

}  // namespace trellan::testkit
