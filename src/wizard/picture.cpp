/*
 * Turns an image resource into a drawable picture. Load copies the resource bytes into a global
 * block, wraps the block in a stream and lets the OLE loader decode it, keeping the IPicture and
 * its size at 96 DPI. Render leaves the drawing to the picture itself. RenderSmooth reads the
 * decoded bitmap's own pixels as 32-bit top-down rows, resamples them with ResampleArea and copies
 * the result unscaled.
 */
#include "wizard/picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "res/resource.h"
#include "support/resource_bytes.h"
#include "support/unique_handle.h"

namespace trellan {

bool CPicture::Load() { return Load(::GetModuleHandleW(nullptr), IDR_BANNER_JPG, kBannerPictureType); }

bool CPicture::Load(HMODULE module, UINT id, const wchar_t* type) {
  // Cleared first, so every failure below leaves nothing held and both sizes at 0.
  m_picture.Reset();
  m_height = 0;
  m_width = 0;

  const std::optional<std::string_view> resource = ResourceBytes(module, type, id);
  if (!resource || resource->empty()) return false;
  const void* bytes = resource->data();
  const SIZE_T size = resource->size();

  // CreateStreamOnHGlobal takes a movable global block, so the resource bytes are copied into one.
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
                                                 reinterpret_cast<void**>(m_picture.GetAddressOf()));
  if (loadedPicture == E_NOINTERFACE || !m_picture) {
    m_picture.Reset();
    return false;
  }
  OLE_YSIZE_HIMETRIC height = 0;
  OLE_XSIZE_HIMETRIC width = 0;
  m_picture->get_Height(&height);
  m_picture->get_Width(&width);
  // For example, 2540 HIMETRIC, one inch, becomes 96 pixels.
  m_height = HimetricToPixels(height);
  m_width = HimetricToPixels(width);
  return true;
}

bool CPicture::Render(HDC dc, const RECT& rect) const {
  if (!dc || !m_picture) return false;
  OLE_XSIZE_HIMETRIC width = 0;
  OLE_YSIZE_HIMETRIC height = 0;
  m_picture->get_Width(&width);
  m_picture->get_Height(&height);
  // Source rectangle from the bottom with a negative height: HIMETRIC runs upward.
  const HRESULT drawn = m_picture->Render(dc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, 0,
                                         height, width, -height, &rect);
  return SUCCEEDED(drawn);
}

namespace {

// The decoded bitmap behind an OLE picture, or null for other picture kinds.
HBITMAP PictureBitmap(IPicture& picture) {
  SHORT type = PICTYPE_UNINITIALIZED;
  OLE_HANDLE handle = 0;
  if (FAILED(picture.get_Type(&type)) || type != PICTYPE_BITMAP) return nullptr;
  if (FAILED(picture.get_Handle(&handle))) return nullptr;
  return reinterpret_cast<HBITMAP>(static_cast<UINT_PTR>(handle));
}

BITMAPINFO TopDown32(SIZE size) {
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof(format.bmiHeader);
  format.bmiHeader.biWidth = size.cx;
  format.bmiHeader.biHeight = -size.cy;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  return format;
}

// One target pixel's share of each source pixel along one axis.
struct Span {
  int first = 0;
  std::vector<double> weights;  // of source pixels first, first + 1, ...; they sum to 1
};

std::vector<Span> Spans(LONG from, LONG to) {
  // One span per target pixel; the source is cut into `to` equal pieces of `step` source pixels
  // each.
  std::vector<Span> spans(static_cast<size_t>(to));
  const double step = static_cast<double>(from) / to;
  for (LONG i = 0; i < to; ++i) {
    const double start = i * step;
    // Capped at `from`, so rounding in the last span never reaches past the source.
    const double end = std::min<double>((i + 1) * step, from);
    Span& span = spans[static_cast<size_t>(i)];
    span.first = static_cast<int>(std::floor(start));
    // Each weight is the overlap with source pixel s divided by the span's length. Shrinking 3
    // pixels to 2 gives a step of 1.5: target 0 takes source 0 at 2/3 and source 1 at 1/3, and
    // target 1 takes source 1 at 1/3 and source 2 at 2/3. Enlarging 2 pixels to 4 gives a step of
    // 0.5, and each target takes a single source pixel at weight 1.
    for (int s = span.first; s < from && s < end; ++s)
      span.weights.push_back((std::min<double>(end, s + 1) - std::max<double>(start, s)) / (end - start));
  }
  return spans;
}

}  // namespace

