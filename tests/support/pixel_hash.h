// A well-mixed value for each pixel position, so that a picture made from it
// shows any pixel read from the wrong place. Standard library only.
#pragma once

#include <cstdint>

namespace quorrin::testing {

inline std::uint32_t PixelHash(std::uint32_t x, std::uint32_t y) {
  std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= h >> 15, h *= 0x2C1B3C6Du, h ^= h >> 12;
  return h;
}

}  // namespace quorrin::testing
