// A sampled row's run-length codes decoded into the sums of the preview
// columns it covers: runs added at once, literal pixels in a loop of their
// own, the current column's sums in registers.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "preview/averaging.h"
#include "preview/plan.h"
#include "preview/run_length_scan.h"

namespace quorrin::preview {

// The channels an opaque colour adds to a row's sums: blue, green, red and
// 1. Every colour run-length codes give is opaque, so its channels need not
// be premultiplied by its alpha of 255 to be added: a preview pixel is then
// round(sum / n) a channel and round(255 x sum / n) for alpha, the same
// pixel as PixelOf<true> makes of the premultiplied sums with their 255 x n
// (that rounding of 255 x a / (255 x n) is the rounding of a / n), from the
// smaller divisor, which 32-bit builds round with one multiply.
inline Channels OpaqueChannels(std::uint32_t blue, std::uint32_t green, std::uint32_t red) {
  return {blue, green, red, 1};
}

// Where the pixels of one source row land in its sums: per preview column
// the channels (OpaqueChannels), weighted by how much of each pixel the column
// covers, in units of 1 / (width x preview width) as RunLengthReducer counts
// them. Kept in a local object while a row is decoded, so that its fields
// stay in registers: this runs once a run, a hundred million times a file,
// and the current column's sums are added up there and stored once.
//
// Its state is 32-bit, which a 32-bit build keeps in single registers: a
// row is at most 2^31 - 1 pixels wide (the plan refuses wider ones) and the
// preview no wider, so the pixel columns, the preview columns and every
// weight added (at most one preview column's span, the width) fit.
// Positions are kept as the pixel the current column's right edge lies in
// (whole_) and how far into it (rest_), never as width x preview width.
class Cursor {
 public:
  Cursor(std::uint64_t width, std::uint64_t outWidth, std::uint64_t* sums)
      : width_(static_cast<std::uint32_t>(width)),
        outWidth_(static_cast<std::uint32_t>(outWidth)),
        stepWhole_(width_ / outWidth_),
        stepRest_(width_ % outWidth_),
        sums_(sums) {
    assert(width < (std::uint64_t{1} << 31) && outWidth > 0 && outWidth <= width);
    Seek(0);
  }

  void Seek(std::uint64_t x) {
    Store();
    if (x >= width_) {
      // Every column past the row's end is alike: nothing more is added.
      x_ = width_;
      whole_ = 0;
      return;
    }
    x_ = static_cast<std::uint32_t>(x);
    const std::uint64_t d = x * outWidth_ / width_;
    const std::uint64_t boundary = (d + 1) * width_;
    d_ = static_cast<std::uint32_t>(d);
    whole_ = static_cast<std::uint32_t>(boundary / outWidth_);
    rest_ = static_cast<std::uint32_t>(boundary % outWidth_);
  }
  std::uint64_t Column() const { return x_; }
  // The preview columns stored to, [First(), End()); call after Store().
  std::uint64_t First() const { return first_; }
  std::uint64_t End() const { return end_; }

  // Adds the current column's sums to the row's.
  void Store() {
    if (!pending_) return;
    std::uint64_t* slot = sums_ + std::size_t{d_} * 4;
#ifdef QUORRIN_SCAN_SSE2
    auto* pair = reinterpret_cast<__m128i*>(slot);
    _mm_storeu_si128(pair, _mm_add_epi64(_mm_loadu_si128(pair), acc01_));
    _mm_storeu_si128(pair + 1, _mm_add_epi64(_mm_loadu_si128(pair + 1), acc23_));
    acc01_ = acc23_ = _mm_setzero_si128();
#else
    for (int i = 0; i < 4; ++i) slot[i] += acc_[i], acc_[i] = 0;
#endif
    if (!touched_) first_ = d_, touched_ = true;
    end_ = d_ + 1;
    pending_ = false;
  }

