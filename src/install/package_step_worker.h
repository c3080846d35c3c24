#pragma once
// Runs one package step (commit/package_transaction.h) on a thread of its
// own, so that the page keeps answering while thousands of files are staged
// and committed, and reports to the page's window through posted messages:
//
//   WM_PACKAGE_STEP_PROGRESS  wParam: the part staged, 0..1000 (sent when it grows)
//   WM_PACKAGE_STEP_DONE      the step has ended; Finish() gives its result
//
// The worker never sends (it never waits for the window), so the page may
// wait for it at any time: Cancel() and Finish() from the page's thread.
#include <windows.h>

#include <atomic>
#include <thread>

#include "commit/install_file_system.h"
#include "commit/package_transaction.h"

namespace trellan {

inline constexpr UINT WM_PACKAGE_STEP_PROGRESS = WM_USER + 1004;
inline constexpr UINT WM_PACKAGE_STEP_DONE = WM_USER + 1005;
inline constexpr int kStepProgressScale = 1000;

class CPackageStepWorker {
 public:
  CPackageStepWorker() = default;
  ~CPackageStepWorker();  // cancels a running step and waits for its roll-back
  CPackageStepWorker(const CPackageStepWorker&) = delete;
  CPackageStepWorker& operator=(const CPackageStepWorker&) = delete;

  // Starts the step; false (nothing started) while one runs or when no
  // thread can be made.
  [[nodiscard]] bool Start(HWND notify, PackageInstallRequest request,
                           CInstallFileSystem& files = SystemInstallFileSystem());
  bool Running() const { return m_thread.joinable(); }
  // Asks a running step to stop: it rolls back and ends as cancelled.
  void Cancel() { m_cancel = true; }
  // Waits for the step to end and gives its result (empty when none ran).
  PackageInstallResult Finish();

 private:
  std::thread m_thread;
  std::atomic<bool> m_cancel{false};
  PackageInstallResult m_result;
};

}  // namespace trellan
