#include "install/package_step_worker.h"

#include <exception>
#include <system_error>

namespace trellan {

CPackageStepWorker::~CPackageStepWorker() {
  Cancel();
  (void)Finish();  // the roll-back must end before the page and its files go
}

bool CPackageStepWorker::Start(HWND notify, PackageInstallRequest request, CInstallFileSystem& files) {
  if (Running()) return false;
  m_cancel = false;
  m_result = {};
  try {
    m_thread = std::thread([this, notify, &files, request = std::move(request)]() mutable {
      int shown = -1;
      const PackageProgress progress = [notify, &shown](uint64_t done, uint64_t total) {
        const int part = total == 0 ? kStepProgressScale : static_cast<int>(done * kStepProgressScale / total);
        if (part == shown) return;
        shown = part;
        (void)::PostMessageW(notify, WM_PACKAGE_STEP_PROGRESS, static_cast<WPARAM>(part), 0);  // a lost one is skipped
      };
      try {
        m_result = InstallPackageFiles(std::move(request), files, m_cancel, progress);
      } catch (const std::exception&) {
        // Out of memory: what the step had begun is rolled back by the next run's heal.
        m_result.failure.kind = InstallFailureKind::kOther;
      }
      // Lost only when the window is gone, and then no one waits for it.
      (void)::PostMessageW(notify, WM_PACKAGE_STEP_DONE, 0, 0);
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

PackageInstallResult CPackageStepWorker::Finish() {
  if (m_thread.joinable()) m_thread.join();
  return std::move(m_result);
}

}  // namespace trellan
