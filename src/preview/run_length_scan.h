// Follows run-length codes exactly as the decoder does, without their
// pixels: where each row's codes start and end, and the column a delta
// leaves the next row at.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QUORRIN_SCAN_SSE2 1
#endif

#include "preview/plan.h"

namespace quorrin::preview {

// Where one source row's codes lie (file offsets [begin, end), the codes
// that end the row left out), and the column its first code starts at.
struct RowCodes {
  std::uint64_t fileRow;
  std::uint64_t begin, end;
  std::uint64_t column;
};

// Follows the codes exactly as the decoder does, without their pixels: it
// finds where each row starts and ends, and the column a delta leaves the
// next row at. Columns saturate at the row's end as the decoder's do.
class CodeScanner {
 public:
  explicit CodeScanner(const Plan& plan)
      : coding_(plan.coding),
        width_(plan.width),
        height_(plan.height),
        pos_(plan.dataStart),
        rowBegin_(plan.dataStart) {}

  bool Done() const { return done_; }
  std::uint64_t Position() const { return pos_; }
  std::uint64_t RowBegin() const { return rowBegin_; }
  std::uint64_t FileRow() const { return fileRow_; }

  // Scans the codes held in `data` (file offsets [start, end)) from the
  // position reached, calling row(RowCodes) for every row that ends; `last`
  // when the data ends at `end`. Columns are not counted as it goes: where
  // a delta leaves the next row is worked out from the row's start, which
  // `data` must hold, so a row costs no more than finding its escapes.
  // Returns when it needs the bytes after `end`, or is done.
  template <typename OnRow>
  void Scan(const unsigned char* data, std::uint64_t start, std::uint64_t end, bool last,
            const OnRow& row) {
    const unsigned char* p = data + (pos_ - start);
    const unsigned char* const e = data + (end - start);
    const auto at = [&](const unsigned char* q) {
      return start + static_cast<std::uint64_t>(q - data);
    };
    while (!done_) {
      if (coding_ != Coding::Rle24) p = SkipRuns(p, e);
      const auto left = static_cast<std::size_t>(e - p);
      const std::size_t need = Need(p, left);
      if (left < need) {
        // A code cut off by the end of the data ends the decoding, with
        // the pixels of a literal group that are there.
        if (last) Stop(row, left >= 2 && p[0] == 0 && p[1] >= 3 ? end : at(p));
        break;
      }
      if (p[0] == 0 && p[1] <= 1) {
        EndRow(row, at(p));
        if (p[1] == 1)
          done_ = true;
        else
          NextRow(1, 0, at(p + 2));
      } else if (p[0] == 0 && p[1] == 2 && p[3] > 0) {
        const std::uint64_t column = ColumnAt(data + (rowBegin_ - start), p) + p[2];
        EndRow(row, at(p));
        NextRow(p[3], column, at(p + 4));
      }
      p += need;
    }
    pos_ = at(p);
  }

 private:
  // The bytes of the code at p, as far as they can be told from `left`.
  std::size_t Need(const unsigned char* p, std::size_t left) const {
    if (left < 2) return 2;
    if (p[0] != 0) return coding_ == Coding::Rle24 ? 4 : 2;
    if (p[1] <= 1) return 2;
    if (p[1] == 2) return 4;
    const std::uint64_t count = p[1];
    const std::uint64_t bytes = coding_ == Coding::Rle8   ? count
                                : coding_ == Coding::Rle4 ? (count + 1) / 2
                                                          : count * 3;
    return static_cast<std::size_t>(2 + bytes + bytes % 2);
  }

  // The column the codes of the current row from p up to `end` leave it at,
  // saturating at the row's end as the decoder's does.
  std::uint64_t ColumnAt(const unsigned char* p, const unsigned char* end) const {
    std::uint64_t column = rowColumn_;
    const auto advance = [&](std::uint64_t pixels) {
      if (column < width_) column = std::min(width_, column + pixels);
    };
    while (p < end) {
      const std::size_t need = Need(p, static_cast<std::size_t>(end - p));
      if (p[0] != 0)
        advance(p[0]);
      else if (p[1] == 2)
        column += p[2];
      else
        advance(p[1]);
      p += need;
    }
    return column;
  }

  template <typename OnRow>
  void EndRow(const OnRow& row, std::uint64_t end) {
    row(RowCodes{fileRow_, rowBegin_, end, rowColumn_});
  }
  template <typename OnRow>
  void Stop(const OnRow& row, std::uint64_t end) {
    EndRow(row, end);
    done_ = true;
  }
  void NextRow(std::uint64_t down, std::uint64_t column, std::uint64_t begin) {
    fileRow_ += down;
    if (fileRow_ >= height_) done_ = true;
    rowColumn_ = column;
    rowBegin_ = begin;
  }

  // Passes over runs of RLE8 and RLE4, two bytes each, up to the next
  // escape: thirty-two bytes at a time where the vector unit allows.
  const unsigned char* SkipRuns(const unsigned char* p, const unsigned char* e) const {
#ifdef QUORRIN_SCAN_SSE2
    const __m128i zero = _mm_setzero_si128();
    while (e - p >= 32) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
      const int escapes = (_mm_movemask_epi8(_mm_cmpeq_epi8(a, zero)) |
                           _mm_movemask_epi8(_mm_cmpeq_epi8(b, zero)) << 16) &
                          0x55555555;
      // Straight to the first escape.
      if (escapes != 0) return p + std::countr_zero(static_cast<unsigned>(escapes));
      p += 32;
    }
#endif
    while (e - p >= 2 && p[0] != 0) p += 2;
    return p;
  }

  const Coding coding_;
  const std::uint64_t width_, height_;
  std::uint64_t pos_, rowBegin_;
  std::uint64_t fileRow_ = 0, rowColumn_ = 0;
  bool done_ = false;
};

}  // namespace quorrin::preview
