// Numbers stored in a file's bytes: little-endian, as bitmaps keep them, and
// big-endian, as PNG and JPEG headers do; and the bytes PNG and JPEG streams
// start with.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/little_endian.h"

namespace quorrin::preview {

// Short names for the decoder's many fields; the byte order lives in common.
inline std::uint32_t U16(const unsigned char* p) {
  return LoadLittleEndian16(p);
}
inline std::uint32_t U32(const unsigned char* p) {
  return LoadLittleEndian32(p);
}
inline std::uint32_t B32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
inline std::int64_t I32(const unsigned char* p) {
  return static_cast<std::int32_t>(U32(p));
}

inline bool StartsJpeg(const unsigned char* p, std::uint64_t n) {
  return n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF;
}
inline bool StartsPng(const unsigned char* p, std::uint64_t n) {
  static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return n >= 8 && std::memcmp(p, kSignature, 8) == 0;
}

}  // namespace quorrin::preview
