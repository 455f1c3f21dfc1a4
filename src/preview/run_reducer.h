// Rows given as runs of one colour, reduced to the preview's width as they
// come and added to the one or two preview rows each belongs to: the serial
// decoding of run-length data, and pictures too wide for the per-pixel sums.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/error.h"
#include "preview/averaging.h"
#include "preview/plan.h"
#include "preview/preview_types.h"

namespace quorrin::preview {

// The preview rows a source row adds to, with its weight in each: the bands
// of the row's own preview row and its neighbours that hold it.
struct RowShares {
  std::array<std::uint64_t, 2> dy{}, weight{};
  std::uint32_t count = 0;
};

// The preview rows' bands, worked out once: every source row asks which of
// them hold it.
class Bands {
 public:
  Bands(std::uint64_t h, std::uint64_t outHeight, std::uint64_t k) : h_(h), outHeight_(outHeight) {
    bands_.reserve(static_cast<std::size_t>(outHeight));
    for (std::uint64_t d = 0; d < outHeight; ++d) bands_.push_back(BandOf(d, h, outHeight, k));
  }
  const Band& operator[](std::uint64_t dy) const { return bands_[static_cast<std::size_t>(dy)]; }

  RowShares SharesOf(std::uint64_t y) const {
    RowShares shares;
    const std::uint64_t dy = y * outHeight_ / h_;
    for (std::uint64_t d = dy > 0 ? dy - 1 : 0; d <= dy + 1 && d < outHeight_; ++d) {
      const Band& band = bands_[static_cast<std::size_t>(d)];
      if (y >= band.rows.first && y <= band.rows.last && shares.count < 2) {
        shares.dy[shares.count] = d;
        shares.weight[shares.count++] = band.Weight(y, outHeight_);
      }
    }
    return shares;
  }

 private:
  std::uint64_t h_, outHeight_;
  std::vector<Band> bands_;
};

// Pixels of kMissing add nothing.
class RunLengthReducer {
 public:
  RunLengthReducer(const Plan& plan, const Geometry& geometry)
      : plan_(plan),
        outWidth_(geometry.outWidth),
        outHeight_(geometry.outHeight),
        bandRows_(BandRowsOf(plan, geometry)),
        bands_(plan.height, geometry.outHeight, bandRows_),
        row_(std::size_t{geometry.outWidth} * 4) {
    picture_.width = outWidth_;
    picture_.height = outHeight_;
    picture_.hasAlpha = true;
    picture_.pixels.assign(std::size_t{outWidth_} * outHeight_, kMissing);
  }

  // The rows a tall band averages. Averaging every row of a tall band could
  // overflow the sums for the sizes a few bytes of codes can claim; such
  // pictures average as many as the default does.
  static std::uint64_t BandRowsOf(const Plan& plan, const Geometry& geometry) {
    const std::uint64_t k = geometry.rowsPerPreviewRow;
    return k == 0 && plan.width * plan.height > (std::uint64_t{1} << 36) ? kRowsPerPreviewRow : k;
  }

  // Starts source row y (0 at the top), or says it is not needed.
  void StartRow(std::uint64_t y) {
    shares_ = bands_.SharesOf(y);
    dirtyFirst_ = outWidth_, dirtyEnd_ = 0;
    Seek(0);
  }
  bool Needed() const { return shares_.count > 0; }
  std::uint64_t RowsPerBand() const { return bandRows_; }

  // Moves to column x of the current row.
  void Seek(std::uint64_t x) {
    x_ = x;
    if (x_ >= plan_.width) return;
    d_ = x_ * outWidth_ / plan_.width;
    boundary_ = (d_ + 1) * plan_.width;
  }
  std::uint64_t Column() const { return x_; }

