#pragma once
// The banner picture: a JPEG held as a resource of type "JPG", loaded through
// the system's OLE picture loader and drawn at a given rectangle. Releases the
// picture object when destroyed.
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>
#include <wrl/client.h>

#include <cstdint>
#include <vector>

namespace trellan {

inline constexpr wchar_t kBannerPictureType[] = L"JPG";

class CPicture {
 public:
  // Loads the banner picture (IDR_BANNER_JPG, type "JPG") from the program's own module.
  [[nodiscard]] bool Load();
  // Loads resource `id` of `type` from `module`. A picture held before is
  // released first; on failure nothing is held and both sizes are 0.
  [[nodiscard]] bool Load(HMODULE module, UINT id, const wchar_t* type);

  // Draws the picture upright, stretched to `rect`. False without a device
  // context or a picture, or when the picture fails to draw.
  [[nodiscard]] bool Render(HDC dc, const RECT& rect) const;

  // Draws the picture's own pixels resampled to the size of `rect` by area
  // averaging, so that a picture made larger than the rectangle stays sharp
  // where the system's stretching would drop or repeat pixels. False without
  // a device context or a picture, or when the picture is not a bitmap.
  [[nodiscard]] bool RenderSmooth(HDC dc, const RECT& rect) const;

  // Size in pixels at 96 pixels per inch; 0 when nothing is loaded. The OLE
  // picture's HIMETRIC size follows the screen's DPI, so these agree with the
  // picture's own pixels only at 96 DPI.
  LONG Height() const { return m_height; }
  LONG Width() const { return m_width; }

  // The decoded picture's own size in pixels, whatever the display's DPI;
  // {0, 0} when nothing is loaded or the picture is not a bitmap.
  SIZE BitmapSize() const;

 private:
  Microsoft::WRL::ComPtr<IPicture> m_picture;
  LONG m_height = 0;
  LONG m_width = 0;
};

// Resamples a top-down 32-bit image of `from` pixels to `to` pixels: each
// target pixel is the average of the source area it covers, weighted by how
// much of each source pixel lies inside it. Every channel, alpha included.
std::vector<uint32_t> ResampleArea(const std::vector<uint32_t>& source, SIZE from, SIZE to);

// HIMETRIC (hundredths of a millimetre) to pixels at 96 pixels per inch, rounded.
inline LONG HimetricToPixels(LONG himetric) { return ::MulDiv(himetric, 96, 2540); }

}  // namespace trellan
