#include "app/download_size_cap.h"

namespace trellan {

HRESULT CDownloadSizeCap::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(IBindStatusCallback))) {
    *object = static_cast<IBindStatusCallback*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT CDownloadSizeCap::OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode, LPCWSTR) {
  // The announced size comes with the first data report; the bytes so far with every one.
  const bool data = statusCode == BINDSTATUS_BEGINDOWNLOADDATA || statusCode == BINDSTATUS_DOWNLOADINGDATA ||
                    statusCode == BINDSTATUS_ENDDOWNLOADDATA;
  if (data && (progress > m_limit || progressMax > m_limit)) {
    m_exceeded = true;
    return E_ABORT;
  }
  return S_OK;
}

}  // namespace trellan
