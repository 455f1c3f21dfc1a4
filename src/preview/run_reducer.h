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

// Pixels of kMissing add nothing.
class RunLengthReducer {
 public:
  RunLengthReducer(const Plan& plan, const Geometry& geometry)
      : plan_(plan),
        outWidth_(geometry.outWidth),
        outHeight_(geometry.outHeight),
        k_(BandRowsOf(plan, geometry)),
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
    y_ = y;
    targets_ = 0;
    const std::uint64_t h = plan_.height;
    const std::uint64_t dy = y * outHeight_ / h;
    for (std::uint64_t d = dy > 0 ? dy - 1 : 0; d <= dy + 1 && d < outHeight_; ++d) {
      const Band band = BandOf(d, h, outHeight_, k_);
      if (y >= band.rows.first && y <= band.rows.last)
        target_[targets_++] = {d, band.Weight(y, outHeight_)};
    }
    dirtyFirst_ = outWidth_, dirtyEnd_ = 0;
    Seek(0);
  }
  bool Needed() const { return targets_ > 0; }
  std::uint64_t RowsPerBand() const { return k_; }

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
    if (targets_ == 0 || colour == kMissing) return Seek(x_ + count);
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
    for (std::uint32_t t = 0; t < targets_; ++t) {
      std::vector<std::uint64_t>& band = BandSums(target_[t].dy);
      const std::uint64_t weight = target_[t].weight;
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
  struct Target {
    std::uint64_t dy;
    std::uint64_t weight;
  };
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
      if (open.used && open.dy != target_[0].dy && (targets_ < 2 || open.dy != target_[1].dy))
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
    const Band band = BandOf(open.dy, plan_.height, outHeight_, k_);
    const std::uint64_t n = plan_.width * band.total;
    const Divider total(n), colour(n * 255);
    std::uint32_t* out = &picture_.pixels[static_cast<std::size_t>(open.dy) * outWidth_];
    for (std::uint32_t dx = 0; dx < outWidth_; ++dx)
      out[dx] = PixelOf<true>(&open.sums[std::size_t{dx} * 4], total, colour);
    open.used = false;
  }

  const Plan& plan_;
  std::uint32_t outWidth_, outHeight_;
  std::uint64_t k_;
  PreviewPicture picture_;
  std::vector<std::uint64_t> row_;
  std::array<Open, 2> open_;
  std::array<Target, 2> target_{};
  std::uint32_t targets_ = 0;
  std::uint64_t y_ = 0, x_ = 0, d_ = 0, boundary_ = 0;
  std::uint64_t dirtyFirst_ = 0, dirtyEnd_ = 0;
};

}  // namespace quorrin::preview