  // `count` pixels of the channels `c`, cut at the row's end.
  QUORRIN_INLINE void Add(std::uint32_t count, const std::uint64_t* c) {
    std::uint32_t end = x_ + count;
    if (end > whole_) {
      // Past the current column, or past the row's end (whole_ is 0 there).
      if (x_ >= width_) return;
      end = std::min(end, width_);
      if (end > whole_) return Cross(end, c);
    }
    // Inside the current column, as most runs are.
    Accumulate(c, (end - x_) * outWidth_);
    x_ = end;
    if (end == whole_ && rest_ == 0) NextColumn();
  }

  // `count` pixels alternating between `even` and `odd`, as RLE4 runs are:
  // the pixels wholly inside one preview column at once, each colour's
  // share, and a pixel a column boundary cuts on its own.
  QUORRIN_INLINE void AddAlternating(std::uint32_t count, const std::uint64_t* even,
                                     const std::uint64_t* odd) {
    if (x_ + count <= whole_) {
      // Wholly inside the current column, as most short runs are.
      Accumulate(even, (count + 1) / 2 * outWidth_);
      Accumulate(odd, count / 2 * outWidth_);
      x_ += count;
      if (x_ == whole_ && rest_ == 0) NextColumn();
      return;
    }
    if (x_ >= width_) return;
    count = std::min(count, width_ - x_);
    while (count > 0) {
      const std::uint32_t inside = std::min(count, whole_ - x_);
      if (inside == 0) {
        Add(1, even);
        std::swap(even, odd);
        --count;
        continue;
      }
      Accumulate(even, (inside + 1) / 2 * outWidth_);
      Accumulate(odd, inside / 2 * outWidth_);
      x_ += inside;
      count -= inside;
      if (inside % 2) std::swap(even, odd);
      if (x_ == whole_ && rest_ == 0) NextColumn();
    }
  }

 private:
  // The channels `c` (each below 2^32) times `weight` added to the current
  // column's sums: two 64-bit lanes a vector instruction.
  QUORRIN_INLINE void Accumulate(const std::uint64_t* c, std::uint32_t weight) {
#ifdef QUORRIN_SCAN_SSE2
    const __m128i w = _mm_set1_epi32(static_cast<int>(weight));
    acc01_ = _mm_add_epi64(acc01_,
                           _mm_mul_epu32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)), w));
    acc23_ = _mm_add_epi64(
        acc23_, _mm_mul_epu32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 2)), w));
#else
    for (int i = 0; i < 4; ++i) acc_[i] += c[i] * weight;
#endif
    pending_ = true;
  }

  // A run from x_ to pixel `end` that passes the current column's right
  // edge: its share up to each edge, then the rest. `cut` is how much of
  // pixel x_ the columns before have taken; each whole column in between
  // takes the width.
  void Cross(std::uint32_t end, const std::uint64_t* c) {
    Accumulate(c, (whole_ - x_) * outWidth_ + rest_);
    std::uint32_t cut = rest_;
    x_ = whole_;
    NextColumn();
    while (end > whole_) {
      Accumulate(c, width_);
      cut = rest_;
      x_ = whole_;
      NextColumn();
    }
    Accumulate(c, (end - x_) * outWidth_ - cut);
    x_ = end;
    if (end == whole_ && rest_ == 0) NextColumn();
  }

  // Moves on to the next column, keeping whole_ and rest_ without a
  // division.
  void NextColumn() {
    Store();
    ++d_;
    whole_ += stepWhole_;
    rest_ += stepRest_;
    if (rest_ >= outWidth_) rest_ -= outWidth_, ++whole_;
    // Past the last column: every run takes the slow path, which stops it.
    if (d_ == outWidth_) whole_ = 0;
  }

  const std::uint32_t width_, outWidth_;
  const std::uint32_t stepWhole_, stepRest_;  // width_ / outWidth_, and what remains
  std::uint64_t* const sums_;
