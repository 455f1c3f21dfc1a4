// The preview module's public types, at its bottom: what a caller asks for
// and gets back, which every stage builds on, and the one refusal all of them
// word alike.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace quorrin {

// The longer side of the preview every face shows, in pixels.
constexpr std::uint32_t kPreviewSide = 2048;

// How many source rows a preview row of a tall picture averages, unless
// told otherwise.
constexpr std::uint32_t kRowsPerPreviewRow = 4;

struct PreviewOptions {
  // The preview's longer side is at most this many pixels.
  std::uint32_t maxSide = kPreviewSide;
  // A preview row that stands for more source rows than this averages this
  // many from its middle, so that only a fraction of the file is averaged
  // (and, once the rows between are more than twice these, read); 0 averages
  // them all. Columns are always averaged whole, edges weighted by
  // how much of them a preview pixel covers.
  std::uint32_t rowsPerPreviewRow = kRowsPerPreviewRow;
  // At most this many threads share the reduction; 0 picks by the machine.
  std::uint32_t threads = 0;
};

// An allocator whose new elements are left as they are, not zeroed. A
// picture's code writes every pixel, and a large preview's rows are written
// by the threads that work them out, so its memory is first touched by them
// side by side: zeroing it first, on one thread, took as long here as
// reading a 100 MB file.
template <typename T>
struct LeftUninitialised : std::allocator<T> {
  using value_type = T;
  LeftUninitialised() = default;
  template <typename U>
  LeftUninitialised(const LeftUninitialised<U>&) noexcept {}
  template <typename U>
  struct rebind {
    using other = LeftUninitialised<U>;
  };
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// A picture's pixels: resize(n) leaves them unset, resize(n, value) and
// assign(n, value) set them.
using PictureBuffer = std::vector<std::uint32_t, LeftUninitialised<std::uint32_t>>;

// Premultiplied 0xAARRGGBB pixels, top row first, `width` pixels a row.
struct PreviewPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool hasAlpha = false;
  PictureBuffer pixels;
};

// The layout facts of a bitmap's headers, as far as they could be read.
struct BitmapLayout {
  std::uint32_t infoHeaderSize = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative: top row first
  std::uint32_t bitCount = 0;
  std::uint32_t compression = 0;
  bool valid = false;  // "BM" and a readable information header
  // Uncompressed pixel data that ends before the header's rows do.
  bool truncated = false;
};

// A PNG or JPEG stream for the toolkit's reader, with the bounds to read it
// within: ask the reader for `outWidth` x `outHeight` (it may decode at a
// reduced size on the way, as JPEG readers can) and allow it at most
// `maxBytes` of picture memory.
struct EmbeddedStream {
  enum class Format { Png, Jpeg };
  Format format = Format::Png;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint32_t width = 0;  // as the stream's own header says
  std::uint32_t height = 0;
  std::uint32_t outWidth = 0;
  std::uint32_t outHeight = 0;
  std::uint64_t maxBytes = 0;
};

// Raises Error (PictureUnreadable) that says the picture cannot be shown,
// and why.
[[noreturn]] void RefusePicture(const std::string& reason);

// Why an embedded PNG or JPEG picture of `width` x `height` pixels cannot be
// shown: it needs more than the `maxBytes` of picture memory a preview may
// take. The decoder's own words, for a face whose reader finds the same.
std::string EmbeddedTooLarge(EmbeddedStream::Format format, std::uint64_t width,
                             std::uint64_t height, std::uint64_t maxBytes);

}  // namespace quorrin
