// The first bytes of a PNG or JPEG stream whose header claims a picture's
// size, and nothing of the picture: what the preview reads to size an
// embedded stream before any reader decodes it. Standard library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorrin::testing {

// A PNG signature and IHDR chunk of `width` x `height`, 8 bits RGBA, padded
// with zeros to `size` bytes.
inline std::vector<unsigned char> Png(std::uint32_t width, std::uint32_t height,
                                      std::size_t size = 200) {
  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                    0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  for (std::uint32_t v : {width, height})
    for (int i = 3; i >= 0; --i) png.push_back(static_cast<unsigned char>(v >> (8 * i)));
  png.insert(png.end(), {8, 6, 0, 0, 0});
  png.resize(size, 0);
  return png;
}

// A JPEG start, an APP0 segment and a baseline frame header of `width` x
// `height`, padded with zeros to 300 bytes.
inline std::vector<unsigned char> Jpeg(std::uint32_t width, std::uint32_t height) {
  std::vector<unsigned char> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 'J', 'F', 0xFF, 0xC0, 0, 11, 8};
  for (std::uint32_t v : {height, width})
    jpeg.insert(jpeg.end(), {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)});
  jpeg.resize(300, 0);
  return jpeg;
}

}  // namespace quorrin::testing