std::vector<uint32_t> ResampleArea(const std::vector<uint32_t>& source, SIZE from, SIZE to) {
  // Non-positive sizes, or a source with fewer than from.cx × from.cy pixels, give an empty
  // result.
  if (from.cx <= 0 || from.cy <= 0 || to.cx <= 0 || to.cy <= 0 ||
      source.size() < static_cast<size_t>(from.cx) * from.cy)
    return {};
  const std::vector<Span> columns = Spans(from.cx, to.cx);
  const std::vector<Span> rows = Spans(from.cy, to.cy);
  // Across first, into channel sums, then down.
  std::vector<double> across(static_cast<size_t>(from.cy) * to.cx * 4);
  for (LONG y = 0; y < from.cy; ++y) {
    for (LONG x = 0; x < to.cx; ++x) {
      const Span& span = columns[static_cast<size_t>(x)];
      double* sum = &across[(static_cast<size_t>(y) * to.cx + x) * 4];
      for (size_t k = 0; k < span.weights.size(); ++k) {
        const uint32_t pixel = source[static_cast<size_t>(y) * from.cx + span.first + k];
        // Channel c is byte c of the pixel, counting from the lowest; all four channels are
        // handled alike.
        for (int c = 0; c < 4; ++c) sum[c] += span.weights[k] * ((pixel >> (8 * c)) & 0xFF);
      }
    }
  }
  std::vector<uint32_t> target(static_cast<size_t>(to.cx) * to.cy);
  for (LONG y = 0; y < to.cy; ++y) {
    const Span& span = rows[static_cast<size_t>(y)];
    for (LONG x = 0; x < to.cx; ++x) {
      double sum[4] = {};
      for (size_t k = 0; k < span.weights.size(); ++k) {
        const double* row = &across[((span.first + k) * to.cx + x) * 4];
        for (int c = 0; c < 4; ++c) sum[c] += span.weights[k] * row[c];
      }
      uint32_t pixel = 0;
      // Each sum is rounded to the nearest integer and kept within 0 to 255 before it is packed
      // back into byte c.
      for (int c = 0; c < 4; ++c)
        pixel |= static_cast<uint32_t>(std::clamp(std::lround(sum[c]), 0L, 255L)) << (8 * c);
      target[static_cast<size_t>(y) * to.cx + x] = pixel;
    }
  }
  return target;
}

SIZE CPicture::BitmapSize() const {
  const HBITMAP bitmap = m_picture ? PictureBitmap(*m_picture.Get()) : nullptr;
  BITMAP info{};
  if (!bitmap || !::GetObjectW(bitmap, sizeof(info), &info)) return SIZE{0, 0};
  // abs keeps the height positive whatever the sign of the reported value.
  return SIZE{info.bmWidth, std::abs(info.bmHeight)};
}

bool CPicture::RenderSmooth(HDC dc, const RECT& rect) const {
  if (!dc || !m_picture) return false;
  const HBITMAP bitmap = PictureBitmap(*m_picture.Get());
  const SIZE from = BitmapSize();
  const SIZE to{rect.right - rect.left, rect.bottom - rect.top};
  if (!bitmap || from.cx <= 0 || from.cy <= 0 || to.cx <= 0 || to.cy <= 0) return false;

  // Top-down 32-bit rows match ResampleArea's layout, with row 0 at the top, whatever the bitmap's
  // own format.
  BITMAPINFO sourceFormat = TopDown32(from);
  std::vector<uint32_t> source(static_cast<size_t>(from.cx) * from.cy);
  const int read = ::GetDIBits(UniqueWindowDc(nullptr).get(), bitmap, 0, static_cast<UINT>(from.cy), source.data(),
                               &sourceFormat, DIB_RGB_COLORS);
  // Anything short of every row would leave the buffer partly filled, so nothing is drawn.
  if (read != from.cy) return false;

  const std::vector<uint32_t> target = ResampleArea(source, from, to);
  BITMAPINFO targetFormat = TopDown32(to);
  // The pixels are already at the target size, so the copy is one to one; success means every row
  // was drawn.
  return ::StretchDIBits(dc, rect.left, rect.top, to.cx, to.cy, 0, 0, to.cx, to.cy, target.data(), &targetFormat,
                         DIB_RGB_COLORS, SRCCOPY) == to.cy;
}

}  // namespace trellan
