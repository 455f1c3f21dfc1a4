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
#include "preview/run_length_jobs.h"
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

// The bytes of codes behind one preview row, on average.
std::uint64_t BandBytesOf(const Plan& plan, const Geometry& geometry) {
  const std::uint64_t h = plan.height, outHeight = geometry.outHeight;
  const std::uint64_t rowBytes = std::max<std::uint64_t>(1, (plan.fileSize - plan.dataStart) / h);
  return rowBytes * std::max<std::uint64_t>(1, h / outHeight);
}

// Decodes run-length data with one thread following the codes and several
// decoding the sampled rows. Work goes out in jobs, each with its codes in
// one buffer. Where a job's rows do not fit in the room a buffer keeps for
// rows carried over from the block before, it gives up, and the caller
// decodes on one thread instead.
class ParallelDecoder {
 public:
  ParallelDecoder(const File& file, const Plan& plan, const Geometry& geometry,
                  const RunLengthTuning& tuning);
  // False where it gave up.
  bool Run(PreviewPicture& picture);

 private:
  // The codes one buffer holds: file offsets from `start` on, at `data`.
  struct CodeView {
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

  std::uint64_t RowsPerJob() const;
  void AddRow(const RowCodes& codes, const CodeView& view);
  Job& OpenJob(std::uint64_t group);
  void SendBefore(std::uint64_t group, const CodeView& view);
  std::uint64_t LastFileRowOf(std::uint64_t group) const;
  void Send(Job job, const CodeView& view);
  std::uint64_t CarryFrom() const;
  bool Scan(Scheduler& scheduler, std::size_t room, std::size_t block, CodeView& view);

