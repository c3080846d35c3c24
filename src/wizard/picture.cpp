#include "wizard/picture.h"

#include <cstring>

namespace trellan {

bool CPicture::Load() { return Load(::GetModuleHandleW(nullptr), kBannerPictureId, kBannerPictureType); }

bool CPicture::Load(HMODULE module, UINT id, const wchar_t* type) {
  picture_.Reset();
  height_ = 0;
  width_ = 0;

  const HRSRC info = ::FindResourceW(module, MAKEINTRESOURCEW(id), type);
  const HGLOBAL loaded = info ? ::LoadResource(module, info) : nullptr;
  const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
  if (!bytes) return false;
  const DWORD size = ::SizeofResource(module, info);

  const HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, size);
  if (!block) return false;
  void* target = ::GlobalLock(block);
  if (!target) {
    // Unfilled, the block would hand the loader whatever memory it held.
    ::GlobalFree(block);
    return false;
  }
  std::memcpy(target, bytes, size);
  ::GlobalUnlock(block);
  Microsoft::WRL::ComPtr<IStream> stream;
  // The stream frees the block when it is released.
  if (FAILED(::CreateStreamOnHGlobal(block, TRUE, stream.GetAddressOf()))) {
    ::GlobalFree(block);
    return false;
  }
  const HRESULT loadedPicture = ::OleLoadPicture(stream.Get(), static_cast<LONG>(size), FALSE, IID_IPicture,
                                                 reinterpret_cast<void**>(picture_.GetAddressOf()));
  if (loadedPicture == E_NOINTERFACE || !picture_) {
    picture_.Reset();
    return false;
  }
  OLE_YSIZE_HIMETRIC height = 0;
  OLE_XSIZE_HIMETRIC width = 0;
  picture_->get_Height(&height);
  picture_->get_Width(&width);
  height_ = HimetricToPixels(height);
  width_ = HimetricToPixels(width);
  return true;
}

bool CPicture::Render(HDC dc, const RECT& rect) const {
  if (!dc || !picture_) return false;
  OLE_XSIZE_HIMETRIC width = 0;
  OLE_YSIZE_HIMETRIC height = 0;
  picture_->get_Width(&width);
  picture_->get_Height(&height);
  // Source rectangle from the bottom with a negative height: HIMETRIC runs upward.
  const HRESULT drawn = picture_->Render(dc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, 0,
                                         height, width, -height, &rect);
  return SUCCEEDED(drawn);
}

}  // namespace trellan
