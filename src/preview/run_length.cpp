#include "preview/run_length.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <utility>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QUORRIN_SCAN_SSE2 1
#endif

#include "preview/averaging.h"
#include "preview/checkerboard.h"
#include "preview/run_reducer.h"
#include "preview/scheduler.h"

namespace quorrin::preview {

namespace {

// The stream's bytes, read ahead in blocks of the file's order.
class ByteStream {
 public:
  ByteStream(const File& file, std::uint64_t start, std::uint64_t end)
      : file_(file), next_(start), end_(end), buffer_(64 * 1024) {}
  // The next byte, or false at the end of the data.
  bool Next(unsigned& value) {
    if (at_ == filled_) {
      if (next_ >= end_) return false;
      filled_ = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), end_ - next_));
      file_.ReadAt(next_, buffer_.data(), filled_);
      next_ += filled_;
      at_ = 0;
    }
    value = buffer_[at_++];
    return true;
  }

 private:
  const File& file_;
  std::uint64_t next_;
  std::uint64_t end_;
  std::vector<unsigned char> buffer_;
  std::size_t filled_ = 0;
  std::size_t at_ = 0;
};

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
  // when the data ends at `end`. Returns when it needs the bytes after
  // `end`, or is done.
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
      const unsigned first = p[0], second = p[1];
      if (first != 0) {
        Advance(first);
      } else if (second == 0 || second == 1) {
        EndRow(row, at(p));
        if (second == 1)
          done_ = true;
        else
          NextRow(1, 0, at(p + 2));
      } else if (second == 2) {
        const unsigned right = p[2], down = p[3];
        if (down > 0) {
          EndRow(row, at(p));
          NextRow(down, column_ + right, at(p + 4));
        } else {
          column_ += right;
        }
      } else {
        Advance(second);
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

  void Advance(std::uint64_t pixels) {
    if (column_ < width_) column_ = std::min(width_, column_ + pixels);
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
    column_ = rowColumn_ = column;
    rowBegin_ = begin;
  }

  // Passes over runs of RLE8 and RLE4, two bytes each, up to the next
  // escape: sixteen bytes at a time where the vector unit allows, adding
  // their pixel counts to the column.
  const unsigned char* SkipRuns(const unsigned char* p, const unsigned char* e) {
#ifdef QUORRIN_SCAN_SSE2
    const __m128i zero = _mm_setzero_si128(), counts = _mm_set1_epi16(0x00FF);
    while (e - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const int escapes = _mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)) & 0x5555;
      if (escapes != 0) break;
      const __m128i sums = _mm_sad_epu8(_mm_and_si128(v, counts), zero);
      Advance(static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums)) +
              static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums))));
      p += 16;
    }
#endif
    while (e - p >= 2 && p[0] != 0) {
      Advance(p[0]);
      p += 2;
    }
    return p;
  }

  const Coding coding_;
  const std::uint64_t width_, height_;
  std::uint64_t pos_, rowBegin_;
  std::uint64_t fileRow_ = 0, column_ = 0, rowColumn_ = 0;
  bool done_ = false;
};

using Channels = std::array<std::uint64_t, 4>;

Channels ChannelsOf(std::uint32_t colour) {
  const std::uint64_t a = colour >> 24;
  return {(colour & 0xFF) * a, (colour >> 8 & 0xFF) * a, (colour >> 16 & 0xFF) * a, a};
}

// Where the pixels of one source row land in its sums: per preview column
// the premultiplied channels, weighted by how much of each pixel the column
// covers, in units of 1 / (width x preview width) as RunLengthReducer counts
// them. Kept in a local object while a row is decoded, so that its fields
// stay in registers: this runs once a run, a hundred million times a file,
// and the current column's sums are added up there and stored once.
class Cursor {
 public:
  Cursor(std::uint64_t width, std::uint64_t outWidth, std::uint64_t* sums)
      : width_(width), outWidth_(outWidth), sums_(sums) {}

