// The arithmetic of area averages: which source pixels and rows stand behind
// a preview pixel, with what weights, and the exact rounding of their sums.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>

// Called a dozen million times per preview, where a call costs more than
// the work.
#if defined(__GNUC__)
#define QUORRIN_INLINE inline __attribute__((always_inline))
#else
#define QUORRIN_INLINE inline
#endif

namespace quorrin::preview {

// The source pixels behind one preview pixel along one axis, with their
// weights: measured in units of 1 / (source size x preview size), source
// pixel x covers [x * out, (x + 1) * out) and preview pixel d covers
// [d * in, (d + 1) * in), so the weights of one preview pixel add up to `in`
// and those strictly inside it weigh `out` each.
struct Span {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  std::uint64_t firstWeight = 0;
  std::uint64_t lastWeight = 0;
};

inline Span SpanOf(std::uint64_t d, std::uint64_t in, std::uint64_t out) {
  const std::uint64_t lo = d * in, hi = (d + 1) * in;
  Span span;
  span.first = lo / out;
  span.last = (hi - 1) / out;
  span.firstWeight = span.first == span.last ? hi - lo : (span.first + 1) * out - lo;
  span.lastWeight = span.first == span.last ? hi - lo : hi - span.last * out;
  return span;
}

// The source rows behind preview row dy: a band of at most `k` rows is
// averaged whole, edges weighted by how much of them it covers; a taller one
// by its central k rows, each weighing 1, which keeps the reads to a
// fraction of the file.
struct Band {
  Span rows;
  std::uint64_t total = 0;  // the row weights' sum
  bool weighted = true;
  std::uint64_t Weight(std::uint64_t y, std::uint64_t outHeight) const {
    if (!weighted) return 1;
    if (y == rows.first) return rows.firstWeight;
    if (y == rows.last) return rows.lastWeight;
    return outHeight;
  }
};

inline Band BandOf(std::uint64_t dy, std::uint64_t h, std::uint64_t outHeight, std::uint64_t k) {
  Band band;
  band.rows = SpanOf(dy, h, outHeight);
  band.total = h;
  if (k != 0 && h > k * outHeight) {
    band.rows.first = ((2 * dy + 1) * h - k * outHeight) / (2 * outHeight);
    band.rows.last = band.rows.first + k - 1;
    band.total = k;
    band.weighted = false;
  }
  return band;
}

// The upper 64 bits of a x b.
QUORRIN_INLINE std::uint64_t MulHigh(std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__)
  __extension__ typedef unsigned __int128 Wide;
  return static_cast<std::uint64_t>((Wide{a} * b) >> 64);
#else
  const std::uint64_t aLow = a & 0xFFFFFFFFu, aHigh = a >> 32;
  const std::uint64_t bLow = b & 0xFFFFFFFFu, bHigh = b >> 32;
  const std::uint64_t low = aLow * bLow, cross1 = aLow * bHigh, cross2 = aHigh * bLow;
  const std::uint64_t middle = (low >> 32) + (cross1 & 0xFFFFFFFFu) + (cross2 & 0xFFFFFFFFu);
  return aHigh * bHigh + (cross1 >> 32) + (cross2 >> 32) + (middle >> 32);
#endif
}

