// The preview's columns: the source pixels behind each, in groups read and
// accumulated together, and a group's preview pixels from its sums.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "preview/accumulate.h"
#include "preview/averaging.h"
#include "preview/pixel_format.h"
#include "preview/plan.h"

namespace quorrin::preview {

// A run of preview columns whose source pixels are read and accumulated
// together; bounded so that the read and the accumulator stay small however
// wide the picture (only one preview column wider than the bound, in a
// picture over a hundred million pixels wide, makes a larger group).
struct ColumnGroup {
  std::uint32_t firstColumn;
  std::uint32_t endColumn;
  std::uint64_t firstPixel;
  std::uint64_t pixelCount;
  std::uint64_t byteOffset;  // within the row
  std::uint64_t byteCount;
};
inline constexpr std::uint64_t kMaxGroupPixels = 1u << 16;

// The preview's columns, the source pixels behind each, in groups.
struct Columns {
  std::vector<Span> spans;
  std::vector<ColumnGroup> groups;
  std::uint64_t widestGroup = 0;
  // Where every column spans at most kNarrowSpan pixels of one group: each
  // column's weights over the kNarrowSpan pixels from its first, zero past its
  // last, for a loop without branches.
  bool narrow = false;
  std::vector<std::array<std::uint32_t, 4>> weights;
};
inline constexpr std::size_t kNarrowSpan = 4;

inline Columns ColumnsOf(const Plan& plan, std::uint32_t outWidth) {
  Columns columns;
  const std::uint64_t w = plan.width, bits = plan.bitsPerPixel;
  columns.spans.resize(outWidth);
  for (std::uint32_t dx = 0; dx < outWidth; ++dx) columns.spans[dx] = SpanOf(dx, w, outWidth);
  const auto byteOf = [bits](std::uint64_t pixel) { return pixel * bits / 8; };
  const auto byteEnd = [bits](std::uint64_t pixel) { return (pixel * bits + 7) / 8; };
  const std::vector<Span>& spans = columns.spans;
  // 1-bit pixels keep one sum each where the others keep three or four.
  const std::uint64_t mostPixels =
      plan.kind == PixelKind::Palette1 ? 3 * kMaxGroupPixels : kMaxGroupPixels;
  for (std::uint32_t dx = 0; dx < outWidth;) {
    ColumnGroup group{dx, dx + 1, spans[dx].first, 0, byteOf(spans[dx].first), 0};
    while (group.endColumn < outWidth &&
           spans[group.endColumn].last + 1 - group.firstPixel <= mostPixels &&
           byteEnd(spans[group.endColumn].last + 1) - group.byteOffset <= kMaxRead)
      ++group.endColumn;
    const std::uint64_t endPixel = spans[group.endColumn - 1].last + 1;
    group.pixelCount = endPixel - group.firstPixel;
    group.byteCount = byteEnd(endPixel) - group.byteOffset;
    columns.widestGroup = std::max(columns.widestGroup, group.pixelCount);
    columns.groups.push_back(group);
    dx = group.endColumn;
  }
  columns.narrow = columns.groups.size() == 1;
  for (const Span& span : spans) columns.narrow &= span.last - span.first < kNarrowSpan;
  if (!columns.narrow) return columns;
  columns.weights.resize(outWidth);
  for (std::uint32_t dx = 0; dx < outWidth; ++dx) {
    const Span& span = spans[dx];
    std::array<std::uint32_t, 4>& w = columns.weights[dx];
    for (std::uint64_t x = span.first; x <= span.last; ++x)
      w[x - span.first] = static_cast<std::uint32_t>(x == span.first  ? span.firstWeight
                                                     : x == span.last ? span.lastWeight
                                                                      : outWidth);
  }
  return columns;
}

// A preview pixel from its channel sums `s`, whose weights add up to `n`;
// for 1-bit pixels `s` holds only the second colour's share, and the rest of
// `n` is the first colour's.
template <PixelKind Kind>
QUORRIN_INLINE std::uint32_t Finished(const std::uint64_t* s, std::uint64_t n,
                                      const std::array<std::uint32_t, 256>& palette,
                                      const Divider& total, const Divider& colour) {
  if constexpr (Kind == PixelKind::Palette1) {
    const std::uint64_t ones = s[0], zeros = n - ones;
    const std::uint32_t c0 = palette[0], c1 = palette[1];
    std::uint64_t channels[3];
    for (unsigned c = 0; c < 3; ++c)
      channels[c] = (c0 >> (8 * c) & 0xFF) * zeros + (c1 >> (8 * c) & 0xFF) * ones;
    return PixelOf<false>(channels, total, colour);
  } else {
    return PixelOf<WithAlpha(Kind)>(s, total, colour);
  }
}

// The preview pixels of a group's columns, written to the preview row `out`,
// from the per-pixel sums `acc` of a band whose weights add up to `total`.
template <PixelKind Kind, typename Acc>
void WriteColumns(const Columns& columns, const ColumnGroup& group, const Acc* acc,
                  std::uint64_t width, std::uint64_t outWidth, std::uint64_t bandTotal,
                  const std::array<std::uint32_t, 256>& palette, std::uint32_t* out) {
  constexpr std::size_t kC = kSlots<Kind>;
  // Every preview pixel's weights add up to w x the band's total.
  const std::uint64_t n = width * bandTotal;
  const Divider total(n), colour(n * 255);
  if (columns.narrow) {
    for (std::uint32_t dx = group.firstColumn; dx < group.endColumn; ++dx) {
      const Acc* a =
          &acc[static_cast<std::size_t>(columns.spans[dx].first - group.firstPixel) * kC];
      const std::array<std::uint32_t, 4>& w = columns.weights[dx];
      std::uint64_t s[4] = {};
      for (std::size_t c = 0; c < kC; ++c)
        s[c] = std::uint64_t{a[c]} * w[0] + std::uint64_t{a[kC + c]} * w[1] +
               std::uint64_t{a[2 * kC + c]} * w[2] + std::uint64_t{a[3 * kC + c]} * w[3];
      out[dx] = Finished<Kind>(s, n, palette, total, colour);
    }
    return;
  }
  for (std::uint32_t dx = group.firstColumn; dx < group.endColumn; ++dx) {
    const Span& span = columns.spans[dx];
    const Acc* a = &acc[static_cast<std::size_t>(span.first - group.firstPixel) * kC];
    std::uint64_t s[4] = {};
    for (std::size_t c = 0; c < kC; ++c) s[c] = a[c] * span.firstWeight;
    if (span.last != span.first) {
      std::uint64_t inner[4] = {};
      const std::uint64_t interior = span.last - span.first - 1;
      for (std::uint64_t x = 1; x <= interior; ++x)
        for (std::size_t c = 0; c < kC; ++c) inner[c] += a[x * kC + c];
      const Acc* lastPixel = a + (span.last - span.first) * kC;
      for (std::size_t c = 0; c < kC; ++c)
        s[c] += inner[c] * outWidth + lastPixel[c] * span.lastWeight;
    }
    out[dx] = Finished<Kind>(s, n, palette, total, colour);
  }
}

}  // namespace quorrin::preview
