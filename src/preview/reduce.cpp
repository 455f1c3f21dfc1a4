#include "preview/reduce.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "common/worker_pool.h"
#include "preview/accumulate.h"
#include "preview/averaging.h"
#include "preview/band_sums.h"
#include "preview/columns.h"
#include "preview/run_reducer.h"

namespace quorrin::preview {

namespace {

// Holes between sampled bands up to this long are read through: cold, a
// 100 MB 1-bit preview (36 KB holes) went from 2.2x to 2.7x one read to 1.0x
// to 1.5x, warm it stayed as it was; with holes of 380 KB and more (the 1 GB
// files') the previews took less than one whole read, cold.
constexpr std::uint64_t kSmallGap = 128u << 10;

// Consecutive preview rows [first, end) whose source rows are read together.
struct Piece {
  std::uint32_t first;
  std::uint32_t end;
};

// Where source row y (0 at the top) starts in the file.
std::uint64_t RowOffset(const Plan& plan, std::uint64_t y) {
  return plan.dataStart + RowOf(plan, y) * plan.stride;
}

// The source rows behind preview row dy.
Band BandAt(const Plan& plan, const Geometry& geometry, std::uint64_t dy) {
  return BandOf(dy, plan.height, geometry.outHeight, geometry.rowsPerPreviewRow);
}

// The pieces of work: consecutive preview rows whose source rows make one
// read of about kPieceBytes, listed in the file's order (bottom-up files
// from their last preview row), and where each one's reading ends.
class Pieces {
 public:
  Pieces(const Plan& plan, const Geometry& geometry)
      : plan_(plan), geometry_(geometry), readGaps_(ReadsGaps(plan, geometry)) {
    const std::uint64_t outHeight = geometry.outHeight;
    const std::uint64_t bandRows = std::max<std::uint64_t>(1, plan.height / outHeight);
    const std::uint64_t rowsPerPiece =
        std::max<std::uint64_t>(1, (kPieceBytes / plan.stride) / (bandRows + 1));
    for (std::uint64_t first = 0; first < outHeight; first += rowsPerPiece)
      pieces_.push_back(
          {static_cast<std::uint32_t>(first),
           static_cast<std::uint32_t>(std::min<std::uint64_t>(first + rowsPerPiece, outHeight))});
    if (!plan.topDown) std::reverse(pieces_.begin(), pieces_.end());
  }

  const std::vector<Piece>& List() const { return pieces_; }
  // Whether the rows between sampled bands are read too.
  bool ReadGaps() const { return readGaps_; }

  // Where a piece's reading ends: at its last row's end, or with the gaps
  // read, where the next piece in file order starts, at the nearer end of
  // the band beyond this piece's last.
  std::uint64_t ReadEnd(const Piece& piece) const {
    if (readGaps_ && (plan_.topDown ? piece.end < geometry_.outHeight : piece.first > 0)) {
      const Span beyond =
          BandAt(plan_, geometry_, plan_.topDown ? piece.end : piece.first - 1).rows;
      return std::min(RowOffset(plan_, beyond.first), RowOffset(plan_, beyond.last));
    }
    // From the piece's first row to the end of its last.
    const std::uint64_t top = RowOffset(plan_, BandAt(plan_, geometry_, piece.first).rows.first);
    const std::uint64_t bottom =
        RowOffset(plan_, BandAt(plan_, geometry_, piece.end - 1).rows.last);
    return std::max(top, bottom) + plan_.rowBytes;
  }

 private:
  // Sampled bands leave rows out between them. Skipped, they make small
  // reads with holes between them, which this disk served at a third of the
  // speed of one stream: so while a band's rows are at least a third of it,
  // or the holes are small, the rows between are read too, and the pieces
  // follow on one another.
  static bool ReadsGaps(const Plan& plan, const Geometry& geometry) {
    const std::uint64_t h = plan.height, outHeight = geometry.outHeight;
    const std::uint64_t sample = geometry.rowsPerPreviewRow;
    const bool everyRow = sample == 0 || h <= sample * outHeight;
    if (everyRow) return false;
    // The most rows between two sampled bands.
    const std::uint64_t gap = (h - sample * outHeight + outHeight - 1) / outHeight;
    return h <= 3 * sample * outHeight || gap * plan.stride <= kSmallGap;
  }