  void Seek(std::uint64_t x) {
    Store();
    x_ = x;
    if (x_ >= width_) return;
    d_ = x_ * outWidth_ / width_;
    boundary_ = (d_ + 1) * width_;
    lo_ = x_ * outWidth_;
  }
  std::uint64_t Column() const { return x_; }
  // The preview columns stored to, [First(), End()); call after Store().
  std::uint64_t First() const { return first_; }
  std::uint64_t End() const { return end_; }

  // Adds the current column's sums to the row's.
  void Store() {
    if (!pending_) return;
    std::uint64_t* slot = sums_ + d_ * 4;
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

  // `count` pixels of the premultiplied channels `c`, cut at the row's end.
  QUORRIN_INLINE void Add(std::uint64_t count, const std::uint64_t* c) {
    if (x_ >= width_) return;
    count = std::min(count, width_ - x_);
    x_ += count;
    const std::uint64_t hi = lo_ + count * outWidth_;
    for (;;) {
      const std::uint64_t stop = std::min(hi, boundary_);
      Accumulate(c, stop - lo_);
      lo_ = stop;
      if (stop < boundary_) return;
      NextColumn();
      if (stop == hi) return;
    }
  }

  // `count` pixels alternating between `even` and `odd`, as RLE4 runs are:
  // the pixels wholly inside one preview column at once, each colour's
  // share, and a pixel a column boundary cuts on its own.
  QUORRIN_INLINE void AddAlternating(std::uint64_t count, const std::uint64_t* even,
                                     const std::uint64_t* odd) {
    if (x_ >= width_) return;
    count = std::min(count, width_ - x_);
    while (count > 0) {
      const std::uint64_t inside = std::min(count, boundary_ / outWidth_ - x_);
      if (inside == 0) {
        Add(1, even);
        std::swap(even, odd);
        --count;
        continue;
      }
      Accumulate(even, (inside + 1) / 2 * outWidth_);
      Accumulate(odd, inside / 2 * outWidth_);
      x_ += inside;
      lo_ += inside * outWidth_;
      count -= inside;
      if (inside % 2) std::swap(even, odd);
      if (lo_ == boundary_) NextColumn();
    }
  }

 private:
  // The channels `c` (each below 2^32) times `weight` (below 2^32) added to
  // the current column's sums: two 64-bit lanes a vector instruction.
  QUORRIN_INLINE void Accumulate(const std::uint64_t* c, std::uint64_t weight) {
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

  void NextColumn() {
    Store();
    ++d_;
    boundary_ += width_;
  }

  const std::uint64_t width_, outWidth_;
  std::uint64_t* const sums_;
#ifdef QUORRIN_SCAN_SSE2
  __m128i acc01_ = _mm_setzero_si128(), acc23_ = _mm_setzero_si128();
#else
  std::uint64_t acc_[4] = {};
#endif
  std::uint64_t x_ = 0, lo_ = 0, d_ = 0, boundary_ = 0;
  std::uint64_t first_ = 0, end_ = 0;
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
      const Channels& high = palette_[p[1] >> 4];
      const Channels& low = palette_[p[1] & 15];
      if (high == low)
        cursor.Add(count, high.data());
      else
        cursor.AddAlternating(count, high.data(), low.data());
    } else {
      const Channels c =
          ChannelsOf(0xFF000000u | std::uint32_t{p[3]} << 16 | std::uint32_t{p[2]} << 8 | p[1]);
      cursor.Add(count, c.data());
    }
  }

