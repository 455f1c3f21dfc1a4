#include "cli/cached_source.h"

#include <algorithm>
#include <cstring>

namespace quorrin::cli {

namespace {

// A reader that goes past the first page (EXIF with a thumbnail, a TIFF's
// directory at the end) is given larger blocks.
constexpr std::uint64_t kBlock = 64 * 1024;
constexpr std::size_t kBlocksKept = 4;

}  // namespace

CachedSource::CachedSource(const File& file) : file_(file), size_(file_.Size()) {
  firstPageSize_ = file_.ReadUpTo(0, firstPage_.data(),
                                  static_cast<std::size_t>(std::min<std::uint64_t>(size_, 4096)));
}

bool CachedSource::InFirstPage(std::uint64_t offset) const {
  return offset < firstPageSize_;
}

const CachedSource::Block* CachedSource::BlockAt(std::uint64_t offset) const {
  for (const Block& block : blocks_)
    if (offset >= block.start && offset - block.start < block.bytes.size()) return &block;
  if (offset >= size_) return nullptr;
  if (blocks_.size() == kBlocksKept) blocks_.erase(blocks_.begin());
  Block block;
  block.start = offset - offset % firstPage_.size();
  block.bytes.resize(std::min(kBlock, size_ - block.start));
  block.bytes.resize(file_.ReadUpTo(block.start, block.bytes.data(), block.bytes.size()));
  if (offset - block.start >= block.bytes.size()) return nullptr;  // cut since it was opened
  blocks_.push_back(std::move(block));
  return &blocks_.back();
}

std::size_t CachedSource::ReadUpTo(std::uint64_t offset, void* data, std::size_t count) const {
  auto* out = static_cast<unsigned char*>(data);
  std::size_t done = 0;
  while (done < count) {
    const std::uint64_t at = offset + done;
    const unsigned char* from = nullptr;
    std::uint64_t available = 0;
    if (InFirstPage(at)) {
      from = firstPage_.data() + at;
      available = firstPageSize_ - at;
    } else if (const Block* block = BlockAt(at)) {
      from = block->bytes.data() + (at - block->start);
      available = block->bytes.size() - (at - block->start);
    } else {
      break;
    }
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(count - done, available));
    std::memcpy(out + done, from, n);
    done += n;
  }
  return done;
}

}  // namespace quorrin::cli
