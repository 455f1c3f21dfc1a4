// Numbers stored in a file's bytes: little-endian, as bitmaps keep them, and
// big-endian, as PNG and JPEG headers do.
#pragma once

#include <cstdint>

namespace quorrin::preview {

inline std::uint32_t U16(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
}
inline std::uint32_t U32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
inline std::uint32_t B32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
inline std::int64_t I32(const unsigned char* p) {
  return static_cast<std::int32_t>(U32(p));
}

}  // namespace quorrin::preview
