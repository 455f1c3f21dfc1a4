// Writes Windows bitmaps of any header variant, depth and orientation, for
// the tests, the fuzzers' seeds and the benchmark, which all make their own
// files. Header-only and standard library only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace quorrin::testing {

struct BitmapShape {
  std::uint32_t infoHeaderSize = 40;  // 12 writes the OS/2 core header
  std::int32_t width = 1;
  std::int32_t height = 1;  // negative: top row first in the file
  std::uint16_t bitCount = 24;
  std::uint32_t compression = 0;
  std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha
  std::vector<std::uint32_t> palette;    // 0x00RRGGBB
  std::uint32_t coloursUsed = 0;         // 0 writes the palette's size when it is short
  std::int32_t xPelsPerMeter = 2835;
  std::int32_t yPelsPerMeter = 2835;
  std::uint16_t planes = 1;
};

// A shape of the given layout; indexed depths get a full palette of
// `colour(index)`.
inline BitmapShape MakeShape(std::uint32_t header, std::uint16_t bits, std::int32_t width,
                             std::int32_t height, std::uint32_t compression = 0,
                             std::array<std::uint32_t, 4> masks = {},
                             const std::function<std::uint32_t(std::uint32_t)>& colour = {}) {
  BitmapShape shape;
  shape.infoHeaderSize = header;
  shape.bitCount = bits;
  shape.width = width;
  shape.height = height;
  shape.compression = compression;
  shape.masks = masks;
  if (bits <= 8 && colour)
    for (std::uint32_t i = 0; i < (1u << bits); ++i) shape.palette.push_back(colour(i) & 0xFFFFFF);
  return shape;
}

// The stored value of the pixel at column x of row y (row 0 at the top): a
// palette index, a 16- or 32-bit word, 0xRRGGBB for 24 bits, or 0xAARRGGBB
// for 64 bits.
using PixelValue = std::function<std::uint32_t(std::uint32_t x, std::uint32_t y)>;

