// A fast, bounded preview of every Windows and OS/2 bitmap: the rows a
// downscaled picture needs are read in file order, and every preview pixel is
// the average of the source pixels behind it. Memory is bounded by the
// preview, never by what a header claims.
//
// The module, in the order the work goes: plan.h turns the headers into the
// picture's geometry and where its pixels lie; pixel_format.h reads palettes
// and bit fields; reduce.h averages uncompressed rows, accumulate.h holding
// its inner loops and averaging.h the weights and the rounding; run_length.h
// decodes run-length codes, run_length_scan.h following them without their
// pixels, read_ahead.h reading them ahead of it and run_length_rows.h
// decoding the sampled rows, run_reducer.h
// reducing rows given as runs (the code-by-code decoding, and pictures too
// wide for per-pixel sums); scheduler.h hands work to the threads in file
// order; checkerboard.h lays alpha over the board; embedded.h sizes a PNG or JPEG stream,
// which is not decoded here: the caller gets the stream's place and the
// bounds to read it within, and hands only that stream to its toolkit's
// reader.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/file_access.h"

namespace quorrin {

// The longer side of the preview every face shows, in pixels.
constexpr std::uint32_t kPreviewSide = 2048;

struct PreviewOptions {
  // The preview's longer side is at most this many pixels.
  std::uint32_t maxSide = kPreviewSide;
  // A preview row that stands for more source rows than this averages this
  // many from its middle, so that only a fraction of the file is averaged
  // (and, once the rows between are more than twice these, read); 0 averages
  // them all. Columns are always averaged whole, edges weighted by
  // how much of them a preview pixel covers.
  std::uint32_t rowsPerPreviewRow = 4;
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

BitmapLayout ReadLayout(const File& file);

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

// Either a finished picture or a stream to hand on.
struct Preview {
  // Opaque: alpha, and pixels that the file does not hold (skipped by
  // run-length codes, or past the end of a short file), are shown over a
  // light grey checkerboard of 8-pixel squares.
  std::optional<PreviewPicture> picture;
  std::optional<EmbeddedStream> embedded;
};

// Raises Error (PictureUnreadable) that says the picture cannot be shown,
// and why.
[[noreturn]] void RefusePicture(const std::string& reason);

// The preview of `file`. Raises Error (PictureUnreadable) with a reason a
// person can read when the file holds nothing that can be shown, and the
// file's own errors when reading it fails.
Preview MakePreview(const File& file, const PreviewOptions& options = {});

// Shows alpha over the checkerboard MakePreview uses; opaque pictures stay.
void FlattenOverCheckerboard(PreviewPicture& picture);

// The preview of `file` when it is one of the common uncompressed layouts
// (headers of 40 to 124 bytes, 1, 4, 8, 16, 24 or 32 bits, standard masks)
// and whole; otherwise nothing. Pixels as read, alpha not flattened. Raises
// Error only when reading the file fails. A narrower question than MakePreview
// asks, for tests and fuzzing: whether a file is one of those layouts.
std::optional<PreviewPicture> DecodePreview(const File& file, const PreviewOptions& options = {});

// Why an embedded PNG or JPEG picture of `width` x `height` pixels cannot be
// shown: it needs more than the `maxBytes` of picture memory a preview may
// take. The decoder's own words, for a face whose reader finds the same.
std::string EmbeddedTooLarge(EmbeddedStream::Format format, std::uint64_t width,
                             std::uint64_t height, std::uint64_t maxBytes);

}  // namespace quorrin
