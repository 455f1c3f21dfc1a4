// The reduction's innermost loops: one row's pixels added to per-pixel sums,
// for each pixel kind, in loops the compiler vectorises.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "preview/averaging.h"
#include "preview/bytes.h"
#include "preview/pixel_format.h"
#include "preview/plan.h"

namespace quorrin::preview {

// Accumulator slots per source pixel, blue first: 32-bit and converted pixels
// keep four (the fourth is ignored unless it is alpha), 1-bit pixels one (how
// much of the second colour), the others are widened to blue, green and red.
template <PixelKind Kind>
constexpr std::size_t kSlots = Kind == PixelKind::Bgrx32 || WithAlpha(Kind) ? 4
                               : Kind == PixelKind::Palette1                ? 1
                                                                            : 3;

// 4- and 8-bit palette pixels and 16-bit ones are looked up a row at a time
// into 0xFFRRGGBB words, whose bytes (blue, green, red, 255 in memory) are
// then added as 32-bit pixels are, in vectorised loops: one lookup a pixel,
// where adding each looked-up channel on its own took two to three times as
// long.
template <PixelKind Kind>
constexpr bool kLooksUp = Kind == PixelKind::Palette4 || Kind == PixelKind::Palette8 ||
                          Kind == PixelKind::Rgb555 || Kind == PixelKind::Rgb565;
template <PixelKind Kind>
requires(kLooksUp<Kind>) constexpr std::size_t kSlots<Kind> = 4;

// The eight pixels of each byte of 1-bit pixels, first pixel first, as the
// sums' lanes.
template <typename Acc>
struct BitLanes {
  std::array<std::array<Acc, 8>, 256> lanes;
  constexpr BitLanes() : lanes() {
    for (unsigned b = 0; b < 256; ++b)
      for (unsigned j = 0; j < 8; ++j) lanes[b][j] = static_cast<Acc>(b >> (7 - j) & 1);
  }
};
template <typename Acc>
inline constexpr BitLanes<Acc> kBitLanes{};

// Adds the eight pixels of the byte `b`, times `weight`, to `acc[0..8)`: in
// one vector of eight lanes where the compiler has them (a single SSE2 add
// for 16-bit sums), each lane wrapping on its own as the sums do.
template <typename Acc>
QUORRIN_INLINE void AddByteOfBits(unsigned b, Acc weight, Acc* acc) {
  const std::array<Acc, 8>& lanes = kBitLanes<Acc>.lanes[b];
#if defined(__GNUC__)
  typedef Acc Lanes __attribute__((vector_size(8 * sizeof(Acc))));
  Lanes sums, add;
  std::memcpy(&sums, acc, sizeof sums);
  std::memcpy(&add, lanes.data(), sizeof add);
  sums += add * weight;
  std::memcpy(acc, &sums, sizeof sums);
#else
  for (std::size_t j = 0; j < 8; ++j) acc[j] = static_cast<Acc>(acc[j] + lanes[j] * weight);
#endif
}

// Adds 1-bit pixels `first` to `first + count` of a row to the weighted
// counts `acc` of the pixels that are 1, whole bytes eight pixels at once.
template <typename Acc>
void AccumulateBits(const unsigned char* bytes, std::uint64_t first, std::size_t count, Acc weight,
                    Acc* acc) {
  const auto bitAt = [bytes](std::uint64_t bit) {
    return Acc(bytes[bit / 8] >> (7 - bit % 8) & 1);
  };
  std::uint64_t bit = first % 8;
  std::size_t i = 0;
  for (; i < count && bit % 8 != 0; ++i, ++bit)
    acc[i] = static_cast<Acc>(acc[i] + bitAt(bit) * weight);
  const unsigned char* p = bytes + bit / 8;
  const std::size_t whole = (count - i) / 8;
  for (std::size_t k = 0; k < whole; ++k, i += 8) AddByteOfBits<Acc>(p[k], weight, acc + i);
  bit += whole * 8;
  for (; i < count; ++i, ++bit) acc[i] = static_cast<Acc>(acc[i] + bitAt(bit) * weight);
}

// What one thread's rows share.
struct RowContext {
  const Plan& plan;
  const Tables& tables;
  std::vector<std::uint32_t> converted;  // one group's converted pixels
};

// Kept out of the reduction's loops, where inlined its table's address was
// spilled to the stack and loaded again for every pixel.
#if defined(__GNUC__)
#define QUORRIN_NOINLINE __attribute__((noinline))
#else
#define QUORRIN_NOINLINE
#endif

// The 0xFFRRGGBB words of `count` palette or 16-bit pixels from pixel
// `first` of a row held in `bytes`, in the context's buffer, as 32-bit
// pixels' bytes.
template <PixelKind Kind>
QUORRIN_NOINLINE const unsigned char* LookUpRow(const unsigned char* bytes, std::uint64_t first,
                                                std::size_t count, RowContext& context) {
  static_assert(kLooksUp<Kind>);
  std::uint32_t* words = context.converted.data();
  const std::array<std::uint32_t, 256>& palette = context.plan.palette;
  if constexpr (Kind == PixelKind::Rgb555 || Kind == PixelKind::Rgb565) {
    const std::uint32_t* word16 = context.tables.word16.data();
    for (std::size_t i = 0; i < count; ++i) words[i] = word16[U16(bytes + 2 * i)];
  } else if constexpr (Kind == PixelKind::Palette8) {
    for (std::size_t i = 0; i < count; ++i) words[i] = palette[bytes[i]];
  } else {
    // A group may start at a byte's second pixel.
    std::size_t i = 0;
    if (first % 2 != 0 && count > 0) words[i++] = palette[*bytes++ & 15];
    // Whole bytes, two pixels in one lookup and one store.
    const std::uint64_t* pairs = context.tables.pairs.data();
    for (; i + 1 < count; i += 2, ++bytes) std::memcpy(words + i, &pairs[*bytes], 8);
    if (i < count) words[i] = palette[*bytes >> 4];
  }
  return reinterpret_cast<const unsigned char*>(words);
}

// Adds `count` pixels of one row, held in `bytes` from pixel `first` on (the
// first `valid` of them present), to the per-pixel accumulator `acc`, each
// weighted by `weight`; alpha pixels add premultiplied colour.
template <PixelKind Kind, typename Acc>
void AccumulateRow(const unsigned char* bytes, std::uint64_t first, std::size_t count,
                   std::size_t valid, Acc weight, RowContext& context, Acc* acc) {
  if constexpr (kLooksUp<Kind>) {
    AccumulateRow<PixelKind::Bgrx32, Acc>(LookUpRow<Kind>(bytes, first, count, context), 0, count,
                                          count, weight, context, acc);
  } else if constexpr (Kind == PixelKind::Converted) {
    std::uint32_t* words = context.converted.data();
    ConvertPixels(context.plan, context.tables, bytes, first, count, valid, words);
    if (!context.plan.alpha && !context.plan.layout.truncated) {
      // Every pixel opaque: with alpha stored as 1 and weighed 255 times,
      // the 32-bit loops add the same premultiplied sums, vectorised.
      for (std::size_t i = 0; i < count; ++i) words[i] = (words[i] & 0xFFFFFFu) | 0x01000000u;
      AccumulateRow<PixelKind::Bgrx32, Acc>(reinterpret_cast<const unsigned char*>(words), 0, count,
                                            count, static_cast<Acc>(weight * 255), context, acc);
      return;
    }
    AccumulateRow<PixelKind::Bgra32, Acc>(
        reinterpret_cast<const unsigned char*>(context.converted.data()), 0, count, count, weight,
        context, acc);
  } else if constexpr (Kind == PixelKind::Bgr24 || Kind == PixelKind::Bgrx32) {
    // The bytes are the channels: plain loops that GCC 12 vectorises with
    // SSE2 in the -O3 release build (checked in the generated code: packed
    // byte-to-word widening, paddw, and pmullw with pmulhuw for the 16-bit
    // weights; at -O2 it mostly does not), the most common one without a
    // multiplication.
    const std::size_t slots = count * kSlots<Kind>;
    if (weight == 1) {
      for (std::size_t i = 0; i < slots; ++i) acc[i] = static_cast<Acc>(acc[i] + bytes[i]);
    } else if (weight <= 0xFFFF) {
      // A 16-bit weight times a byte: SSE2 multiplies 16-bit lanes eight at a
      // time, where a 32-bit product takes pmuludq's two.
      const auto w = static_cast<std::uint16_t>(weight);
      for (std::size_t i = 0; i < slots; ++i)
        acc[i] = static_cast<Acc>(acc[i] + Acc(static_cast<std::uint16_t>(bytes[i]) * w));
    } else {
      for (std::size_t i = 0; i < slots; ++i) acc[i] = static_cast<Acc>(acc[i] + bytes[i] * weight);
    }
  } else if constexpr (Kind == PixelKind::Bgra32) {
    for (std::size_t i = 0; i < count; ++i, bytes += 4, acc += 4) {
      const Acc alphaWeight = static_cast<Acc>(bytes[3] * weight);
      acc[0] = static_cast<Acc>(acc[0] + bytes[0] * alphaWeight);
      acc[1] = static_cast<Acc>(acc[1] + bytes[1] * alphaWeight);
      acc[2] = static_cast<Acc>(acc[2] + bytes[2] * alphaWeight);
      acc[3] = static_cast<Acc>(acc[3] + alphaWeight);
    }
  } else {
    static_assert(Kind == PixelKind::Palette1);
    AccumulateBits(bytes, first, count, weight, acc);
  }
}

}  // namespace quorrin::preview
