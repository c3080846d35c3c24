#pragma once
// The banner picture: a JPEG held as a resource of type "JPG", loaded through
// the system's OLE picture loader and drawn at a given rectangle. Releases the
// picture object when destroyed.
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>
#include <wrl/client.h>

namespace trellan {

inline constexpr UINT kBannerPictureId = 133;
inline constexpr wchar_t kBannerPictureType[] = L"JPG";

class CPicture {
 public:
  // Loads resource 133 of type "JPG" from the program's own module.
  [[nodiscard]] bool Load();
  // Loads resource `id` of `type` from `module`. A picture held before is
  // released first; on failure nothing is held and both sizes are 0.
  [[nodiscard]] bool Load(HMODULE module, UINT id, const wchar_t* type);

  // Draws the picture upright, stretched to `rect`. False without a device
  // context or a picture, or when the picture fails to draw.
  [[nodiscard]] bool Render(HDC dc, const RECT& rect) const;

  // Size in pixels at 96 pixels per inch; 0 when nothing is loaded.
  LONG Height() const { return height_; }
  LONG Width() const { return width_; }

 private:
  Microsoft::WRL::ComPtr<IPicture> picture_;
  LONG height_ = 0;
  LONG width_ = 0;
};

// HIMETRIC (hundredths of a millimetre) to pixels at 96 pixels per inch, rounded.
inline LONG HimetricToPixels(LONG himetric) { return ::MulDiv(himetric, 96, 2540); }

}  // namespace trellan
