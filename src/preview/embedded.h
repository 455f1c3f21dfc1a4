// Embedded streams: a PNG or JPEG picture inside a bitmap (or renamed to
// one), whose own header decides what the toolkit's reader may allocate.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/file_access.h"
#include "preview/bitmap_preview.h"

namespace quorrin::preview {

struct Plan;

inline bool StartsJpeg(const unsigned char* p, std::uint64_t n) {
  return n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF;
}
inline bool StartsPng(const unsigned char* p, std::uint64_t n) {
  static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return n >= 8 && std::memcmp(p, kSignature, 8) == 0;
}

// The stream `plan` points at, with the bounds to read it within. Refuses a
// stream whose header cannot be read or whose picture needs too much memory.
EmbeddedStream EmbeddedOf(const File& file, const Plan& plan, const PreviewOptions& options);

}  // namespace quorrin::preview