  // `count` literal pixels from p on, as many as the data holds; returns
  // where the next code starts.
  const unsigned char* Literal(const unsigned char* p, const unsigned char* e, unsigned count,
                               Cursor& cursor) const {
    const auto left = static_cast<std::uint64_t>(e - p);
    std::uint64_t bytes;
    if constexpr (kCoding == Coding::Rle8) {
      bytes = count;
      const std::uint64_t n = std::min<std::uint64_t>(count, left);
      for (std::uint64_t i = 0; i < n; ++i) cursor.Add(1, palette_[p[i]].data());
    } else if constexpr (kCoding == Coding::Rle4) {
      bytes = (count + 1) / 2;
      const std::uint64_t n = std::min<std::uint64_t>(count, left * 2);
      for (std::uint64_t i = 0; i < n; ++i)
        cursor.Add(1, palette_[i % 2 ? p[i / 2] & 15 : p[i / 2] >> 4].data());
    } else {
      bytes = std::uint64_t{count} * 3;
      const std::uint64_t n = std::min<std::uint64_t>(count, left / 3);
      for (std::uint64_t i = 0; i < n; ++i) {
        const unsigned char* q = p + 3 * i;
        const Channels c =
            ChannelsOf(0xFF000000u | std::uint32_t{q[2]} << 16 | std::uint32_t{q[1]} << 8 | q[0]);
        cursor.Add(1, c.data());
      }
    }
    const std::uint64_t skip = bytes + bytes % 2;
    return skip >= left ? e : p + skip;
  }

  const std::array<Channels, 256>& palette_;
};

// The preview rows a source row adds to, with its weight in each: the bands
// of the row's own preview row and its neighbours that hold it.
struct Targets {
  std::array<std::uint64_t, 2> dy{}, weight{};
  std::uint32_t count = 0;
};

Targets TargetsOf(std::uint64_t y, std::uint64_t h, std::uint64_t outHeight, std::uint64_t k) {
  Targets targets;
  const std::uint64_t dy = y * outHeight / h;
  for (std::uint64_t d = dy > 0 ? dy - 1 : 0; d <= dy + 1 && d < outHeight; ++d) {
    const Band band = BandOf(d, h, outHeight, k);
    if (y >= band.rows.first && y <= band.rows.last && targets.count < 2) {
      targets.dy[targets.count] = d;
      targets.weight[targets.count++] = band.Weight(y, outHeight);
    }
  }
  return targets;
}

// Decodes run-length data with one thread following the codes and several
// decoding the sampled rows. Work goes out in jobs: a few consecutive
// preview rows (in file order) with the codes of every source row they
// average, all in one buffer. Where a job's rows do not fit in half a buffer
// it gives up, and the caller decodes on one thread instead.
class ParallelDecoder {
 public:
  ParallelDecoder(const File& file, const Plan& plan, const Geometry& geometry,
                  const RunLengthTuning& tuning);
  // False where it gave up.
  bool Run(PreviewPicture& picture);

 private:
  struct Job {
    std::uint64_t group = 0;  // preview rows [group * rows, (group + 1) * rows) in file order
    std::vector<RowCodes> rows;
  };
  // What a thread keeps from one job to the next.
  struct Scratch {
    std::vector<std::uint64_t> row, sums;
    bool pictureMade = false;  // seen made once: the future is not asked again
  };

  std::uint64_t RowOf(std::uint64_t fileRow) const {
    return plan_.topDown ? fileRow : plan_.height - 1 - fileRow;
  }
  // The preview row dy, counted in file order.
  std::uint64_t FileOrderOf(std::uint64_t dy) const {
    return plan_.topDown ? dy : geometry_.outHeight - 1 - dy;
  }
  void AddRow(const RowCodes& codes, InFileOrder::Buffer& buffer, std::uint64_t start);
  void Send(Job job, InFileOrder::Buffer& buffer, std::uint64_t start);
  std::uint64_t CarryFrom() const;
  void Decode(const Job& job, const unsigned char* data, std::uint64_t start, Scratch& scratch);
  template <Coding kCoding>
  void DecodeRows(const Job& job, const unsigned char* data, std::uint64_t start, Scratch& scratch);
  void Finish(std::uint64_t dy, const std::uint64_t* sums);

