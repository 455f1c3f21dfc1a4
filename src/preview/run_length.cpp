#include "preview/run_length.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "preview/averaging.h"
#include "preview/checkerboard.h"
#include "preview/read_ahead.h"
#include "preview/run_length_rows.h"
#include "preview/run_length_scan.h"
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

// The preview rows a source row adds to, with its weight in each: the bands
// of the row's own preview row and its neighbours that hold it.
struct Targets {
  std::array<std::uint64_t, 2> dy{}, weight{};
  std::uint32_t count = 0;
};

// The preview rows' bands, worked out once: every source row the scanner
// passes asks which of them hold it.
class Bands {
 public:
  Bands(std::uint64_t h, std::uint64_t outHeight, std::uint64_t k) : h_(h), outHeight_(outHeight) {
    bands_.reserve(static_cast<std::size_t>(outHeight));
    for (std::uint64_t d = 0; d < outHeight; ++d) bands_.push_back(BandOf(d, h, outHeight, k));
  }
  const Band& operator[](std::uint64_t dy) const { return bands_[static_cast<std::size_t>(dy)]; }

  Targets Of(std::uint64_t y) const {
    Targets targets;
    const std::uint64_t dy = y * outHeight_ / h_;
    for (std::uint64_t d = dy > 0 ? dy - 1 : 0; d <= dy + 1 && d < outHeight_; ++d) {
      const Band& band = bands_[static_cast<std::size_t>(d)];
      if (y >= band.rows.first && y <= band.rows.last && targets.count < 2) {
        targets.dy[targets.count] = d;
        targets.weight[targets.count++] = band.Weight(y, outHeight_);
      }
    }
    return targets;
  }

 private:
  std::uint64_t h_, outHeight_;
  std::vector<Band> bands_;
};

// Decodes run-length data with one thread following the codes and several
// decoding the sampled rows. Work goes out in jobs: a few consecutive
// preview rows (in file order) with the codes of every source row they
// average, all in one buffer. Where a job's rows do not fit in the room a
// buffer keeps for rows carried over from the block before, it gives up,
// and the caller decodes on one thread instead.
class ParallelDecoder {
 public:
  ParallelDecoder(const File& file, const Plan& plan, const Geometry& geometry,
                  const RunLengthTuning& tuning);
  // False where it gave up.
  bool Run(PreviewPicture& picture);

 private:
  // The codes one buffer holds: file offsets from `start` on, at `data`.
  struct Window {
    Scheduler::Buffer* buffer = nullptr;
    const unsigned char* data = nullptr;
    std::uint64_t start = 0;
  };
  // Buffers the codes are read into, and how many of them are read ahead
  // of the scanner.
  static constexpr std::size_t kBuffers = 6, kReadAhead = 2;
  // A block's bytes at the least and the most; a buffer holds half as much
  // again. The buffers and the 16 MB picture stay well under the preview's
  // 64 MB, whatever the rows' size.
  static constexpr std::uint64_t kLeastBlock = 512u << 10, kMostBlock = 4u << 20;
  static_assert(kBuffers * (kMostBlock + kMostBlock / 2) + (16u << 20) <= (56u << 20));
  struct Job {
    std::uint64_t group = 0;  // preview rows [group * rows, (group + 1) * rows) in file order
    std::vector<RowCodes> rows;
  };
  // What a thread keeps from one job to the next.
  struct Scratch {
    std::vector<std::uint64_t> row, sums;
  };

  void AddRow(const RowCodes& codes, const Window& window);
  std::uint64_t LastFileRowOf(std::uint64_t group) const;
  void Send(Job job, const Window& window);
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
  const Bands bands_;
  CodeScanner scanner_;
  std::deque<Job> open_;  // jobs still receiving rows, in file order
  std::vector<Scratch> scratch_;
  std::vector<unsigned char> finished_;  // a preview row's pixels are written
  Scheduler* order_ = nullptr;
  PreviewPicture* picture_ = nullptr;
};

