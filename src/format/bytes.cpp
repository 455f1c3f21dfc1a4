#include "format/bytes.h"

#include <algorithm>
#include <cstring>

#include "common/error.h"

namespace quorrin::format {

void RaiseMalformed(const std::string& what) {
  throw Error(ErrorNumber::MalformedImage, "The image is damaged: " + what);
}

std::size_t BlockCache::ReadUpTo(std::uint64_t offset, void* data, std::size_t count) const {
  if (count >= kBlockSize) return inner_.ReadUpTo(offset, data, count);
  auto* out = static_cast<std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < count && offset + done < size_) {
    const std::uint64_t at = offset + done;
    if (at < blockOffset_ || at - blockOffset_ >= block_.size()) {
      // Most headers end within the first page, which is read alone; a
      // reader that goes further is given whole blocks. None reaches past
      // the end, which would cost a read that returns nothing.
      const std::uint64_t start = at - at % kFirstBlockSize;
      const std::uint64_t wanted = block_.empty() ? kFirstBlockSize : kBlockSize;
      block_.resize(static_cast<std::size_t>(std::min(wanted, size_ - start)));
      block_.resize(inner_.ReadUpTo(start, block_.data(), block_.size()));
      blockOffset_ = start;
      if (at - start >= block_.size()) break;  // the source ended early
    }
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(count - done, block_.size() - (at - blockOffset_)));
    std::memcpy(out + done, block_.data() + (at - blockOffset_), n);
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
