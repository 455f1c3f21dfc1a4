// Pixel formats: palette indices, bit fields and their widening to 8 bits a
// channel, and the conversion of a piece of a row to 0xAARRGGBB.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorrin::preview {

// Index colours past the palette: opaque black, the same every time.
constexpr std::uint32_t kOutsidePalette = 0xFF000000u;
// Pixels the file does not hold: transparent, shown over the checkerboard.
constexpr std::uint32_t kMissing = 0;

// The opaque 0xFFRRGGBB of three channels, given in the files' order.
constexpr std::uint32_t OpaqueColour(std::uint32_t blue, std::uint32_t green, std::uint32_t red) {
  return 0xFF000000u | red << 16 | green << 8 | blue;
}

// Palette kinds and the standard masks have loops of their own; everything
// else is converted to 0xAARRGGBB a piece of a row at a time.
enum class PixelKind {
  Palette1,
  Palette4,
  Palette8,
  Rgb555,
  Rgb565,
  Bgr24,
  Bgrx32,
  Bgra32,
  Converted
};

constexpr bool IsPalette(PixelKind kind) {
  return kind == PixelKind::Palette1 || kind == PixelKind::Palette4 || kind == PixelKind::Palette8;
}
constexpr bool WithAlpha(PixelKind kind) {
  return kind == PixelKind::Bgra32 || kind == PixelKind::Converted;
}

// One channel of a bit-field pixel: which bits, and how to widen them.
struct Channel {
  std::uint32_t mask = 0;
  unsigned shift = 0;
  unsigned bits = 0;
  bool contiguous = true;
};

Channel ChannelOf(std::uint32_t mask);

// How a picture's pixels are stored: what the conversion below reads (the
// plan holds it with the rest of the picture's facts).
struct PixelFormat {
  PixelKind kind = PixelKind::Bgr24;
  std::uint64_t bitsPerPixel = 0;
  std::array<std::uint32_t, 256> palette{};  // 0xFFRRGGBB, kOutsidePalette past the table
  std::array<Channel, 4> channels{};         // red, green, blue, alpha
};

// The channel's value, widened exactly (rounded) to 0..255; `empty` for a
// mask of zero.
std::uint32_t Extract(const Channel& c, std::uint32_t word, std::uint32_t empty);

// 5- and 6-bit channels widened to 8 bits, rounded.
struct Widen {
  std::array<unsigned char, 32> five{};
  std::array<unsigned char, 64> six{};
  Widen() {
    for (unsigned v = 0; v < 32; ++v) five[v] = static_cast<unsigned char>((v * 255 + 15) / 31);
    for (unsigned v = 0; v < 64; ++v) six[v] = static_cast<unsigned char>((v * 255 + 31) / 63);
  }
};
inline const Widen kWiden;

// Lookup tables built once per picture for the converted formats.
struct Tables {
  std::vector<std::uint32_t> word16;  // 16-bit pixel -> 0xAARRGGBB
  std::vector<unsigned char> linear;  // 64-bit pixels' 0..8192 linear -> sRGB
  // 24- and 32-bit bit fields: each contiguous channel of up to 12 bits,
  // shifted down, widened to 0..255 (empty: Extract works it out).
  std::array<std::vector<unsigned char>, 4> widened;
  // 4-bit palettes: each byte's two pixels' colours, the first in the low
  // half, as they lie in memory one after the other.
  std::vector<std::uint64_t> pairs;
};

// The tables `format` needs when its pixels are converted (or `always`).
Tables MakeTables(const PixelFormat& format, bool always = false);

// 0xAARRGGBB of `count` pixels from pixel `first` of a row held in `bytes`,
// the first `valid` of them present in the file, the rest kMissing.
void ConvertPixels(const PixelFormat& format, const Tables& tables, const unsigned char* bytes,
                   std::uint64_t first, std::size_t count, std::size_t valid, std::uint32_t* out);

}  // namespace quorrin::preview
