// A file's bytes as the format readers ask for them: many small reads close
// together (a JPEG's markers and lengths, a TIFF's entries), served from a few
// blocks read through the file's one handle, and its size asked once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/file_access.h"
#include "format/image_fields.h"

namespace quorrin::cli {

class CachedSource final : public format::ByteSource {
 public:
  explicit CachedSource(const File& file);
  std::uint64_t Size() const override { return size_; }
  std::size_t ReadUpTo(std::uint64_t offset, void* data, std::size_t count) const override;

 private:
  struct Block {
    std::uint64_t start = 0;
    std::vector<unsigned char> bytes;
  };
  // The block that holds `offset`, read when none does; nothing past the
  // file's end.
  const Block* BlockAt(std::uint64_t offset) const;

  format::FileSource file_;
  std::uint64_t size_;
  mutable std::vector<Block> blocks_;  // the most recently read last
};

}  // namespace quorrin::cli
