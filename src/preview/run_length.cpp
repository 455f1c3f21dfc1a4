#include "preview/run_length.h"

#include <algorithm>
#include <vector>

#include "preview/run_reducer.h"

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

PreviewPicture ReduceRunLength(const File& file, const Plan& plan, const Geometry& geometry) {
  return SerialDecoder(file, plan, geometry).Run();
}

}  // namespace quorrin::preview
