#include "app/install_context.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "app/local_tool_list.h"
#include "app/system_ops.h"

namespace trellan {

CInstallContext& CInstallContext::Instance() {
  // Checked once without the lock and again inside it. The lock is held
  // across the whole creation, tool list download included.
  static std::atomic<CInstallContext*> instance{nullptr};
  static std::mutex creation;
  if (CInstallContext* existing = instance.load(std::memory_order_acquire)) return *existing;
  std::lock_guard lock(creation);
  if (CInstallContext* existing = instance.load(std::memory_order_relaxed)) return *existing;
  // Lives until process exit; the object never owns anything the OS would not reclaim.
  static CInstallContext context;
  context.Prepare();
  instance.store(&context, std::memory_order_release);
  return context;
}

void CInstallContext::Prepare() {
  // Every user may write there while the installer runs elevated: a planted
  // link must not send the downloads (and their deletes) elsewhere. An empty
  // answer shows later as a failed download.
  m_tempFolder = PrepareDownloadFolder(GetSpecialFolder(kCsidlCommonAppData) + L"\\boxtemp\\");
  m_localToolKeys = FetchLocalToolList(&m_toolListProblem);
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