ParallelDecoder::ParallelDecoder(const File& file, const Plan& plan, const Geometry& geometry,
                                 const RunLengthTuning& tuning)
    : file_(file),
      plan_(plan),
      geometry_(geometry),
      tuning_(tuning),
      k_(RunLengthReducer::BandRowsOf(plan, geometry)),
      bands_(plan.height, geometry.outHeight, k_),
      scanner_(plan) {
  for (std::size_t i = 0; i < 256; ++i) palette_[i] = ChannelsOf(plan.palette[i]);
  const std::uint32_t threads = tuning.threads != 0 ? tuning.threads : geometry.threads;
  threads_ = threads > 1 ? threads : 0;
  // About 256 KB of codes a job, and at most 512 KB of sums for its rows:
  // each job costs the scanner a wake-up of a thread.
  const std::uint64_t h = plan.height, outHeight = geometry.outHeight;
  const std::uint64_t rowBytes = std::max<std::uint64_t>(1, (plan.fileSize - plan.dataStart) / h);
  const std::uint64_t bandBytes = rowBytes * std::max<std::uint64_t>(1, h / outHeight);
  const std::uint64_t bySums =
      std::max<std::uint64_t>(1, (std::uint64_t{16} << 10) / geometry.outWidth);
  rowsPerJob_ = std::clamp<std::uint64_t>((std::uint64_t{256} << 10) / bandBytes, 1, bySums);
  // Room for two jobs in the half that carries rows over, and no more,
  // since each buffer's pages are touched once, and in a new process that
  // costs 3 us a page here.
  bufferBytes_ = tuning.bufferBytes != 0
                     ? tuning.bufferBytes
                     : static_cast<std::size_t>(std::clamp<std::uint64_t>(
                           4 * rowsPerJob_ * bandBytes, kLeastBlock, kMostBlock));
}

