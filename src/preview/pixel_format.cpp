#include "preview/pixel_format.h"

#include <algorithm>
#include <cmath>

#include "preview/bytes.h"

namespace quorrin::preview {

Channel ChannelOf(std::uint32_t mask) {
  Channel c;
  c.mask = mask;
  // Returning with bits at 0 marks the channel as absent for Extract; the shift search below would
  // find no set bit to stop at.
  if (mask == 0) return c;
  while (((mask >> c.shift) & 1) == 0) ++c.shift;
  for (std::uint32_t m = mask; m != 0; m &= m - 1) ++c.bits;
  // A full 32-bit mask is compared with ~0u because shifting by 32 is undefined. Mask 0x7E0 gives
  // shift 5, 6 bits and 0x3F on both sides.
  c.contiguous = (mask >> c.shift) == (c.bits == 32 ? ~0u : (1u << c.bits) - 1);
  return c;
}

std::uint32_t Extract(const Channel& c, std::uint32_t word, std::uint32_t empty) {
  if (c.bits == 0) return empty;
  std::uint64_t v;
  if (c.contiguous) {
    v = (word & c.mask) >> c.shift;
  } else {
    // The mask's bits gathered, lowest first.
    v = 0;
    unsigned out = 0;
    // m & (~m + 1) isolates the lowest bit left in the mask. With mask 1010 and word 1000 in
    // binary, the second bit gathered is set, so v is 2.
    for (std::uint32_t m = c.mask; m != 0; m &= m - 1, ++out)
      if (word & (m & (~m + 1))) v |= std::uint64_t{1} << out;
  }
  if (c.bits == 8) return static_cast<std::uint32_t>(v);
  const std::uint64_t max = (std::uint64_t{1} << c.bits) - 1;
  // Adding half of max rounds to nearest: 16 in a 5-bit field gives (4080 + 15) / 31 = 132.
  return static_cast<std::uint32_t>((v * 255 + max / 2) / max);
}

Tables MakeTables(const PixelFormat& format, bool always) {
  Tables tables;
  const bool standard16 = format.kind == PixelKind::Rgb555 || format.kind == PixelKind::Rgb565;
  if (format.kind == PixelKind::Palette4) {
    tables.pairs.resize(256);
    for (std::uint32_t b = 0; b < 256; ++b)
      tables.pairs[b] = format.palette[b >> 4] | std::uint64_t{format.palette[b & 15]} << 32;
  }
  if (format.kind != PixelKind::Converted && !standard16 && !always) return tables;
  if (standard16) {
    // 16-bit pixels of the standard masks, from the widening tables.
    tables.word16.resize(65536);
    const bool is565 = format.kind == PixelKind::Rgb565;
    for (std::uint32_t v = 0; v < 65536; ++v) {
      const std::uint32_t g = is565 ? kWiden.six[v >> 5 & 63] : kWiden.five[v >> 5 & 31];
      tables.word16[v] =
          OpaqueColour(kWiden.five[v & 31], g, kWiden.five[v >> (is565 ? 11 : 10) & 31]);
    }
  } else if (format.bitsPerPixel == 16) {
    tables.word16.resize(65536);
    for (std::uint32_t v = 0; v < 65536; ++v)
      tables.word16[v] = Extract(format.channels[3], v, 255) << 24 |
                         Extract(format.channels[0], v, 0) << 16 |
                         Extract(format.channels[1], v, 0) << 8 | Extract(format.channels[2], v, 0);
  } else if (format.bitsPerPixel == 24 || format.bitsPerPixel == 32) {
    for (std::size_t c = 0; c < 4; ++c) {
      const Channel& channel = format.channels[c];
      if (channel.bits == 0 || !channel.contiguous || channel.bits > 12) continue;
      tables.widened[c].resize(std::size_t{1} << channel.bits);
      for (std::uint32_t v = 0; v < tables.widened[c].size(); ++v)
        tables.widened[c][v] = static_cast<unsigned char>(Extract(channel, v << channel.shift, 0));
    }
  } else if (format.bitsPerPixel == 64) {
    // 64-bit pixels hold linear light in 2.13 fixed point (8192 is 1.0):
    // encoded for the screen with the sRGB curve, alpha as it is.
    tables.linear.resize(8193);
    for (std::size_t i = 0; i <= 8192; ++i) {
      const double l = static_cast<double>(i) / 8192.0;
      const double s = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
      tables.linear[i] = static_cast<unsigned char>(s * 255.0 + 0.5);
    }
  }
  return tables;
}

void ConvertPixels(const PixelFormat& format, const Tables& tables, const unsigned char* bytes,
                   std::uint64_t first, std::size_t count, std::size_t valid, std::uint32_t* out) {
  const std::uint64_t bits = format.bitsPerPixel;
  valid = std::min(valid, count);
  if (bits <= 8) {
    const unsigned b = static_cast<unsigned>(bits);
    std::uint64_t bit = first * b % 8;
    for (std::size_t i = 0; i < valid; ++i, bit += b) {
      const unsigned shift = 8 - b - static_cast<unsigned>(bit % 8);
      out[i] = format.palette[(bytes[bit / 8] >> shift) & ((1u << b) - 1)];
    }
  } else if (bits == 16) {
    for (std::size_t i = 0; i < valid; ++i) out[i] = tables.word16[U16(bytes + 2 * i)];
  } else if (bits == 64) {
    const auto channel = [&](const unsigned char* p) {
      // Negative values are below black, values past 1.0 beyond white.
      const auto v = static_cast<std::int16_t>(U16(p));
      return std::uint32_t{tables.linear[static_cast<std::size_t>(std::clamp<int>(v, 0, 8192))]};
    };
    for (std::size_t i = 0; i < valid; ++i) {
      const unsigned char* p = bytes + 8 * i;
      const auto a = static_cast<std::int16_t>(U16(p + 6));
      const std::uint32_t alpha =
          static_cast<std::uint32_t>(std::clamp<int>(a, 0, 8192) * 255 + 4096) / 8192;
      out[i] = alpha << 24 | channel(p + 4) << 16 | channel(p + 2) << 8 | channel(p);
    }
  } else if (format.kind == PixelKind::Bgr24 || format.kind == PixelKind::Bgrx32 ||
             format.kind == PixelKind::Bgra32) {
    const std::size_t size = static_cast<std::size_t>(bits / 8);
    const std::uint32_t alpha = format.kind == PixelKind::Bgra32 ? 0 : 0xFF000000u;
    for (std::size_t i = 0; i < valid; ++i) {
      const unsigned char* p = bytes + size * i;
      const std::uint32_t a = size == 4 ? std::uint32_t{p[3]} << 24 : 0;
      out[i] = (alpha | a) | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
    }
  } else {
    const std::size_t size = static_cast<std::size_t>(bits / 8);
    // A channel through its table where it has one: a lookup, not a division.
    const auto channel = [&](std::size_t c, std::uint32_t word, std::uint32_t empty) {
      const Channel& f = format.channels[c];
      const std::vector<unsigned char>& widened = tables.widened[c];
      return widened.empty() ? Extract(f, word, empty)
                             : std::uint32_t{widened[(word & f.mask) >> f.shift]};
    };
    const std::array<std::vector<unsigned char>, 4>& w = tables.widened;
    const std::array<Channel, 4>& f = format.channels;
    if (size == 4 && f[3].bits == 0 && !w[0].empty() && !w[1].empty() && !w[2].empty()) {
      // The common case, opaque with three tables, in a loop of its own; the
      // masks, shifts and tables held in locals, which the stores to `out`
      // cannot change (read from `format`, they were loaded again each pixel).
      const std::uint32_t rMask = f[0].mask, gMask = f[1].mask, bMask = f[2].mask;
      const unsigned rShift = f[0].shift, gShift = f[1].shift, bShift = f[2].shift;
      const unsigned char *r = w[0].data(), *g = w[1].data(), *b = w[2].data();
      for (std::size_t i = 0; i < valid; ++i) {
        const std::uint32_t word = U32(bytes + 4 * i);
        out[i] = OpaqueColour(b[(word & bMask) >> bShift], g[(word & gMask) >> gShift],
                              r[(word & rMask) >> rShift]);
      }
      std::fill(out + valid, out + count, kMissing);
      return;
    }
    for (std::size_t i = 0; i < valid; ++i) {
      const unsigned char* p = bytes + size * i;
      const std::uint32_t word =
          size == 3 ? (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16)
                    : U32(p);
      out[i] = channel(3, word, 255) << 24 | channel(0, word, 0) << 16 | channel(1, word, 0) << 8 |
               channel(2, word, 0);
    }
  }
  std::fill(out + valid, out + count, kMissing);
}

}  // namespace quorrin::preview
