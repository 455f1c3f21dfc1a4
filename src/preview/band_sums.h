// What one thread of the reduction keeps from one row to the next: the
// per-pixel sums of the band it reduces, the share of the coming band of a
// row the two have in common, the 16-bit sums of whole rows, and the buffer
// its rows are read into.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/file_access.h"
#include "preview/accumulate.h"
#include "preview/plan.h"

namespace quorrin::preview {

template <PixelKind Kind, typename Acc>
struct BandSums {
  explicit BandSums(RowContext c) : context(std::move(c)) {}

  // Sized on the thread that uses them, at its first piece: `slots` sums,
  // `padded` with those past the last pixel a loop may read; the 16-bit
  // sums where `split`.
  void Prepare(std::size_t slots, std::size_t padded, bool split, std::size_t widestGroup) {
    if (ready) return;
    if constexpr (Kind == PixelKind::Converted || kLooksUp<Kind>)
      context.converted.resize(widestGroup);
    acc.resize(padded);
    next.resize(padded);
    whole.resize(split ? slots : 0);
    nextWhole.resize(split ? slots : 0);
    ready = true;
  }

  // The bytes [at, at + bytes): a piece's rows are read in one go where
  // `dense` (every row is read, or the gaps up to the next piece are too);
  // other sampled bands are read one at a time.
  const unsigned char* Fetch(const File& file, std::uint64_t at, std::uint64_t bytes, bool dense) {
    if (at < readStart || at + bytes > readEnd) {
      const std::uint64_t length =
          dense ? std::max(bytes, std::min<std::uint64_t>(kMaxRead, pieceEnd - at)) : bytes;
      buffer.resize(static_cast<std::size_t>(length));
      file.ReadAt(at, buffer.data(), buffer.size());
      readStart = at, readEnd = at + length;
    }
    return buffer.data() + (at - readStart);
  }

  // A whole row of byte channels, weighing the band's full row weight: added
  // plainly, and weighed once at the band's end.
  void AddWholeRow(const unsigned char* bytes, std::size_t slots) {
    if constexpr (Kind == PixelKind::Palette1) {
      AccumulateBits<std::uint16_t>(bytes, 0, slots, 1, whole.data());
    } else {
      for (std::size_t k = 0; k < slots; ++k)
        whole[k] = static_cast<std::uint16_t>(whole[k] + bytes[k]);
    }
  }

  // A whole row the band shares with the next, of weight `w` in this one:
  // its shares of the two add up to a whole row, so one product serves both.
  void AddSharedRow(const unsigned char* bytes, std::uint16_t w, std::size_t slots) {
    if constexpr (Kind == PixelKind::Palette1) {
      // Adding the share times minus one, modulo the sums' width, takes it off.
      AccumulateBits<Acc>(bytes, 0, slots, static_cast<Acc>(w), acc.data());
      AccumulateBits<Acc>(bytes, 0, slots, static_cast<Acc>(Acc{0} - w), next.data());
      AccumulateBits<std::uint16_t>(bytes, 0, slots, 1, nextWhole.data());
      return;
    }
    for (std::size_t k = 0; k < slots; ++k) {
      const auto share = static_cast<Acc>(static_cast<std::uint16_t>(bytes[k]) * w);
      acc[k] = static_cast<Acc>(acc[k] + share);
      next[k] = static_cast<Acc>(next[k] - share);
      nextWhole[k] = static_cast<std::uint16_t>(nextWhole[k] + bytes[k]);
    }
  }

  // The band's whole rows weighed into its sums, at its end.
  void WeighWholeRows(std::size_t slots, std::uint32_t outHeight) {
    for (std::size_t k = 0; k < slots; ++k)
      acc[k] = static_cast<Acc>(acc[k] + whole[k] * static_cast<Acc>(outHeight));
    whole.swap(nextWhole);
    std::fill(nextWhole.begin(), nextWhole.end(), std::uint16_t{0});
  }

  // The next band starts from the share it already holds.
  void NextBand() {
    acc.swap(next);
    std::fill(next.begin(), next.end(), Acc{0});
  }

  RowContext context;
  std::vector<Acc> acc, next;
  std::vector<std::uint16_t> whole, nextWhole;
  std::uint64_t heldRow = ~std::uint64_t{0};  // a row shared with the band before, added already
  std::vector<unsigned char> buffer;
  std::uint64_t readStart = 0, readEnd = 0, pieceEnd = 0;
  bool ready = false;
};

}  // namespace quorrin::preview