// A source row the scanner has passed: added to the jobs of the preview rows
// it belongs to. Jobs of earlier preview rows can get no more, and go out.
void ParallelDecoder::AddRow(const RowCodes& codes, const Window& window) {
  const std::uint64_t y = RowOf(plan_, codes.fileRow);
  const Targets targets = bands_.Of(y);
  if (targets.count == 0) {
    // Past the last row a job averages, it can get no more: out it goes
    // now, so that its rows are not carried over to the next sampled row.
    while (!open_.empty() && LastFileRowOf(open_.front().group) < codes.fileRow) {
      Send(std::move(open_.front()), window);
      open_.pop_front();
    }
    return;
  }
  std::array<std::uint64_t, 2> groups{};
  for (std::uint32_t t = 0; t < targets.count; ++t)
    groups[t] = PreviewRowOf(plan_, geometry_, targets.dy[t]) / rowsPerJob_;
  const std::uint64_t firstGroup = std::min(groups[0], targets.count > 1 ? groups[1] : groups[0]);
  while (!open_.empty() && open_.front().group < firstGroup) {
    Send(std::move(open_.front()), window);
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

// The last file row any preview row of `group` averages: the band of its
// last preview row in file order, bands following the rows' order.
std::uint64_t ParallelDecoder::LastFileRowOf(std::uint64_t group) const {
  const std::uint64_t last =
      std::min<std::uint64_t>((group + 1) * rowsPerJob_, geometry_.outHeight) - 1;
  const Band& band = bands_[PreviewRowOf(plan_, geometry_, last)];
  return plan_.topDown ? band.rows.last : plan_.height - 1 - band.rows.first;
}

void ParallelDecoder::Send(Job job, const Window& window) {
  order_->Post(window.buffer, [this, job = std::move(job), window](std::uint32_t thread) {
    Decode(job, window.data, window.start, scratch_[thread]);
  });
}

// The first byte a buffer must carry into the next: the first row of the
// jobs still open, the row being scanned where it is needed, and the code
// the scanner stopped at.
std::uint64_t ParallelDecoder::CarryFrom() const {
  std::uint64_t from = scanner_.Position();
  for (const Job& job : open_)
    if (!job.rows.empty()) from = std::min(from, job.rows.front().begin);
  // The row being scanned from its start: a needed row's codes, and where a
  // delta leaves another, are worked out from there.
  if (scanner_.FileRow() < plan_.height) from = std::min(from, scanner_.RowBegin());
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
    const Targets targets = bands_.Of(RowOf(plan_, codes.fileRow));
    std::uint64_t* bands[2] = {};
    for (std::uint32_t t = 0; t < targets.count; ++t) {
      const std::uint64_t j = PreviewRowOf(plan_, geometry_, targets.dy[t]);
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
  for (std::uint64_t j = first; j < end; ++j)
    Finish(PreviewRowOf(plan_, geometry_, j),
           &scratch.sums[static_cast<std::size_t>(j - first) * rowSlots]);
}

// The pixels of preview row dy from its sums.
void ParallelDecoder::Finish(std::uint64_t dy, const std::uint64_t* sums) {
  const Band& band = bands_[dy];
  const std::uint64_t n = plan_.width * band.total;
  const Divider total(n), colour(n * 255);
  std::uint32_t* out = &picture_->pixels[static_cast<std::size_t>(dy) * geometry_.outWidth];
  for (std::uint32_t dx = 0; dx < geometry_.outWidth; ++dx)
    out[dx] = PixelOf<true>(&sums[std::size_t{dx} * 4], total, colour);
  checkerboard_.Flatten(out, geometry_.outWidth, static_cast<std::uint32_t>(dy));
  finished_[static_cast<std::size_t>(dy)] = 1;
}

bool ParallelDecoder::Run(PreviewPicture& picture) {
  if (plan_.fileSize <= plan_.dataStart) return false;  // no codes: nothing to share
  picture_ = &picture;
  // No more than the codes need, for a small file.
  const std::size_t block = static_cast<std::size_t>(std::clamp<std::uint64_t>(
      plan_.fileSize - plan_.dataStart, 16, std::max<std::size_t>(bufferBytes_, 16)));
  const std::size_t room = block / 2;
  scratch_.assign(std::max(threads_, 1u), Scratch{});
  Scheduler order(threads_, kBuffers);
  order_ = &order;
  // Every row is written by a job, or at the end, if no code reaches it.
  picture_->pixels.resize(std::size_t{geometry_.outWidth} * geometry_.outHeight);
  finished_.assign(geometry_.outHeight, 0);
  ReadAhead reader(file_, plan_.dataStart, plan_.fileSize, room, block);
  const auto release = [&order, &reader] {
    for (Scheduler::Buffer* buffer : reader.Drain()) order.Release(*buffer);
  };
  Window window, previous;
  std::uint64_t carryFrom = plan_.dataStart, carried = 0;
  const auto onRow = [&](const RowCodes& codes) { AddRow(codes, window); };
  for (;;) {
    while (reader.More() && reader.Pending() < kReadAhead) reader.Ask(order.Take());
    const ReadAhead::Block read = reader.Next();
    // What the previous buffer carries goes just before the block.
    unsigned char* data = read.buffer->data() + (room - carried);
    if (carried > 0)
      std::memcpy(data, previous.data + (carryFrom - previous.start),
                  static_cast<std::size_t>(carried));
    if (previous.buffer != nullptr) order.Release(*previous.buffer);
    window = {read.buffer, data, carryFrom};
    const std::uint64_t end = read.offset + read.length;
    scanner_.Scan(data, carryFrom, end, end == plan_.fileSize, onRow);
    if (scanner_.Done()) break;
    carryFrom = CarryFrom();
    carried = end - carryFrom;
    if (carried > room) {
      order.Release(*window.buffer);
      release();
      order.Finish();
      return false;
    }
    previous = window;
  }
  for (Job& job : open_) Send(std::move(job), window);
  open_.clear();
  order.Release(*window.buffer);
  release();
  order.Finish();
  // The rows no code reached show the bare board.
  for (std::uint32_t dy = 0; dy < geometry_.outHeight; ++dy) {
    if (finished_[dy] != 0) continue;
    std::uint32_t* row = &picture_->pixels[std::size_t{dy} * geometry_.outWidth];
    std::fill(row, row + geometry_.outWidth, kMissing);
    checkerboard_.Flatten(row, geometry_.outWidth, dy);
  }
  return true;
}

// Writes the pixels of a picture no larger than the preview straight into
// it: each source pixel is one preview pixel, which the area average would
// give back unchanged (every colour the codes give is opaque). The calls of
// RunLengthReducer, and the same picture.
class DirectWriter {
 public:
  DirectWriter(const Plan& plan, const Geometry& geometry) : width_(plan.width) {
    picture_.width = geometry.outWidth;
    picture_.height = geometry.outHeight;
    picture_.hasAlpha = true;
    picture_.pixels.assign(std::size_t{geometry.outWidth} * geometry.outHeight, kMissing);
  }
  void StartRow(std::uint64_t y) {
    row_ = &picture_.pixels[static_cast<std::size_t>(y * width_)];
    x_ = 0;
  }
  void EndRow() {}
  void Seek(std::uint64_t x) { x_ = x; }
  std::uint64_t Column() const { return x_; }
  void Add(std::uint64_t count, std::uint32_t colour) {
    if (x_ >= width_) return;
    count = std::min(count, width_ - x_);
    std::fill(row_ + x_, row_ + x_ + count, colour);
    x_ += count;
  }
  PreviewPicture Finish() { return std::move(picture_); }

 private:
  const std::uint64_t width_;
  PreviewPicture picture_;
  std::uint32_t* row_ = nullptr;
  std::uint64_t x_ = 0;
};

// Follows the codes front to back, each source row handed to `Sink` (a
// RunLengthReducer, or a DirectWriter) as it is decoded.
template <typename Sink>
class SerialDecoder {
 public:
  SerialDecoder(const File& file, const Plan& plan, const Geometry& geometry)
      : plan_(plan), reducer_(plan, geometry), in_(file, plan.dataStart, plan.fileSize) {}

  PreviewPicture Run() {
    reducer_.StartRow(RowOf(plan_, 0));
    unsigned first, second;
    while (fileRow_ < plan_.height && in_.Next(first) && in_.Next(second)) {
      const bool go = first != 0 ? Repeat(first, second) : Escape(second);
      if (!go) break;
    }
    reducer_.EndRow();
    return reducer_.Finish();
  }

 private:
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
      reducer_.Add(count, OpaqueColour(second, g, r));
    }
    return true;
  }

  // End of line, end of picture, delta or a literal group; false where the
  // decoding ends.
  bool Escape(unsigned second) {
    if (second == 0 || second == 1) {
      reducer_.EndRow();
      if (second == 1) return false;
      if (++fileRow_ < plan_.height) reducer_.StartRow(RowOf(plan_, fileRow_));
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
        reducer_.StartRow(RowOf(plan_, fileRow_));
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
        if (whole) reducer_.Add(1, OpaqueColour(b, g, r));
      }
      bytes = std::uint64_t{count} * 3;
    }
    unsigned pad;
    return whole && !(bytes % 2 == 1 && !in_.Next(pad));
  }

  const Plan& plan_;
  Sink reducer_;
  ByteStream in_;
  std::uint64_t fileRow_ = 0;
};

}  // namespace

PreviewPicture ReduceRunLength(const File& file, const Plan& plan, const Geometry& geometry,
                               const RunLengthTuning& tuning) {
  if (!tuning.serial && geometry.outWidth == plan.width && geometry.outHeight == plan.height) {
    PreviewPicture picture = SerialDecoder<DirectWriter>(file, plan, geometry).Run();
    FlattenOverCheckerboard(picture);
    return picture;
  }
  if (!tuning.serial) {
    PreviewPicture picture;
    picture.width = geometry.outWidth;
    picture.height = geometry.outHeight;
    picture.hasAlpha = false;
    if (ParallelDecoder(file, plan, geometry, tuning).Run(picture)) return picture;
  }
  PreviewPicture picture = SerialDecoder<RunLengthReducer>(file, plan, geometry).Run();
  FlattenOverCheckerboard(picture);
  return picture;
}

}  // namespace quorrin::preview