#ifdef QUORRIN_SCAN_SSE2
  __m128i acc01_ = _mm_setzero_si128(), acc23_ = _mm_setzero_si128();
#else
  std::uint64_t acc_[4] = {};
#endif
  std::uint32_t x_ = 0, d_ = 0;
  // The current column's right edge, (d_ + 1) x width_ in the units above:
  // whole_ x outWidth_ + rest_, rest_ below outWidth_; whole_ is 0 once the
  // row is done, so that the test for a run inside the column fails there.
  std::uint32_t whole_ = 0, rest_ = 0;
  std::uint32_t first_ = 0, end_ = 0;
  bool pending_ = false, touched_ = false;
};

// Decodes one row's codes into its sums: runs at once, literal pixels in a
// loop of their own; no code of a row ends it, the scanner has cut those off.
template <Coding kCoding>
class RowDecoder {
 public:
  explicit RowDecoder(const std::array<Channels, 256>& palette) : palette_(palette) {}

  // Returns the columns touched.
  std::pair<std::uint64_t, std::uint64_t> Decode(const unsigned char* p, const unsigned char* e,
                                                 Cursor cursor) const {
    constexpr std::ptrdiff_t kRun = kCoding == Coding::Rle24 ? 4 : 2;
    while (e - p >= 2) {
      const unsigned first = p[0], second = p[1];
      if (first != 0) {
        if (e - p < kRun) break;
        Run(p, first, cursor);
        p += kRun;
      } else if (second == 2) {
        if (e - p < 4) break;
        cursor.Seek(cursor.Column() + p[2]);
        p += 4;
      } else {
        p = Literal(p + 2, e, second, cursor);
      }
    }
    cursor.Store();
    return {cursor.First(), cursor.End()};
  }

 private:
  QUORRIN_INLINE void Run(const unsigned char* p, unsigned count, Cursor& cursor) const {
    if constexpr (kCoding == Coding::Rle8) {
      cursor.Add(count, palette_[p[1]].data());
    } else if constexpr (kCoding == Coding::Rle4) {
      // Two alike indices make one colour; two colours alike add up the same
      // either way.
      const unsigned high = p[1] >> 4, low = p[1] & 15;
      if (high == low)
        cursor.Add(count, palette_[high].data());
      else
        cursor.AddAlternating(count, palette_[high].data(), palette_[low].data());
    } else {
      const Channels c = OpaqueChannels(p[1], p[2], p[3]);
      cursor.Add(count, c.data());
    }
  }

  // `count` literal pixels from p on, as many as the data holds; returns
  // where the next code starts.
  const unsigned char* Literal(const unsigned char* p, const unsigned char* e, unsigned count,
                               Cursor& cursor) const {
    const auto left = static_cast<std::size_t>(e - p);
    std::size_t bytes;
    if constexpr (kCoding == Coding::Rle8) {
      bytes = count;
      const std::size_t n = std::min<std::size_t>(count, left);
      for (std::size_t i = 0; i < n; ++i) cursor.Add(1, palette_[p[i]].data());
    } else if constexpr (kCoding == Coding::Rle4) {
      bytes = (count + 1) / 2;
      const std::size_t n = std::min<std::size_t>(count, left * 2);
      for (std::size_t i = 0; i < n; ++i)
        cursor.Add(1, palette_[i % 2 ? p[i / 2] & 15 : p[i / 2] >> 4].data());
    } else {
      bytes = std::size_t{count} * 3;
      const std::size_t n = std::min<std::size_t>(count, left / 3);
      for (std::size_t i = 0; i < n; ++i) {
        const unsigned char* q = p + 3 * i;
        const Channels c = OpaqueChannels(q[0], q[1], q[2]);
        cursor.Add(1, c.data());
      }
    }
    const std::size_t skip = bytes + bytes % 2;
    return skip >= left ? e : p + skip;
  }

  const std::array<Channels, 256>& palette_;
};

}  // namespace quorrin::preview
