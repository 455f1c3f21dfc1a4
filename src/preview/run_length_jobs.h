// The run-length decoder's jobs: a few consecutive preview rows (in file
// order) with the codes of every source row they average, and their
// decoding, on any thread, into the preview rows they finish.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "preview/averaging.h"
#include "preview/checkerboard.h"
#include "preview/plan.h"
#include "preview/preview_types.h"
#include "preview/run_length_rows.h"
#include "preview/run_length_scan.h"
#include "preview/run_reducer.h"

namespace quorrin::preview {

struct Job {
  std::uint64_t group = 0;  // preview rows [group * rows, (group + 1) * rows) in file order
  std::vector<RowCodes> rows;
};

// What a thread keeps from one job to the next.
struct Scratch {
  std::vector<std::uint64_t> row, sums;
};

// Decodes jobs into a picture's rows, each row written by the one job that
// finishes it, so that jobs run side by side on any threads.
class JobDecoder {
 public:
  JobDecoder(const Plan& plan, const Geometry& geometry, const Bands& bands,
             std::uint64_t rowsPerJob)
      : plan_(plan), geometry_(geometry), bands_(bands), rowsPerJob_(rowsPerJob) {
    for (std::size_t i = 0; i < 256; ++i) {
      const std::uint32_t colour = plan.palette[i];
      assert(colour >> 24 == 0xFF);
      palette_[i] = OpaqueChannels(colour & 0xFF, colour >> 8 & 0xFF, colour >> 16 & 0xFF);
    }
  }

  // The picture the jobs write into, every row unwritten yet.
  void Start(PreviewPicture& picture) {
    picture_ = &picture;
    picture.pixels.resize(std::size_t{geometry_.outWidth} * geometry_.outHeight);
    finished_.assign(geometry_.outHeight, 0);
  }

  // Decodes a job's rows from `data`, which holds the file's bytes from
  // `start` on.
  void Decode(const Job& job, const unsigned char* data, std::uint64_t start, Scratch& scratch) {
    if (plan_.coding == Coding::Rle8)
      DecodeRows<Coding::Rle8>(job, data, start, scratch);
    else if (plan_.coding == Coding::Rle4)
      DecodeRows<Coding::Rle4>(job, data, start, scratch);
    else
      DecodeRows<Coding::Rle24>(job, data, start, scratch);
  }

  // Once every job has run: the rows no code reached show the bare board.
  void FinishUnreached() const {
    for (std::uint32_t dy = 0; dy < geometry_.outHeight; ++dy) {
      if (finished_[dy] != 0) continue;
      std::uint32_t* row = &picture_->pixels[std::size_t{dy} * geometry_.outWidth];
      std::fill(row, row + geometry_.outWidth, kMissing);
      checkerboard_.Flatten(row, geometry_.outWidth, dy);
    }
  }

 private:
  // Decodes a job's rows and adds each to its preview rows, then finishes
  // those preview rows.
  template <Coding kCoding>
  void DecodeRows(const Job& job, const unsigned char* data, std::uint64_t start,
                  Scratch& scratch) {
    const std::uint64_t outHeight = geometry_.outHeight, outWidth = geometry_.outWidth;
    const std::uint64_t first = job.group * rowsPerJob_;
    const std::uint64_t end = std::min(outHeight, first + rowsPerJob_);
    const std::size_t rowSlots = static_cast<std::size_t>(outWidth) * 4;
    scratch.sums.assign(static_cast<std::size_t>(end - first) * rowSlots, 0);
    scratch.row.assign(rowSlots, 0);
    const RowDecoder<kCoding> decoder(palette_);
    for (const RowCodes& codes : job.rows) {
      const RowShares shares = bands_.SharesOf(RowOf(plan_, codes.fileRow));
      std::uint64_t* sums[2] = {};
      for (std::uint32_t t = 0; t < shares.count; ++t) {
        const std::uint64_t j = PreviewRowOf(plan_, geometry_, shares.dy[t]);
        if (j >= first && j < end)
          sums[t] = &scratch.sums[static_cast<std::size_t>(j - first) * rowSlots];
      }
      AddRow(decoder, data + (codes.begin - start), data + (codes.end - start), codes.column,
             shares, sums, scratch);
    }
    for (std::uint64_t j = first; j < end; ++j)
      FinishRow(PreviewRowOf(plan_, geometry_, j),
                &scratch.sums[static_cast<std::size_t>(j - first) * rowSlots]);
  }

  // Decodes the codes [from, to) of one source row, starting at `column`,
  // into the sums of the preview rows it shares (null where the row's share
  // is another job's).
  template <Coding kCoding>
  void AddRow(const RowDecoder<kCoding>& decoder, const unsigned char* from,
              const unsigned char* to, std::uint64_t column, const RowShares& shares,
              std::uint64_t* const (&sums)[2], Scratch& scratch) const {
    const std::uint64_t outWidth = geometry_.outWidth;
    // A row of weight 1 in one preview row (as sampled bands' are) is
    // decoded straight into that row's sums.
    if (shares.count == 1 && shares.weight[0] == 1) {
      if (sums[0] == nullptr) return;
      Cursor cursor(plan_.width, outWidth, sums[0]);
      cursor.Seek(column);
      decoder.Decode(from, to, cursor);
      return;
    }
    Cursor cursor(plan_.width, outWidth, scratch.row.data());
    cursor.Seek(column);
    const auto [touched, past] = decoder.Decode(from, to, cursor);
    for (std::uint32_t t = 0; t < shares.count; ++t) {
      if (sums[t] == nullptr) continue;
      for (std::size_t i = static_cast<std::size_t>(touched) * 4; i < past * 4; ++i)
        sums[t][i] += scratch.row[i] * shares.weight[t];
    }
    std::fill(scratch.row.begin() + static_cast<std::ptrdiff_t>(touched * 4),
              scratch.row.begin() + static_cast<std::ptrdiff_t>(past * 4), 0);
  }

  // The pixels of preview row dy from its sums.
  void FinishRow(std::uint64_t dy, const std::uint64_t* sums) {
    const Band& band = bands_[dy];
    const Divider total(plan_.width * band.total);
    std::uint32_t* out = &picture_->pixels[static_cast<std::size_t>(dy) * geometry_.outWidth];
    for (std::uint32_t dx = 0; dx < geometry_.outWidth; ++dx) {
      // OpaqueChannels' sums: the colours as they are, alpha times 255.
      const std::uint64_t* s = &sums[std::size_t{dx} * 4];
      const std::uint64_t premultiplied[4] = {s[0], s[1], s[2], 255 * s[3]};
      out[dx] = PixelOf<true>(premultiplied, total, total);
    }
    checkerboard_.Flatten(out, geometry_.outWidth, static_cast<std::uint32_t>(dy));
    finished_[static_cast<std::size_t>(dy)] = 1;
  }

  const Plan& plan_;
  const Geometry& geometry_;
  const Bands& bands_;
  const std::uint64_t rowsPerJob_;
  std::array<Channels, 256> palette_{};
  const Checkerboard checkerboard_;
  PreviewPicture* picture_ = nullptr;
  // A preview row's pixels are written; each flag by the one job of its row.
  std::vector<unsigned char> finished_;
};

}  // namespace quorrin::preview