inline void PutLittleEndian(std::vector<unsigned char>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

inline std::uint64_t RowStride(const BitmapShape& shape) {
  const std::uint64_t width = shape.width < 0 ? 0 : static_cast<std::uint64_t>(shape.width);
  return (width * shape.bitCount + 31) / 32 * 4;
}

inline std::uint64_t AbsHeight(const BitmapShape& shape) {
  return shape.height < 0 ? std::uint64_t{0} - static_cast<std::int64_t>(shape.height)
                          : static_cast<std::uint64_t>(shape.height);
}

inline bool IsWindowsHeader(std::uint32_t size) {
  return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

inline bool MasksFollowHeader(const BitmapShape& shape) {
  return shape.infoHeaderSize == 40 && (shape.compression == 3 || shape.compression == 6);
}

// Bit fields write red, green and blue; alpha bit fields (6) alpha too.
inline std::size_t MaskCount(const BitmapShape& shape) {
  return shape.compression == 6 ? 4 : 3;
}

// File header, information header, bit fields and palette; the pixel data
// starts right after them.
inline std::vector<unsigned char> BitmapHeaders(const BitmapShape& shape,
                                                std::uint64_t pixelBytes) {
  const std::uint32_t entry = shape.infoHeaderSize == 12 ? 3 : 4;
  const std::uint64_t headers = 14 + shape.infoHeaderSize +
                                (MasksFollowHeader(shape) ? 4 * MaskCount(shape) : 0) +
                                shape.palette.size() * entry;
  std::vector<unsigned char> out;
  out.push_back('B');
  out.push_back('M');
  PutLittleEndian(out, headers + pixelBytes, 4);
  PutLittleEndian(out, 0, 4);
  PutLittleEndian(out, headers, 4);
  if (shape.infoHeaderSize == 12) {
    PutLittleEndian(out, 12, 4);
    PutLittleEndian(out, static_cast<std::uint16_t>(shape.width), 2);
    PutLittleEndian(out, static_cast<std::uint16_t>(shape.height), 2);
    PutLittleEndian(out, shape.planes, 2);
    PutLittleEndian(out, shape.bitCount, 2);
  } else {
    // The Windows fields; OS/2 2.x headers (16 to 64 bytes, other than 40,
    // 52 and 56) share the first 40 and keep as many as they are long, zeros
    // after them.
    std::vector<unsigned char> info;
    PutLittleEndian(info, shape.infoHeaderSize, 4);
    PutLittleEndian(info, static_cast<std::uint32_t>(shape.width), 4);
    PutLittleEndian(info, static_cast<std::uint32_t>(shape.height), 4);
    PutLittleEndian(info, shape.planes, 2);
    PutLittleEndian(info, shape.bitCount, 2);
    PutLittleEndian(info, shape.compression, 4);
    PutLittleEndian(info, pixelBytes, 4);
    PutLittleEndian(info, static_cast<std::uint32_t>(shape.xPelsPerMeter), 4);
    PutLittleEndian(info, static_cast<std::uint32_t>(shape.yPelsPerMeter), 4);
    std::uint32_t used = shape.coloursUsed;
    if (used == 0 && shape.bitCount <= 8 &&
        shape.palette.size() < (std::size_t{1} << shape.bitCount))
      used = static_cast<std::uint32_t>(shape.palette.size());
    PutLittleEndian(info, used, 4);
    PutLittleEndian(info, 0, 4);
    // The successors' extra fields: masks, then colour space data, all zero
    // apart from the masks.
    const bool windows = IsWindowsHeader(shape.infoHeaderSize);
    for (std::uint32_t i = 40; i < shape.infoHeaderSize; i += 4) {
      const std::uint32_t field = (i - 40) / 4;
      PutLittleEndian(info, windows && field < 4 ? shape.masks[field] : 0, 4);
    }
    info.resize(shape.infoHeaderSize);
    out.insert(out.end(), info.begin(), info.end());
    if (MasksFollowHeader(shape))
      for (std::size_t i = 0; i < MaskCount(shape); ++i) PutLittleEndian(out, shape.masks[i], 4);
  }
  for (std::uint32_t colour : shape.palette) PutLittleEndian(out, colour, entry);
  return out;
}

// The stored bytes of picture row y (0 at the top), padded to the stride.
inline void EncodeRow(const BitmapShape& shape, std::uint32_t y, const PixelValue& value,
                      std::vector<unsigned char>& row) {
  row.assign(RowStride(shape), 0);
  const auto width = static_cast<std::uint32_t>(shape.width < 0 ? 0 : shape.width);
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint32_t v = value(x, y);
    const std::uint64_t bit = std::uint64_t{x} * shape.bitCount;
    switch (shape.bitCount) {
      case 1:
      case 2:
      case 4:
        row[bit / 8] |= static_cast<unsigned char>((v & ((1u << shape.bitCount) - 1))
                                                   << (8 - shape.bitCount - bit % 8));
        break;
      case 64:
        // 0xAARRGGBB, each byte stored as linear light in 2.13 fixed point.
        for (unsigned i = 0; i < 4; ++i) {
          const std::uint32_t linear = ((v >> (8 * i) & 0xFF) * 8192 + 127) / 255;
          row[bit / 8 + 2 * i] = static_cast<unsigned char>(linear);
          row[bit / 8 + 2 * i + 1] = static_cast<unsigned char>(linear >> 8);
        }
        break;
      default:
        for (unsigned i = 0; i < shape.bitCount / 8u; ++i)
          row[bit / 8 + i] = static_cast<unsigned char>(v >> (8 * i));
    }
  }
}

// A whole uncompressed bitmap file in memory.
inline std::vector<unsigned char> EncodeBitmap(const BitmapShape& shape, const PixelValue& value) {
  const std::uint64_t height = AbsHeight(shape);
  std::vector<unsigned char> file = BitmapHeaders(shape, RowStride(shape) * height);
  std::vector<unsigned char> row;
  for (std::uint64_t i = 0; i < height; ++i) {
    const auto y = static_cast<std::uint32_t>(shape.height < 0 ? i : height - 1 - i);
    EncodeRow(shape, y, value, row);
    file.insert(file.end(), row.begin(), row.end());
  }
  return file;
}

// A run-length encoded bitmap (8 bits with compression 1, 4 bits with 2, 24
// bits with 4 as OS/2 has it), bottom row first as the format requires
// (top row first for a negative height); runs of one value, or with
// `literal` absolute groups of up to 255 pixels (at least 3, as codes 0 to 2
// are taken), each row closed by an end-of-line code and the picture by an
// end-of-bitmap code.
inline std::vector<unsigned char> RunLengthData(const BitmapShape& shape, const PixelValue& value,
                                                bool literal = false) {
  std::vector<unsigned char> data;
  const auto width = static_cast<std::uint32_t>(shape.width);
  const auto height = static_cast<std::uint32_t>(AbsHeight(shape));
  const unsigned bits = shape.bitCount;
  const std::uint32_t mask = bits == 4 ? 0xF : bits == 8 ? 0xFF : 0xFFFFFF;
  const auto putColour = [&](std::uint32_t v) {
    if (bits == 24)
      PutLittleEndian(data, v, 3);
    else
      data.push_back(static_cast<unsigned char>(bits == 4 ? v << 4 | v : v));
  };
  for (std::uint32_t i = 0; i < height; ++i) {
    const std::uint32_t y = shape.height < 0 ? i : height - 1 - i;
    for (std::uint32_t x = 0; x < width;) {
      const std::uint32_t left = width - x;
      if (literal && left >= 3) {
        const std::uint32_t n = left < 255 ? left : 255;
        data.push_back(0);
        data.push_back(static_cast<unsigned char>(n));
        std::size_t bytes = 0;
        for (std::uint32_t j = 0; j < n; ++j) {
          const std::uint32_t v = value(x + j, y) & mask;
          if (bits == 4) {
            if (j % 2 == 0)
              data.push_back(static_cast<unsigned char>(v << 4)), ++bytes;
            else
              data.back() = static_cast<unsigned char>(data.back() | v);
          } else {
            putColour(v);
            bytes += bits / 8;
          }
        }
        if (bytes % 2) data.push_back(0);
        x += n;
        continue;
      }
      const std::uint32_t v = value(x, y) & mask;
      std::uint32_t run = 1;
      while (x + run < width && run < 255 && (value(x + run, y) & mask) == v) ++run;
      data.push_back(static_cast<unsigned char>(run));
      putColour(v);
      x += run;
    }
    data.push_back(0);
    data.push_back(0);
  }
  data.push_back(0);
  data.push_back(1);
  return data;
}

// A whole file: the headers and the given codes.
inline std::vector<unsigned char> WithPixelData(const BitmapShape& shape,
                                                const std::vector<unsigned char>& data) {
  std::vector<unsigned char> file = BitmapHeaders(shape, data.size());
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

inline std::vector<unsigned char> EncodeRunLengthBitmap(const BitmapShape& shape,
                                                        const PixelValue& value,
                                                        bool literal = false) {
  return WithPixelData(shape, RunLengthData(shape, value, literal));
}

}  // namespace quorrin::testing