  // `count` pixels of one colour from the current column on, cut at the
  // row's end.
  void Add(std::uint64_t count, std::uint32_t colour) {
    if (x_ >= plan_.width) return;
    count = std::min(count, plan_.width - x_);
    if (shares_.count == 0 || colour == kMissing) return Seek(x_ + count);
    const Channels c = ChannelsOf(colour);
    std::uint64_t lo = x_ * outWidth_;
    const std::uint64_t hi = (x_ + count) * outWidth_;
    dirtyFirst_ = std::min<std::uint64_t>(dirtyFirst_, d_);
    while (lo < hi) {
      const std::uint64_t stop = std::min(hi, boundary_);
      std::uint64_t* slot = &row_[static_cast<std::size_t>(d_) * 4];
      const std::uint64_t weight = stop - lo;
      for (int i = 0; i < 4; ++i) slot[i] += c[i] * weight;
      dirtyEnd_ = std::max<std::uint64_t>(dirtyEnd_, d_ + 1);
      lo = stop;
      if (lo == boundary_) ++d_, boundary_ += plan_.width;
    }
    x_ += count;
  }

  // Adds the finished row to its preview rows.
  void EndRow() {
    if (dirtyEnd_ <= dirtyFirst_) return;
    for (std::uint32_t t = 0; t < shares_.count; ++t) {
      std::vector<std::uint64_t>& band = BandSums(shares_.dy[t]);
      const std::uint64_t weight = shares_.weight[t];
      for (std::size_t i = static_cast<std::size_t>(dirtyFirst_) * 4; i < dirtyEnd_ * 4; ++i)
        band[i] += row_[i] * weight;
    }
    std::fill(row_.begin() + static_cast<std::ptrdiff_t>(dirtyFirst_ * 4),
              row_.begin() + static_cast<std::ptrdiff_t>(dirtyEnd_ * 4), 0);
    dirtyFirst_ = outWidth_, dirtyEnd_ = 0;
  }

  PreviewPicture Finish() {
    for (Open& open : open_)
      if (open.used) Flush(open);
    return std::move(picture_);
  }

 private:
  struct Open {
    bool used = false;
    std::uint64_t dy = 0;
    std::vector<std::uint64_t> sums;
  };

  // The sums of preview row dy. Rows arrive in order, so a preview row that
  // is not among the current row's is finished and written out.
  std::vector<std::uint64_t>& BandSums(std::uint64_t dy) {
    for (Open& open : open_)
      if (open.used && open.dy == dy) return open.sums;
    for (Open& open : open_) {
      if (open.used && open.dy != shares_.dy[0] && (shares_.count < 2 || open.dy != shares_.dy[1]))
        Flush(open);
    }
    for (Open& open : open_) {
      if (!open.used) {
        open.used = true;
        open.dy = dy;
        open.sums.assign(std::size_t{outWidth_} * 4, 0);
        return open.sums;
      }
    }
    // A source row adds to at most two preview rows, so one of the two open
    // is always free here.
    throw Error(ErrorNumber::Internal, "The preview's run reducer ran out of open rows.");
  }

  void Flush(Open& open) {
    const Band& band = bands_[open.dy];
    const std::uint64_t n = plan_.width * band.total;
    const Divider total(n), colour(n * 255);
    std::uint32_t* out = &picture_.pixels[static_cast<std::size_t>(open.dy) * outWidth_];
    for (std::uint32_t dx = 0; dx < outWidth_; ++dx)
      out[dx] = PixelOf<true>(&open.sums[std::size_t{dx} * 4], total, colour);
    open.used = false;
  }

  const Plan& plan_;
  std::uint32_t outWidth_, outHeight_;
  std::uint64_t bandRows_;  // rows a tall band averages
  Bands bands_;
  PreviewPicture picture_;
  std::vector<std::uint64_t> row_;
  std::array<Open, 2> open_;
  RowShares shares_;
  std::uint64_t x_ = 0, d_ = 0, boundary_ = 0;
  std::uint64_t dirtyFirst_ = 0, dirtyEnd_ = 0;
};

}  // namespace quorrin::preview