  const File& file_;
  const Plan& plan_;
  const Geometry& geometry_;
  const RunLengthTuning tuning_;
  std::uint64_t k_;               // rows a tall band averages, as RunLengthReducer takes it
  std::uint64_t rowsPerJob_ = 1;  // preview rows a job finishes
  std::uint32_t threads_ = 0;     // 0: jobs run on the caller
  std::size_t bufferBytes_ = 0;
  std::array<Channels, 256> palette_{};
  const Checkerboard checkerboard_;
  CodeScanner scanner_;
  std::deque<Job> open_;  // jobs still receiving rows, in file order
  // The picture is made on a thread while the first jobs are decoded.
  std::promise<void> making_;
  std::shared_future<void> made_;
  std::vector<Scratch> scratch_;
  InFileOrder* order_ = nullptr;
  PreviewPicture* picture_ = nullptr;
};

ParallelDecoder::ParallelDecoder(const File& file, const Plan& plan, const Geometry& geometry,
                                 const RunLengthTuning& tuning)
    : file_(file),
      plan_(plan),
      geometry_(geometry),
      tuning_(tuning),
      k_(RunLengthReducer::BandRowsOf(plan, geometry)),
      scanner_(plan) {
  for (std::size_t i = 0; i < 256; ++i) palette_[i] = ChannelsOf(plan.palette[i]);
  const std::uint32_t threads = tuning.threads != 0 ? tuning.threads : geometry.threads;
  threads_ = threads > 1 ? threads : 0;
  // About 128 KB of codes a job, and at most 512 KB of sums for its rows.
  const std::uint64_t h = plan.height, outHeight = geometry.outHeight;
  const std::uint64_t rowBytes = std::max<std::uint64_t>(1, (plan.fileSize - plan.dataStart) / h);
  const std::uint64_t bandBytes = rowBytes * std::max<std::uint64_t>(1, h / outHeight);
  const std::uint64_t bySums =
      std::max<std::uint64_t>(1, (std::uint64_t{16} << 10) / geometry.outWidth);
  rowsPerJob_ = std::clamp<std::uint64_t>((std::uint64_t{128} << 10) / bandBytes, 1, bySums);
  // Room for several jobs a buffer, 1 to 8 MB.
  bufferBytes_ =
      tuning.bufferBytes != 0
          ? tuning.bufferBytes
          : static_cast<std::size_t>(std::clamp<std::uint64_t>(
                8 * rowsPerJob_ * bandBytes, std::uint64_t{1} << 20, std::uint64_t{8} << 20));
}

// A source row the scanner has passed: added to the jobs of the preview rows
// it belongs to. Jobs of earlier preview rows can get no more, and go out.
void ParallelDecoder::AddRow(const RowCodes& codes, InFileOrder::Buffer& buffer,
                             std::uint64_t start) {
  const std::uint64_t y = RowOf(codes.fileRow);
  const Targets targets = TargetsOf(y, plan_.height, geometry_.outHeight, k_);
  if (targets.count == 0) return;
  std::array<std::uint64_t, 2> groups{};
  for (std::uint32_t t = 0; t < targets.count; ++t)
    groups[t] = FileOrderOf(targets.dy[t]) / rowsPerJob_;
  const std::uint64_t firstGroup = std::min(groups[0], targets.count > 1 ? groups[1] : groups[0]);
  while (!open_.empty() && open_.front().group < firstGroup) {
    Send(std::move(open_.front()), buffer, start);
    open_.pop_front();
  }
  for (std::uint32_t t = 0; t < targets.count; ++t) {
    if (t == 1 && groups[1] == groups[0]) break;
    auto job = std::find_if(open_.begin(), open_.end(),
                            [&](const Job& j) { return j.group == groups[t]; });
    if (job == open_.end()) {
      open_.push_back({groups[t], {}});
      std::sort(open_.begin(), open_.end(),
                [](const Job& a, const Job& b) { return a.group < b.group; });
      job = std::find_if(open_.begin(), open_.end(),
                         [&](const Job& j) { return j.group == groups[t]; });
    }
    job->rows.push_back(codes);
  }
}