  const Plan& plan_;
  const Geometry& geometry_;
  const bool readGaps_;
  std::vector<Piece> pieces_;
};

// Reads `count` bytes at `offset`, as many as the file holds; the rest are
// zero. Returns how many were read.
std::uint64_t ReadAvailable(const File& file, std::uint64_t fileSize, std::uint64_t offset,
                            unsigned char* data, std::uint64_t count) {
  const std::uint64_t got = offset >= fileSize ? 0 : std::min(count, fileSize - offset);
  if (got > 0) file.ReadAt(offset, data, static_cast<std::size_t>(got));
  std::fill(data + got, data + count, 0);
  return got;
}

// The reduction of one picture by bands of source rows. `Acc` holds the
// weighted sum of one channel over the rows of a band.
template <PixelKind Kind, typename Acc>
class Reduction {
 public:
  Reduction(const File& file, const Plan& plan, const Tables& tables, const Geometry& geometry);
  PreviewPicture Run();

 private:
  static constexpr std::size_t kC = kSlots<Kind>;
  // For byte channels, rows a weighted band holds whole are summed plainly
  // and weighed once per band, while at most 257 of them cannot overflow
  // 16 bits; the vectorised adds cost far less than a product a row.
  // 1-bit counts and looked-up palette pixels too.
  static constexpr bool kByteChannels = Kind == PixelKind::Bgr24 || Kind == PixelKind::Bgrx32 ||
                                        Kind == PixelKind::Palette1 || kLooksUp<Kind>;
  // How a row's bytes are added once looked up.
  static constexpr PixelKind kAdded = kLooksUp<Kind> ? PixelKind::Bgrx32 : Kind;

  using Sums = BandSums<Kind, Acc>;

  std::uint64_t FileRowOffset(std::uint64_t y) const { return RowOffset(plan_, y); }
  Band BandAt(std::uint64_t dy) const { return preview::BandAt(plan_, geometry_, dy); }
  void PostPieces(WorkerPool& pool, std::vector<Sums>& sums);
  void ReducePiece(Sums& sums, const Piece& piece);
  void ReduceWholeRows(Sums& sums, const Band& band, const Band* following, std::uint32_t dy) const;
  void AddWholeRow(Sums& sums, const unsigned char* bytes, std::uint64_t y, const Band& band,
                   const Band* following, bool lastShared) const;
  void ReduceGroups(Sums& sums, const Band& band, std::uint32_t dy) const;
  void Finish(Sums& sums, const ColumnGroup& group, std::uint32_t dy, const Band& band) const {
    WriteColumns<Kind, Acc>(columns_, group, sums.acc.data(), plan_.width, geometry_.outWidth,
                            band.total, plan_.palette,
                            &picture_.pixels[std::size_t{dy} * geometry_.outWidth]);
  }

