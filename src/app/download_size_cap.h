#pragma once
// A bind status callback for the system downloader (URLDownloadToFileW) that
// ends a download as soon as it is known to exceed a limit: when the answer
// announces a larger size, before its body is read, or when more bytes
// arrive than the limit allows. The downloader then fails with E_ABORT.
// Lives as long as the download it is handed to (its owner keeps it; the
// reference count only counts, it never deletes).
#include <windows.h>
#include <urlmon.h>

#include <atomic>
#include <cstdint>

namespace trellan {

class CDownloadSizeCap final : public IBindStatusCallback {
 public:
  explicit CDownloadSizeCap(std::uint64_t limit) : m_limit(limit) {}
  virtual ~CDownloadSizeCap() = default;

  // Whether the download was ended for its size.
  bool Exceeded() const { return m_exceeded.load(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_references); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--m_references); }

  HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD, IBinding*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetPriority(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnLowResource(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode, LPCWSTR) override;
  HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD*, BINDINFO*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }

 private:
  const std::uint64_t m_limit;
  std::atomic<long> m_references{1};
  std::atomic<bool> m_exceeded{false};
};

}  // namespace trellan
