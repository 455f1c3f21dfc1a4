#include "format/bytes.h"

#include <algorithm>
#include <cstring>

#include "common/error.h"

namespace quorrin::format {

void RaiseMalformed(const std::string& what) {
  throw Error(ErrorNumber::MalformedImage, "The image is damaged: " + what);
}

bool BlockCache::Load(std::uint64_t at) const {
  // The first block is the page that holds `at`; a reader that goes further
  // is given whole blocks. None reaches past the end, which would cost a
  // read that returns nothing.
  const std::uint64_t start = at - at % kFirstBlockSize;
  std::uint8_t* into = first_.data();
  std::uint64_t length = kFirstBlockSize;
  if (block_) {
    later_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, size_ - start)));
    into = later_.data();
    length = later_.size();
  }
  blockSize_ =
      inner_.ReadUpTo(start, into, static_cast<std::size_t>(std::min(length, size_ - start)));
  block_ = into;
  blockOffset_ = start;
  return at - start < blockSize_;
}

std::size_t BlockCache::ReadUpTo(std::uint64_t offset, void* data, std::size_t count) const {
  if (count >= kBlockSize) return inner_.ReadUpTo(offset, data, count);
  auto* out = static_cast<std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < count && offset + done < size_) {
    const std::uint64_t at = offset + done;
    if (at < blockOffset_ || at - blockOffset_ >= blockSize_) {
      if (!Load(at)) break;  // the source ended early
    }
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(count - done, blockSize_ - (at - blockOffset_)));
    std::memcpy(out + done, block_ + (at - blockOffset_), n);
    done += n;
  }
  return done;
}

Bytes ReadSome(const ByteSource& source, std::uint64_t offset, std::size_t count) {
  Bytes bytes(count);
  bytes.resize(source.ReadUpTo(offset, bytes.data(), count));
  return bytes;
}

Bytes ReadExactly(const ByteSource& source, std::uint64_t offset, std::size_t count,
                  const std::string& what) {
  if (count > kMaxStructureBytes) RaiseMalformed(what + " is larger than any image needs");
  if (!Inside(offset, count, source.Size()))
    RaiseMalformed(what + " runs past the end of the file");
  Bytes bytes = ReadSome(source, offset, count);
  if (bytes.size() != count) RaiseMalformed(what + " runs past the end of the file");
  return bytes;
}

}  // namespace quorrin::format