  const File& file_;
  const Plan& plan_;
  const Tables& tables_;
  const Geometry& geometry_;
  const Columns columns_;
  const Pieces pieces_;
  std::uint64_t presentRows_ = 0;
  bool wholeRows_ = false;  // rows read whole, several at once: one group covers a row
  bool split_ = false;      // whole rows of weighted bands summed in 16 bits
  std::size_t slots_ = 0;
  mutable PreviewPicture picture_;  // each row written by one thread
};

template <PixelKind Kind, typename Acc>
Reduction<Kind, Acc>::Reduction(const File& file, const Plan& plan, const Tables& tables,
                                const Geometry& geometry)
    : file_(file),
      plan_(plan),
      tables_(tables),
      geometry_(geometry),
      columns_(ColumnsOf(plan, geometry.outWidth)),
      pieces_(plan, geometry) {
  const std::uint64_t h = plan.height, outHeight = geometry.outHeight;
  presentRows_ = PresentRows(plan);
  wholeRows_ = columns_.groups.size() == 1 && !plan.layout.truncated;
  split_ = kByteChannels && (h + outHeight - 1) / outHeight + 1 <= 257 && outHeight <= 0xFFFF;
  slots_ = static_cast<std::size_t>(columns_.widestGroup) * kC;
}

template <PixelKind Kind, typename Acc>
void Reduction<Kind, Acc>::ReducePiece(Sums& sums, const Piece& piece) {
  const std::uint32_t firstRow = piece.first, endRow = piece.end;
  sums.pieceEnd = pieces_.ReadEnd(piece);
  for (std::uint32_t i = firstRow; i < endRow; ++i) {
    const std::uint32_t dy = plan_.topDown ? i : firstRow + endRow - 1 - i;
    const Band band = BandAt(dy);
    if (!wholeRows_) {
      ReduceGroups(sums, band, dy);
      continue;
    }
    // The band's last row in file order may open the next band too.
    Band following;
    const bool hasFollowing = i + 1 < endRow && band.weighted;
    if (hasFollowing) following = BandAt(plan_.topDown ? dy + 1 : dy - 1);
    ReduceWholeRows(sums, band, hasFollowing ? &following : nullptr, dy);
  }
}

// Reduces a band whose rows are read whole, several at a time.
template <PixelKind Kind, typename Acc>
void Reduction<Kind, Acc>::ReduceWholeRows(Sums& sums, const Band& band, const Band* following,
                                           std::uint32_t dy) const {
  const Span& rows = band.rows;
  const std::uint64_t count = rows.last - rows.first + 1;
  // The j-th row of the band in file order.
  const auto inFileOrder = [&](std::uint64_t j) {
    return plan_.topDown ? rows.first + j : rows.last - j;
  };
  const std::uint64_t lastRow = inFileOrder(count - 1);
  const bool shared =
      following != nullptr && lastRow >= following->rows.first && lastRow <= following->rows.last;
  const std::uint64_t rowsPerRead = std::max<std::uint64_t>(1, kMaxRead / plan_.stride);
  for (std::uint64_t j = sums.heldRow == inFileOrder(0) ? 1 : 0; j < count;) {
    const std::uint64_t m = std::min(rowsPerRead, count - j);
    const unsigned char* block =
        sums.Fetch(file_, FileRowOffset(inFileOrder(j)), (m - 1) * plan_.stride + plan_.rowBytes,
                   band.weighted || pieces_.ReadGaps());
    for (std::uint64_t r = 0; r < m; ++r, ++j) {
      const std::uint64_t y = inFileOrder(j);
      AddWholeRow(sums, block + r * plan_.stride, y, band, following, shared && y == lastRow);
    }
  }
  if constexpr (kByteChannels) {
    if (split_ && band.weighted) sums.WeighWholeRows(slots_, geometry_.outHeight);
  }
  sums.heldRow = shared ? lastRow : ~std::uint64_t{0};
  Finish(sums, columns_.groups.front(), dy, band);
  sums.NextBand();
}

// Adds one whole row of a band; `lastShared` when it opens the following
// band too.
template <PixelKind Kind, typename Acc>
void Reduction<Kind, Acc>::AddWholeRow(Sums& sums, const unsigned char* bytes, std::uint64_t y,
                                       const Band& band, const Band* following,
                                       bool lastShared) const {
  const ColumnGroup& group = columns_.groups.front();
  const auto pixels = static_cast<std::size_t>(group.pixelCount);
  const std::uint32_t outHeight = geometry_.outHeight;
  const auto weight = static_cast<Acc>(band.Weight(y, outHeight));
  if constexpr (kLooksUp<Kind>)
    bytes = LookUpRow<Kind>(bytes, group.firstPixel, pixels, sums.context);
  if constexpr (kByteChannels) {
    if (split_ && band.weighted) {
      if (lastShared) {
        sums.AddSharedRow(bytes, static_cast<std::uint16_t>(weight), slots_);
      } else if (weight == outHeight) {
        sums.AddWholeRow(bytes, slots_);
      } else {
        AccumulateRow<kAdded>(bytes, group.firstPixel, pixels, pixels, weight, sums.context,
                              sums.acc.data());
      }
      return;
    }
  }
  AccumulateRow<kAdded>(bytes, group.firstPixel, pixels, pixels, weight, sums.context,
                        sums.acc.data());
  if (lastShared)
    AccumulateRow<kAdded>(bytes, group.firstPixel, pixels, pixels,
                          static_cast<Acc>(following->Weight(y, outHeight)), sums.context,
                          sums.next.data());
}

// Reduces a band group by group, each row read on its own: rows wider than
// one group, and short files, of which only the rows held are read and the
// rest add nothing.
template <PixelKind Kind, typename Acc>
void Reduction<Kind, Acc>::ReduceGroups(Sums& sums, const Band& band, std::uint32_t dy) const {
  const Span& rows = band.rows;
  const std::uint64_t h = plan_.height, count = rows.last - rows.first + 1;
  const auto inFileOrder = [&](std::uint64_t j) {
    return plan_.topDown ? rows.first + j : rows.last - j;
  };
  const bool truncated = plan_.layout.truncated;
  std::uint64_t readable = count;
  if (truncated) {
    const std::uint64_t firstFileRow = plan_.topDown ? rows.first : h - 1 - rows.last;
    readable = presentRows_ > firstFileRow ? std::min(count, presentRows_ - firstFileRow) : 0;
  }
  const std::uint64_t bits = plan_.bitsPerPixel;
  for (const ColumnGroup& group : columns_.groups) {
    // Wholly past the end of a short file: missing, as the picture starts.
    if (readable == 0 || FileRowOffset(inFileOrder(0)) + group.byteOffset >= plan_.fileSize)
      continue;
    const auto pixels = static_cast<std::size_t>(group.pixelCount);
    std::fill(sums.acc.begin(), sums.acc.begin() + static_cast<std::ptrdiff_t>(pixels * kC),
              Acc{0});
    sums.buffer.resize(static_cast<std::size_t>(group.byteCount));
    for (std::uint64_t j = 0; j < readable; ++j) {
      const std::uint64_t y = inFileOrder(j);
      const std::uint64_t at = FileRowOffset(y) + group.byteOffset;
      std::size_t valid = pixels;
      if (truncated) {
        // Whole pixels of those read.
        const std::uint64_t got =
            ReadAvailable(file_, plan_.fileSize, at, sums.buffer.data(), sums.buffer.size());
        const std::uint64_t end = (group.byteOffset + got) * 8 / bits;
        valid = got >= group.byteCount   ? pixels
                : end > group.firstPixel ? static_cast<std::size_t>(end - group.firstPixel)
                                         : 0;
      } else {
        file_.ReadAt(at, sums.buffer.data(), sums.buffer.size());
      }
      AccumulateRow<Kind>(sums.buffer.data(), group.firstPixel, pixels, valid,
                          static_cast<Acc>(band.Weight(y, geometry_.outHeight)), sums.context,
                          sums.acc.data());
    }
    Finish(sums, group, dy, band);
  }
}

// The threads take the pieces in file order and read each themselves,
// straight into the buffer they reduce it from: together one stream of
// reads the kernel's read-ahead keeps ahead of. (One thread reading for all
// of them was measured here too: its copying from the page cache, alone,
// took longer than the others' reducing.) Each writes the rows of its
// pieces into the picture, whose memory is first touched there.
template <PixelKind Kind, typename Acc>
void Reduction<Kind, Acc>::PostPieces(WorkerPool& pool, std::vector<Sums>& sums) {
  for (const Piece& piece : pieces_.List()) {
    pool.Post([this, &sums, piece](std::uint32_t thread) {
      // Narrow columns read up to kNarrowSpan - 1 pixels past the last, as zeros.
      sums[thread].Prepare(slots_, slots_ + (columns_.narrow ? (kNarrowSpan - 1) * kC : 0), split_,
                           static_cast<std::size_t>(columns_.widestGroup));
      ReducePiece(sums[thread], piece);
    });
  }
}

template <PixelKind Kind, typename Acc>
PreviewPicture Reduction<Kind, Acc>::Run() {
  picture_.width = geometry_.outWidth;
  picture_.height = geometry_.outHeight;
  picture_.hasAlpha = plan_.alpha || plan_.layout.truncated;
  // Every pixel is written by the piece of its row, unless a short file
  // leaves it missing.
  const std::size_t size = std::size_t{geometry_.outWidth} * geometry_.outHeight;
  if (plan_.layout.truncated)
    picture_.pixels.resize(size, kMissing);
  else
    picture_.pixels.resize(size);
  const std::uint32_t threads = geometry_.threads > 1 ? geometry_.threads : 0;
  // Made before the threads, which use them until they stop.
  std::vector<Sums> sums(std::max(threads, 1u), Sums(RowContext{plan_, tables_, {}}));
  WorkerPool pool(threads);
  PostPieces(pool, sums);
  pool.Finish();
  return std::move(picture_);
}

template <typename Acc>
PreviewPicture ReduceAs(const File& file, const Plan& plan, const Tables& t, const Geometry& g) {
  switch (plan.kind) {
    case PixelKind::Palette1: return Reduction<PixelKind::Palette1, Acc>(file, plan, t, g).Run();
    case PixelKind::Palette4: return Reduction<PixelKind::Palette4, Acc>(file, plan, t, g).Run();
    case PixelKind::Palette8: return Reduction<PixelKind::Palette8, Acc>(file, plan, t, g).Run();
    case PixelKind::Rgb555: return Reduction<PixelKind::Rgb555, Acc>(file, plan, t, g).Run();
    case PixelKind::Rgb565: return Reduction<PixelKind::Rgb565, Acc>(file, plan, t, g).Run();
    case PixelKind::Bgr24: return Reduction<PixelKind::Bgr24, Acc>(file, plan, t, g).Run();
    case PixelKind::Bgrx32: return Reduction<PixelKind::Bgrx32, Acc>(file, plan, t, g).Run();
    case PixelKind::Bgra32: return Reduction<PixelKind::Bgra32, Acc>(file, plan, t, g).Run();
    case PixelKind::Converted: break;
  }
  return Reduction<PixelKind::Converted, Acc>(file, plan, t, g).Run();
}

// Pictures so wide that one preview column stands for more source pixels
// than an accumulator may hold: each sampled row is read in pieces, its
// pixels reduced to the preview's width as they come, as run-length data is.
PreviewPicture ReduceWide(const File& file, const Plan& plan, const Geometry& geometry) {
  const Tables tables = MakeTables(plan, true);
  RunLengthReducer reducer(plan, geometry);
  const std::uint64_t w = plan.width, h = plan.height, bits = plan.bitsPerPixel;
  const std::uint64_t present = plan.layout.truncated ? PresentRows(plan) : h;
  const std::uint64_t piece = std::max<std::uint64_t>(1, kMaxRead * 8 / bits);
  std::vector<unsigned char> buffer;
  std::vector<std::uint32_t> colours;
  std::uint64_t previous = ~std::uint64_t{0};
  for (std::uint32_t i = 0; i < geometry.outHeight; ++i) {
    const auto dy = static_cast<std::uint32_t>(PreviewRowOf(plan, geometry, i));
    const Band band = BandOf(dy, h, geometry.outHeight, reducer.RowsPerBand());
    const std::uint64_t count = band.rows.last - band.rows.first + 1;
    for (std::uint64_t j = 0; j < count; ++j) {
      const std::uint64_t y = plan.topDown ? band.rows.first + j : band.rows.last - j;
      const std::uint64_t fileRow = RowOf(plan, y);
      // A row two bands share comes once, and adds to both.
      if (y == previous || fileRow >= present) continue;
      previous = y;
      reducer.StartRow(y);
      const std::uint64_t rowStart = plan.dataStart + fileRow * plan.stride;
      for (std::uint64_t x = 0; x < w; x += piece) {
        const std::uint64_t n = std::min(piece, w - x);
        const std::uint64_t from = x * bits / 8, to = ((x + n) * bits + 7) / 8;
        buffer.resize(static_cast<std::size_t>(to - from));
        colours.resize(static_cast<std::size_t>(n));
        const std::uint64_t got =
            ReadAvailable(file, plan.fileSize, rowStart + from, buffer.data(), to - from);
        const std::uint64_t end = (from + got) * 8 / bits;
        const auto valid = static_cast<std::size_t>(end > x ? std::min(end - x, n) : 0);
        // Past the end of a short file nothing more is added.
        if (valid == 0) break;
        colours.resize(valid);
        ConvertPixels(plan, tables, buffer.data(), x, valid, valid, colours.data());
        for (std::size_t k = 0; k < colours.size();) {
          std::size_t run = 1;
          while (k + run < colours.size() && colours[k + run] == colours[k]) ++run;
          reducer.Add(run, colours[k]);
          k += run;
        }
      }
      reducer.EndRow();
    }
  }
  PreviewPicture picture = reducer.Finish();
  picture.hasAlpha = plan.alpha || plan.layout.truncated;
  return picture;
}

// A picture no larger than the preview: every pixel as it is, whole rows
// read several at a time in file order.
PreviewPicture CopyPlain(const File& file, const Plan& plan) {
  const Tables tables = MakeTables(plan, true);
  const auto w = static_cast<std::uint32_t>(plan.width),
             h = static_cast<std::uint32_t>(plan.height);
  PreviewPicture picture;
  picture.width = w;
  picture.height = h;
  picture.hasAlpha = plan.alpha || plan.layout.truncated;
  // Every pixel is written, unless a short file leaves it missing.
  if (plan.layout.truncated)
    picture.pixels.resize(std::size_t{w} * h, kMissing);
  else
    picture.pixels.resize(std::size_t{w} * h);
  // Read in pieces, so that converting one overlaps the kernel's reading
  // of the next.
  const std::uint64_t rowsPerRead = std::max<std::uint64_t>(1, kPieceBytes / plan.stride);
  std::vector<unsigned char> buffer;
  for (std::uint64_t fileRow = 0; fileRow < h;) {
    const std::uint64_t m = std::min<std::uint64_t>(rowsPerRead, h - fileRow);
    const std::uint64_t at = plan.dataStart + fileRow * plan.stride;
    buffer.resize(static_cast<std::size_t>((m - 1) * plan.stride + plan.rowBytes));
    const std::uint64_t got = ReadAvailable(file, plan.fileSize, at, buffer.data(), buffer.size());
    for (std::uint64_t r = 0; r < m; ++r, ++fileRow) {
      const std::uint64_t start = r * plan.stride;
      const std::uint64_t present = got > start ? (got - start) * 8 / plan.bitsPerPixel : 0;
      if (present == 0) return picture;  // the rest of a short file is missing
      const std::uint64_t y = RowOf(plan, fileRow);
      std::uint32_t* out = &picture.pixels[static_cast<std::size_t>(y) * w];
      ConvertPixels(plan, tables, buffer.data() + start, 0, w,
                    static_cast<std::size_t>(std::min<std::uint64_t>(present, w)), out);
      if (picture.hasAlpha) {
        for (std::uint32_t x = 0; x < w; ++x) {
          const std::uint32_t px = out[x], a = px >> 24;
          const auto premultiply = [&](unsigned shift) {
            return ((px >> shift & 0xFF) * a + 127) / 255 << shift;
          };
          out[x] = a << 24 | premultiply(16) | premultiply(8) | premultiply(0);
        }
      }
    }
  }
  return picture;
}

}  // namespace

PreviewPicture ReducePlain(const File& file, const Plan& plan, const Geometry& geometry) {
  if (geometry.outWidth == plan.width && geometry.outHeight == plan.height)
    return CopyPlain(file, plan);
  if (plan.width / geometry.outWidth >= kMaxGroupPixels) return ReduceWide(file, plan, geometry);
  const Tables tables = MakeTables(plan);
  // The weights of a band add up to k when only k of its rows are averaged,
  // otherwise to the picture's height. Narrow sums are faster; each is used
  // while 255 (255 x 255 with alpha) times that cannot overflow it.
  const std::uint64_t k = geometry.rowsPerPreviewRow;
  const std::uint64_t bandWeight = k != 0 && plan.height > k * geometry.outHeight ? k : plan.height;
  const std::uint64_t largest = bandWeight * 255 * (WithAlpha(plan.kind) ? 255 : 1);
  if (largest <= 0xFFFF) return ReduceAs<std::uint16_t>(file, plan, tables, geometry);
  if (largest <= 0xFFFFFFFFu) return ReduceAs<std::uint32_t>(file, plan, tables, geometry);
  return ReduceAs<std::uint64_t>(file, plan, tables, geometry);
}

}  // namespace quorrin::preview
