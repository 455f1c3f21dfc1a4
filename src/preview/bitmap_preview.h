// A fast, bounded preview of the common uncompressed bitmaps: it reads only
// the rows a downscaled picture needs, with positioned reads, and averages the
// source pixels behind every preview pixel. Anything it does not know
// (compressed data, unusual bit fields, OS/2 headers, damaged files) it hands
// back as "not handled" without allocating for what the header claims, so
// the caller can try a general image reader within a bound of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/file_access.h"

namespace quorrin {

struct PreviewOptions {
  // The preview's longer side is at most this many pixels.
  std::uint32_t maxSide = 2048;
  // A preview row that stands for more source rows than this averages this
  // many from its middle, so that only a fraction of the file is read; 0
  // averages them all. Columns are always averaged whole, edges weighted by
  // how much of them a preview pixel covers.
  std::uint32_t rowsPerPreviewRow = 4;
};

// Premultiplied 0xAARRGGBB pixels, top row first, `width` pixels a row.
struct PreviewPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool hasAlpha = false;
  std::vector<std::uint32_t> pixels;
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

// The preview of `file`, or nothing when the file is not one of the common
// uncompressed layouts or holds less pixel data than its header declares.
// Raises Error only when reading the file fails.
std::optional<PreviewPicture> DecodePreview(const File& file, const PreviewOptions& options = {});

// The most memory, in bytes, that decoding the whole picture of a file of
// `fileSize` bytes laid out as `layout` can honestly need, four bytes a pixel
// and never more than `cap`: as many pixels as its data can encode at the
// densest its format allows. Only run-length data, whose codes can skip any
// number of pixels, is bounded by the header's width and height instead.
std::uint64_t DecodeMemoryBound(std::uint64_t fileSize, const BitmapLayout& layout,
                                std::uint64_t cap);

}  // namespace quorrin