void ParallelDecoder::Send(Job job, InFileOrder::Buffer& buffer, std::uint64_t start) {
  const unsigned char* data = buffer.data();
  order_->Post(&buffer, [this, job = std::move(job), data, start](std::uint32_t thread) {
    Decode(job, data, start, scratch_[thread]);
  });
}

// The first byte a buffer must carry into the next: the first row of the
// jobs still open, the row being scanned where it is needed, and the code
// the scanner stopped at.
std::uint64_t ParallelDecoder::CarryFrom() const {
  std::uint64_t from = scanner_.Position();
  for (const Job& job : open_)
    if (!job.rows.empty()) from = std::min(from, job.rows.front().begin);
  if (scanner_.FileRow() < plan_.height &&
      TargetsOf(RowOf(scanner_.FileRow()), plan_.height, geometry_.outHeight, k_).count > 0)
    from = std::min(from, scanner_.RowBegin());
  return from;
}

void ParallelDecoder::Decode(const Job& job, const unsigned char* data, std::uint64_t start,
                             Scratch& scratch) {
  if (plan_.coding == Coding::Rle8)
    DecodeRows<Coding::Rle8>(job, data, start, scratch);
  else if (plan_.coding == Coding::Rle4)
    DecodeRows<Coding::Rle4>(job, data, start, scratch);
  else
    DecodeRows<Coding::Rle24>(job, data, start, scratch);
}

// Decodes a job's rows and adds each to its preview rows, then finishes
// those preview rows.
template <Coding kCoding>
void ParallelDecoder::DecodeRows(const Job& job, const unsigned char* data, std::uint64_t start,
                                 Scratch& scratch) {
  const std::uint64_t outHeight = geometry_.outHeight, outWidth = geometry_.outWidth;
  const std::uint64_t first = job.group * rowsPerJob_;
  const std::uint64_t end = std::min(outHeight, first + rowsPerJob_);
  const std::size_t rowSlots = static_cast<std::size_t>(outWidth) * 4;
  scratch.sums.assign(static_cast<std::size_t>(end - first) * rowSlots, 0);
  scratch.row.assign(rowSlots, 0);
  const RowDecoder<kCoding> decoder(palette_);
  for (const RowCodes& codes : job.rows) {
    const unsigned char* from = data + (codes.begin - start);
    const unsigned char* to = data + (codes.end - start);
    const Targets targets = TargetsOf(RowOf(codes.fileRow), plan_.height, outHeight, k_);
    std::uint64_t* bands[2] = {};
    for (std::uint32_t t = 0; t < targets.count; ++t) {
      const std::uint64_t j = FileOrderOf(targets.dy[t]);
      if (j >= first && j < end)
        bands[t] = &scratch.sums[static_cast<std::size_t>(j - first) * rowSlots];
    }
    // A row of weight 1 in one preview row (as sampled bands' are) is
    // decoded straight into that row's sums.
    if (targets.count == 1 && targets.weight[0] == 1) {
      if (bands[0] != nullptr) {
        Cursor cursor(plan_.width, outWidth, bands[0]);
        cursor.Seek(codes.column);
        decoder.Decode(from, to, cursor);
      }
      continue;
    }
    Cursor cursor(plan_.width, outWidth, scratch.row.data());
    cursor.Seek(codes.column);
    const auto [touched, past] = decoder.Decode(from, to, cursor);
    for (std::uint32_t t = 0; t < targets.count; ++t) {
      if (bands[t] == nullptr) continue;
      for (std::size_t i = static_cast<std::size_t>(touched) * 4; i < past * 4; ++i)
        bands[t][i] += scratch.row[i] * targets.weight[t];
    }
    std::fill(scratch.row.begin() + static_cast<std::ptrdiff_t>(touched * 4),
              scratch.row.begin() + static_cast<std::ptrdiff_t>(past * 4), 0);
  }
  if (!scratch.pictureMade) {
    made_.get();
    scratch.pictureMade = true;
  }
  for (std::uint64_t j = first; j < end; ++j)
    Finish(FileOrderOf(j), &scratch.sums[static_cast<std::size_t>(j - first) * rowSlots]);
}