// Rounds sum / divisor to the nearest whole number for quotients up to 255
// (every sum at most 255 x divisor), a dozen million times per preview,
// where a 64-bit division each time would cost more than the reading. Exact
// shortcuts, each chosen once per divisor:
// - for divisors of 2 to 22 bits (b bits), a 32 x 32-bit multiply by
//   m = ceil(2^k / divisor), k = max(32, 2b + 8), the product's upper half
//   shifted by k - 32: m is below 2^32 for those b, the rounded sum below
//   256 x divisor < 2^30, and the excess, below 256 x divisor / 2^k <=
//   1 / divisor, never reaches the next whole number; one multiply in a
//   32-bit build, where a 64-bit one takes three;
// - in a build without 128-bit products, for divisors of 23 to 39 bits, the
//   same multiply, with the rounded sum and the divisor both shifted right
//   until the divisor has 22 bits, gives the quotient or one either side of
//   it (the two cuts move it by less than 2^-21 down and 2^-12 up, below
//   256); the remainder of that guess, one 64-bit multiply by a number below
//   257, says which;
// - below 2^20 (here the divisor 1 only), multiplying by
//   ceil(2^48 / divisor) and shifting: the excess, at most 256 x divisor /
//   2^48, stays below the 1 / divisor that separates a quotient from the next
//   whole number;
// - below 2^40, multiplying by m = ceil(2^k / divisor), k = max(64, 2b + 9),
//   and taking the product's upper half shifted by k - 64: exact for every
//   sum below 2^(b + 9), which covers 256 x divisor, since m x divisor - 2^k
//   < divisor <= 2^(k - b - 9).
class Divider {
 public:
  explicit Divider(std::uint64_t divisor)
      : divisor_(divisor),
        magic_(divisor < (std::uint64_t{1} << 20)
                   ? ((std::uint64_t{1} << 48) + divisor - 1) / divisor
                   : 0) {
    unsigned bits = 0;
    while ((divisor >> bits) != 0) ++bits;
    if (divisor >= 2 && bits <= kNarrowBits) {
      Narrow(divisor, bits);
      return;
    }
#if !defined(__SIZEOF_INT128__)
    if (bits > kNarrowBits && bits < 40) {
      cut_ = bits - kNarrowBits;
      Narrow(divisor >> cut_, kNarrowBits);
      return;
    }
#endif
    if (magic_ != 0 || divisor >= (std::uint64_t{1} << 40)) return;
    const unsigned k = std::max(64u, 2 * bits + 9);
    shift_ = k - 64;
    // floor((2^k - 1) / divisor) by long division; the quotient fits in 64
    // bits, and the remainder stays below the divisor.
    std::uint64_t quotient = 0, remainder = 0;
    for (unsigned i = 0; i < k; ++i) {
      remainder = remainder << 1 | 1;
      quotient <<= 1;
      if (remainder >= divisor) remainder -= divisor, quotient |= 1;
    }
    wide_ = quotient + 1;
  }
  QUORRIN_INLINE std::uint32_t Round(std::uint64_t sum) const {
    assert(sum / 255 <= divisor_);
    if (narrow_ != 0 && cut_ == 0) {
      const std::uint32_t half = static_cast<std::uint32_t>(sum) + narrowHalf_;
      return static_cast<std::uint32_t>(std::uint64_t{half} * narrow_ >> 32) >> shift_;
    }
    const std::uint64_t half = sum + divisor_ / 2;
    if (narrow_ != 0) {
      // Within one of the quotient; the remainder says which way. The cut,
      // 1 to 17 bits, from the two halves: a 64-bit shift by a variable
      // takes a 32-bit build a test and a select besides.
      const auto low = static_cast<std::uint32_t>(half);
      const auto high = static_cast<std::uint32_t>(half >> 32);
      const std::uint32_t top = low >> cut_ | high << (32 - cut_);
      const std::uint32_t q =
          static_cast<std::uint32_t>(std::uint64_t{top} * narrow_ >> 32) >> shift_;
      const auto r = static_cast<std::int64_t>(half - std::uint64_t{q} * divisor_);
      return q + (r >= static_cast<std::int64_t>(divisor_)) - (r < 0);
    }
    if (magic_ != 0) return static_cast<std::uint32_t>((half * magic_) >> 48);
    if (wide_ != 0) return static_cast<std::uint32_t>(MulHigh(half, wide_) >> shift_);
    return static_cast<std::uint32_t>(half / divisor_);
  }

 private:
  static constexpr unsigned kNarrowBits = 22;

  // The 32 x 32-bit multiplier of a divisor of 2 to kNarrowBits bits.
  void Narrow(std::uint64_t divisor, unsigned bits) {
    const unsigned k = std::max(32u, 2 * bits + 8);
    narrow_ = static_cast<std::uint32_t>(((std::uint64_t{1} << k) + divisor - 1) / divisor);
    narrowHalf_ = static_cast<std::uint32_t>(divisor / 2);
    shift_ = k - 32;
  }

 private:
  std::uint64_t divisor_;
  std::uint64_t magic_;
  std::uint64_t wide_ = 0;
  std::uint32_t narrow_ = 0, narrowHalf_ = 0;
  unsigned cut_ = 0;  // the divisor's bits past kNarrowBits, where a 32-bit build estimates
  unsigned shift_ = 0;
};

// The premultiplied pixel of channel sums `s` (blue, green, red, alpha or
// unused) whose weights add up to n.
template <bool Alpha>
QUORRIN_INLINE std::uint32_t PixelOf(const std::uint64_t* s, const Divider& total,
                                     const Divider& colour) {
  std::uint32_t r, g, b, alpha = 255;
  if constexpr (Alpha) {
    b = colour.Round(s[0]), g = colour.Round(s[1]), r = colour.Round(s[2]);
    alpha = total.Round(s[3]);
  } else {
    b = total.Round(s[0]), g = total.Round(s[1]), r = total.Round(s[2]);
  }
  return alpha << 24 | r << 16 | g << 8 | b;
}

// The channels a colour adds to sums that PixelOf<true> reads: blue, green
// and red premultiplied by alpha, and alpha.
using Channels = std::array<std::uint64_t, 4>;

inline Channels ChannelsOf(std::uint32_t colour) {
  const std::uint64_t a = colour >> 24;
  return {(colour & 0xFF) * a, (colour >> 8 & 0xFF) * a, (colour >> 16 & 0xFF) * a, a};
}

}  // namespace quorrin::preview
