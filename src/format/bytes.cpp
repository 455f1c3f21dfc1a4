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
    const std::uint64_t start = at - at % kBlockSize;
    if (start != blockOffset_) {
      block_.resize(kBlockSize);
      block_.resize(inner_.ReadUpTo(start, block_.data(), kBlockSize));
      blockOffset_ = start;
    }
    if (at - start >= block_.size()) break;  // the source ended early
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(count - done, block_.size() - (at - start)));
    std::memcpy(out + done, block_.data() + (at - start), n);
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
