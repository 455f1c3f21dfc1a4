#include "cli/cached_source.h"

#include <algorithm>
#include <cstring>

namespace quorrin::cli {

namespace {

// Most headers fit in the first page; a reader that goes further (EXIF with
// a thumbnail, a TIFF's directory at the end) is given larger blocks.
constexpr std::uint64_t kFirstBlock = 4096, kLaterBlock = 64 * 1024;
constexpr std::size_t kBlocksKept = 4;

}  // namespace

CachedSource::CachedSource(const File& file) : file_(file), size_(file_.Size()) {}

const CachedSource::Block* CachedSource::BlockAt(std::uint64_t offset) const {
  for (const Block& block : blocks_)
    if (offset >= block.start && offset - block.start < block.bytes.size()) return &block;
  if (offset >= size_) return nullptr;
  if (blocks_.size() == kBlocksKept) blocks_.erase(blocks_.begin());
  Block block;
  block.start = offset - offset % kFirstBlock;
  block.bytes.resize(std::min(blocks_.empty() ? kFirstBlock : kLaterBlock, size_ - block.start));
  block.bytes.resize(file_.ReadUpTo(block.start, block.bytes.data(), block.bytes.size()));
  if (offset - block.start >= block.bytes.size()) return nullptr;  // cut since it was opened
  blocks_.push_back(std::move(block));
  return &blocks_.back();
}

std::size_t CachedSource::ReadUpTo(std::uint64_t offset, void* data, std::size_t count) const {
  auto* out = static_cast<unsigned char*>(data);
  std::size_t done = 0;
  while (done < count) {
    const Block* block = BlockAt(offset + done);
    if (!block) break;
    const std::uint64_t at = offset + done - block->start;
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(count - done, block->bytes.size() - at));
    std::memcpy(out + done, block->bytes.data() + at, n);
    done += n;
  }
  return done;
}

}  // namespace quorrin::cli