  const File& file_;
  const Plan& plan_;
  const Geometry& geometry_;
  const std::uint64_t bandRows_;  // rows a tall band averages, as RunLengthReducer takes it
  const Bands bands_;
  std::uint64_t rowsPerJob_ = 1;  // preview rows a job finishes
  std::uint32_t threads_ = 0;     // 0: jobs run on the caller
  std::size_t bufferBytes_ = 0;
  CodeScanner scanner_;
  std::deque<Job> open_;  // jobs still receiving rows, in file order
  std::vector<Scratch> scratch_;
  JobDecoder decoder_;
  Scheduler* scheduler_ = nullptr;
};

ParallelDecoder::ParallelDecoder(const File& file, const Plan& plan, const Geometry& geometry,
                                 const RunLengthTuning& tuning)
    : file_(file),
      plan_(plan),
      geometry_(geometry),
      bandRows_(RunLengthReducer::BandRowsOf(plan, geometry)),
      bands_(plan.height, geometry.outHeight, bandRows_),
      rowsPerJob_(RowsPerJob()),
      scanner_(plan),
      decoder_(plan, geometry, bands_, rowsPerJob_) {
  const std::uint32_t threads = tuning.threads != 0 ? tuning.threads : geometry.threads;
  threads_ = threads > 1 ? threads : 0;
  // Room for two jobs in the half that carries rows over, and no more,
  // since each buffer's pages are touched once, and in a new process that
  // costs 1.7 to 3 us a page on one thread here, as measured at two times.
  const std::uint64_t bandBytes = BandBytesOf(plan, geometry);
  bufferBytes_ = tuning.bufferBytes != 0
                     ? tuning.bufferBytes
                     : static_cast<std::size_t>(std::clamp<std::uint64_t>(
                           4 * rowsPerJob_ * bandBytes, kLeastBlock, kMostBlock));
}

// About 256 KB of codes a job, and at most 512 KB of sums for its rows:
// each job costs the scanner a wake-up of a thread.
std::uint64_t ParallelDecoder::RowsPerJob() const {
  const std::uint64_t bySums =
      std::max<std::uint64_t>(1, (std::uint64_t{16} << 10) / geometry_.outWidth);
  return std::clamp<std::uint64_t>((std::uint64_t{256} << 10) / BandBytesOf(plan_, geometry_), 1,
                                   bySums);
}

// A source row the scanner has passed: added to the jobs of the preview rows
// it belongs to. Jobs of earlier preview rows can get no more, and go out.
void ParallelDecoder::AddRow(const RowCodes& codes, const CodeView& view) {
  const RowShares shares = bands_.SharesOf(RowOf(plan_, codes.fileRow));
  if (shares.count == 0) {
    // Past the last row a job averages, it can get no more: out it goes
    // now, so that its rows are not carried over to the next sampled row.
    while (!open_.empty() && LastFileRowOf(open_.front().group) < codes.fileRow) {
      Send(std::move(open_.front()), view);
      open_.pop_front();
    }
    return;
  }
  std::array<std::uint64_t, 2> groups{};
  for (std::uint32_t t = 0; t < shares.count; ++t)
    groups[t] = PreviewRowOf(plan_, geometry_, shares.dy[t]) / rowsPerJob_;
  SendBefore(std::min(groups[0], shares.count > 1 ? groups[1] : groups[0]), view);
  for (std::uint32_t t = 0; t < shares.count; ++t) {
    if (t == 1 && groups[1] == groups[0]) break;
    OpenJob(groups[t]).rows.push_back(codes);
  }
}

// Sends the open jobs of groups before `group`.
void ParallelDecoder::SendBefore(std::uint64_t group, const CodeView& view) {
  while (!open_.empty() && open_.front().group < group) {
    Send(std::move(open_.front()), view);
    open_.pop_front();
  }
}

// The open job of `group`, opened where it is not, the jobs kept in order.
Job& ParallelDecoder::OpenJob(std::uint64_t group) {
  const auto at = std::lower_bound(open_.begin(), open_.end(), group,
                                   [](const Job& job, std::uint64_t g) { return job.group < g; });
  if (at != open_.end() && at->group == group) return *at;
  return *open_.insert(at, Job{group, {}});
}

// The last file row any preview row of `group` averages: the band of its
// last preview row in file order, bands following the rows' order.
std::uint64_t ParallelDecoder::LastFileRowOf(std::uint64_t group) const {
  const std::uint64_t last =
      std::min<std::uint64_t>((group + 1) * rowsPerJob_, geometry_.outHeight) - 1;
  const Band& band = bands_[PreviewRowOf(plan_, geometry_, last)];
  return RowOf(plan_, plan_.topDown ? band.rows.last : band.rows.first);
}

void ParallelDecoder::Send(Job job, const CodeView& view) {
  scheduler_->Post(view.buffer, [this, job = std::move(job), view](std::uint32_t thread) {
    decoder_.Decode(job, view.data, view.start, scratch_[thread]);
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

// Reads the codes block by block and scans them, sending out the jobs as
// they fill; `view` is left on the last buffer, still taken. False where a
// job's rows do not fit in the room a buffer carries.
bool ParallelDecoder::Scan(Scheduler& scheduler, std::size_t room, std::size_t block,
                           CodeView& view) {
  ReadAhead reader(file_, plan_.dataStart, plan_.fileSize, room, block);
  const auto release = [&scheduler, &reader] {
    for (Scheduler::Buffer* buffer : reader.Drain()) scheduler.Release(*buffer);
  };
  CodeView previous;
  std::uint64_t carryFrom = plan_.dataStart, carried = 0;
  const auto onRow = [&](const RowCodes& codes) { AddRow(codes, view); };
  for (;;) {
    while (reader.More() && reader.Pending() < kReadAhead) reader.Ask(scheduler.Take());
    const ReadAhead::Block read = reader.Next();
    // What the previous buffer carries goes just before the block.
    unsigned char* data = read.buffer->data() + (room - carried);
    if (carried > 0)
      std::memcpy(data, previous.data + (carryFrom - previous.start),
                  static_cast<std::size_t>(carried));
    if (previous.buffer != nullptr) scheduler.Release(*previous.buffer);
    view = {read.buffer, data, carryFrom};
    const std::uint64_t end = read.offset + read.length;
    scanner_.Scan(data, carryFrom, end, end == plan_.fileSize, onRow);
    if (scanner_.Done()) break;
    carryFrom = CarryFrom();
    carried = end - carryFrom;
    if (carried > room) {
      release();
      return false;
    }
    previous = view;
  }
  release();
  return true;
}

bool ParallelDecoder::Run(PreviewPicture& picture) {
  if (plan_.fileSize <= plan_.dataStart) return false;  // no codes: nothing to share
  // No more than the codes need, for a small file.
  const std::size_t block = static_cast<std::size_t>(std::clamp<std::uint64_t>(
      plan_.fileSize - plan_.dataStart, 16, std::max<std::size_t>(bufferBytes_, 16)));
  scratch_.assign(std::max(threads_, 1u), Scratch{});
  // Every row is written by a job, or at the end, if no code reaches it.
  decoder_.Start(picture);
  Scheduler scheduler(threads_, kBuffers);
  scheduler_ = &scheduler;
  CodeView view;
  const bool scanned = Scan(scheduler, block / 2, block, view);
  if (scanned) {
    for (Job& job : open_) Send(std::move(job), view);
    open_.clear();
  }
  scheduler.Release(*view.buffer);
  scheduler.Finish();
  if (!scanned) return false;
  decoder_.FinishUnreached();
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