// The pixels of preview row dy from its sums.
void ParallelDecoder::Finish(std::uint64_t dy, const std::uint64_t* sums) {
  const Band band = BandOf(dy, plan_.height, geometry_.outHeight, k_);
  const std::uint64_t n = plan_.width * band.total;
  const Divider total(n), colour(n * 255);
  std::uint32_t* out = &picture_->pixels[static_cast<std::size_t>(dy) * geometry_.outWidth];
  for (std::uint32_t dx = 0; dx < geometry_.outWidth; ++dx)
    out[dx] = PixelOf<true>(&sums[std::size_t{dx} * 4], total, colour);
  checkerboard_.Flatten(out, geometry_.outWidth, static_cast<std::uint32_t>(dy));
}

bool ParallelDecoder::Run(PreviewPicture& picture) {
  picture_ = &picture;
  // No more than the codes need, for a small file.
  const std::size_t capacity = static_cast<std::size_t>(std::clamp<std::uint64_t>(
      plan_.fileSize - plan_.dataStart, 16, std::max<std::size_t>(bufferBytes_, 16)));
  scratch_.assign(std::max(threads_, 1u), Scratch{});
  InFileOrder order(threads_, 6);
  order_ = &order;
  made_ = making_.get_future().share();
  order.Post(nullptr, [this](std::uint32_t) {
    try {
      // The bare board: what a row no code reaches shows.
      const std::uint32_t width = geometry_.outWidth, height = geometry_.outHeight;
      picture_->pixels.resize(std::size_t{width} * height);
      for (std::uint32_t y = 0; y < height; ++y) {
        std::uint32_t* row = &picture_->pixels[std::size_t{y} * width];
        std::fill(row, row + width, kMissing);
        checkerboard_.Flatten(row, width, y);
      }
      making_.set_value();
    } catch (...) {
      making_.set_exception(std::current_exception());
    }
  });
  InFileOrder::Buffer* buffer = &order.Take();
  std::uint64_t start = plan_.dataStart, filled = 0;
  const auto onRow = [&](const RowCodes& codes) { AddRow(codes, *buffer, start); };
  for (;;) {
    // Fill the buffer after what it holds, and scan what it holds.
    const std::uint64_t from = start + filled;
    const std::uint64_t more = std::min<std::uint64_t>(capacity - filled, plan_.fileSize - from);
    buffer->resize(capacity);
    if (more > 0) file_.ReadAt(from, buffer->data() + filled, static_cast<std::size_t>(more));
    filled += more;
    const bool last = start + filled == plan_.fileSize;
    scanner_.Scan(buffer->data(), start, start + filled, last, onRow);
    if (scanner_.Done()) break;
    // Carry what is still needed into the next buffer.
    const std::uint64_t carryFrom = CarryFrom();
    const std::uint64_t carried = start + filled - carryFrom;
    if (carried > capacity / 2) {
      order.Release(*buffer);
      order.Finish();
      return false;
    }
    InFileOrder::Buffer& next = order.Take();
    next.resize(capacity);
    std::memcpy(next.data(), buffer->data() + (carryFrom - start),
                static_cast<std::size_t>(carried));
    order.Release(*buffer);
    buffer = &next;
    start = carryFrom;
    filled = carried;
  }
  for (Job& job : open_) Send(std::move(job), *buffer, start);
  open_.clear();
  order.Release(*buffer);
  order.Finish();
  return true;
}

// Follows the codes front to back, each source row reduced as it is decoded.
class SerialDecoder {
 public:
  SerialDecoder(const File& file, const Plan& plan, const Geometry& geometry)
      : plan_(plan), reducer_(plan, geometry), in_(file, plan.dataStart, plan.fileSize) {}

  PreviewPicture Run() {
    reducer_.StartRow(RowOf(0));
    unsigned first, second;
    while (fileRow_ < plan_.height && in_.Next(first) && in_.Next(second)) {
      const bool go = first != 0 ? Repeat(first, second) : Escape(second);
      if (!go) break;
    }
    reducer_.EndRow();
    return reducer_.Finish();
  }

