// The preview picture on Win32: the core's bounded decoder, and the system's
// image decoder (WIC) for a PNG or JPEG stream inside a bitmap only.
#pragma once

#include <cstdint>
#include <string>

#include "window/win32/base_window.h"

namespace quorrin::win32 {

// A device-independent bitmap ready to be stretched into the preview.
class PreviewBitmap {
 public:
  PreviewBitmap(HBITMAP bitmap, int width, int height)
      : bitmap_(bitmap), width_(width), height_(height) {}
  PreviewBitmap(PreviewBitmap&& other) noexcept;
  PreviewBitmap& operator=(PreviewBitmap&& other) noexcept;
  PreviewBitmap(const PreviewBitmap&) = delete;
  PreviewBitmap& operator=(const PreviewBitmap&) = delete;
  ~PreviewBitmap();

  HBITMAP Handle() const { return bitmap_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  HBITMAP bitmap_ = nullptr;
  int width_ = 0, height_ = 0;
};

// The picture at `path` (UTF-8), at most kPreviewSide pixels a side, opaque: alpha
// and missing pixels are shown over the core's checkerboard. Raises Error
// (481) when it cannot be shown.
PreviewBitmap LoadPreviewBitmap(const std::string& path);

// Draws `picture` stretched to fill `box`, with halftone averaging.
void DrawStretched(HDC dc, const RECT& box, const PreviewBitmap& picture);

}  // namespace quorrin::win32
