// Bounded reads from a ByteSource and the byte orders the formats store.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/image_fields.h"

namespace quorrin::format {

using Bytes = std::vector<std::uint8_t>;

// The most a reader reads at once for one structure (a JPEG segment, a PNG
// chunk, an IFD and its values): no file may make it allocate more.
constexpr std::size_t kMaxStructureBytes = 16u << 20;

[[noreturn]] void RaiseMalformed(const std::string& what);

// Exactly `count` bytes at `offset`; raises MalformedImage naming `what`
// when the source ends first or `count` is past kMaxStructureBytes.
Bytes ReadExactly(const ByteSource& source, std::uint64_t offset, std::size_t count,
                  const std::string& what);

// As many of the `count` bytes at `offset` as the source holds.
Bytes ReadSome(const ByteSource& source, std::uint64_t offset, std::size_t count);

// Whether [offset, offset + count) lies inside a source of `size` bytes,
// without overflow.
constexpr bool Inside(std::uint64_t offset, std::uint64_t count, std::uint64_t size) {
  return offset <= size && count <= size - offset;
}

constexpr std::uint16_t Load16(const std::uint8_t* p, bool bigEndian) {
  return static_cast<std::uint16_t>(bigEndian ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
}
constexpr std::uint32_t Load32(const std::uint8_t* p, bool bigEndian) {
  return bigEndian ? std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                         std::uint32_t{p[2]} << 8 | p[3]
                   : std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                         std::uint32_t{p[1]} << 8 | p[0];
}
constexpr std::uint64_t Load64(const std::uint8_t* p, bool bigEndian) {
  const std::uint64_t first = Load32(p, bigEndian), second = Load32(p + 4, bigEndian);
  return bigEndian ? first << 32 | second : second << 32 | first;
}
inline void Store16(std::uint16_t value, std::uint8_t* p, bool bigEndian) {
  p[bigEndian ? 0 : 1] = static_cast<std::uint8_t>(value >> 8);
  p[bigEndian ? 1 : 0] = static_cast<std::uint8_t>(value);
}
inline void Store32(std::uint32_t value, std::uint8_t* p, bool bigEndian) {
  for (int i = 0; i < 4; ++i)
    p[bigEndian ? 3 - i : i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace quorrin::format