 private:
  std::uint64_t RowOf(std::uint64_t fileRow) const {
    return plan_.topDown ? fileRow : plan_.height - 1 - fileRow;
  }
  std::uint32_t Colour(unsigned index) const { return plan_.palette[index & 0xFF]; }

  // A run of `count` pixels; false where the stream ends inside it.
  bool Repeat(unsigned count, unsigned second) {
    if (plan_.coding == Coding::Rle8) {
      reducer_.Add(count, Colour(second));
    } else if (plan_.coding == Coding::Rle4) {
      const std::uint32_t high = Colour(second >> 4), low = Colour(second & 15);
      if (high == low) {
        reducer_.Add(count, high);
      } else {
        for (unsigned i = 0; i < count; ++i) reducer_.Add(1, i % 2 ? low : high);
      }
    } else {
      unsigned g, r;
      if (!in_.Next(g) || !in_.Next(r)) return false;
      reducer_.Add(count, 0xFF000000u | r << 16 | g << 8 | second);
    }
    return true;
  }

  // End of line, end of picture, delta or a literal group; false where the
  // decoding ends.
  bool Escape(unsigned second) {
    if (second == 0 || second == 1) {
      reducer_.EndRow();
      if (second == 1) return false;
      if (++fileRow_ < plan_.height) reducer_.StartRow(RowOf(fileRow_));
      return true;
    }
    if (second == 2) {
      // Right and further rows on; the pixels passed over stay missing.
      unsigned right, down;
      if (!in_.Next(right) || !in_.Next(down)) return false;
      const std::uint64_t column = reducer_.Column() + right;
      if (down > 0) {
        reducer_.EndRow();
        fileRow_ += down;
        if (fileRow_ >= plan_.height) return false;
        reducer_.StartRow(RowOf(fileRow_));
      }
      reducer_.Seek(column);
      return true;
    }
    return Literal(second);
  }

  // `count` literal pixels, padded to an even number of bytes.
  bool Literal(unsigned count) {
    std::uint64_t bytes = 0;
    bool whole = true;
    if (plan_.coding == Coding::Rle8) {
      for (unsigned i = 0; i < count && whole; ++i) {
        unsigned index;
        whole = in_.Next(index);
        if (whole) reducer_.Add(1, Colour(index));
      }
      bytes = count;
    } else if (plan_.coding == Coding::Rle4) {
      unsigned pair = 0;
      for (unsigned i = 0; i < count && whole; ++i) {
        if (i % 2 == 0) whole = in_.Next(pair);
        if (whole) reducer_.Add(1, Colour(i % 2 ? pair & 15 : pair >> 4));
      }
      bytes = (count + 1) / 2;
    } else {
      for (unsigned i = 0; i < count && whole; ++i) {
        unsigned b, g, r;
        whole = in_.Next(b) && in_.Next(g) && in_.Next(r);
        if (whole) reducer_.Add(1, 0xFF000000u | r << 16 | g << 8 | b);
      }
      bytes = std::uint64_t{count} * 3;
    }
    unsigned pad;
    return whole && !(bytes % 2 == 1 && !in_.Next(pad));
  }

  const Plan& plan_;
  RunLengthReducer reducer_;
  ByteStream in_;
  std::uint64_t fileRow_ = 0;
};

}  // namespace

PreviewPicture ReduceRunLength(const File& file, const Plan& plan, const Geometry& geometry,
                               const RunLengthTuning& tuning) {
  if (!tuning.serial) {
    PreviewPicture picture;
    picture.width = geometry.outWidth;
    picture.height = geometry.outHeight;
    picture.hasAlpha = false;
    if (ParallelDecoder(file, plan, geometry, tuning).Run(picture)) return picture;
  }
  PreviewPicture picture = SerialDecoder(file, plan, geometry).Run();
  FlattenOverCheckerboard(picture);
  return picture;
}

}  // namespace quorrin::preview
