#include "app/install_context.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "app/local_tool_list.h"
#include "app/system_ops.h"

namespace trellan {

CInstallContext& CInstallContext::Instance() {
  // Checked once without the lock and again inside it. The lock is held
  // across the whole creation.
  static std::atomic<CInstallContext*> instance{nullptr};
  static std::mutex creation;
  if (CInstallContext* existing = instance.load(std::memory_order_acquire)) return *existing;
  std::lock_guard lock(creation);
  if (CInstallContext* existing = instance.load(std::memory_order_relaxed)) return *existing;
  // Lives until process exit; the object never owns anything the OS would not reclaim.
  static CInstallContext context;
  context.MakeTempFolder();
  instance.store(&context, std::memory_order_release);
  return context;
}

void CInstallContext::MakeTempFolder() {
  // Every user may write there while the installer runs elevated: a planted
  // link must not send the downloads (and their deletes) elsewhere. An empty
  // answer shows later as a failed download.
  m_tempFolder = PrepareDownloadFolder(GetSpecialFolder(kCsidlCommonAppData) + L"\\boxtemp\\");
}

void CInstallContext::Prepare() {
  MakeTempFolder();
  TakeToolListResult(FetchToolListAndRelease());
}

void CInstallContext::TakeToolListResult(ToolListResult result) {
  m_localToolKeys = std::move(result.keys);
  m_toolListProblem = std::move(result.problem);
  m_release = std::move(result.release);
  m_releaseProblem = std::move(result.releaseProblem);
}

void CInstallContext::StartToolListFetch() {
  const auto fetch = [] { return FetchToolListAndRelease(); };
  // The fetch bounds itself; the margin is for reading and checking the list.
  if (m_toolListFetch.Start(fetch, kToolListFetchMilliseconds + kToolListReadMilliseconds)) {
    m_toolListSettled = false;
    return;
  }
  TakeToolListResult(fetch());
}

bool CInstallContext::ToolListSettled(DWORD waitMs) {
  if (m_toolListSettled) return true;
  ToolListResult result;
  if (!m_toolListFetch.Wait(waitMs, result)) return false;
  TakeToolListResult(std::move(result));
  m_toolListSettled = true;
  return true;
}

void CInstallContext::SetBaseFolder(const std::wstring& folder) {
  if (folder.empty()) return;
  m_baseFolder = folder.back() == L'\\' ? folder : folder + L'\\';
  m_productFolder = m_baseFolder + kProductSubfolder;
}

bool CInstallContext::IsLocalTool(const std::wstring& key) const {
  return std::find(m_localToolKeys.begin(), m_localToolKeys.end(), key) != m_localToolKeys.end();
}

}  // namespace trellan
