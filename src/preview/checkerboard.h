// The light grey checkerboard of 8-pixel squares that alpha, and pixels a
// file does not hold, are shown over.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "preview/preview_types.h"

namespace quorrin::preview {

class Checkerboard {
 public:
  Checkerboard() {
    for (std::uint32_t a = 0; a < 256; ++a) {
      adds_[0][a] = (kLight * (255 - a) + 127) / 255;
      adds_[1][a] = (kDark * (255 - a) + 127) / 255;
    }
  }

  // Row y of premultiplied pixels, made opaque over the board.
  void Flatten(std::uint32_t* row, std::uint32_t width, std::uint32_t y) const {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t px = row[x];
      if (px >> 24 == 0xFF) continue;  // opaque: the board adds nothing
      const std::uint32_t add = adds_[(x / kSquare + y / kSquare) % 2][px >> 24];
      const auto channel = [&](unsigned shift) {
        return std::min<std::uint32_t>(255, (px >> shift & 0xFF) + add) << shift;
      };
      row[x] = 0xFF000000u | channel(16) | channel(8) | channel(0);
    }
  }

 private:
  static constexpr std::uint32_t kLight = 0xFF, kDark = 0xCC, kSquare = 8;
  // What the ground adds under each alpha, on the light and the dark squares.
  std::array<std::array<std::uint32_t, 256>, 2> adds_{};
};

}  // namespace quorrin::preview

namespace quorrin {

// Shows alpha over the checkerboard MakePreview uses; opaque pictures stay.
inline void FlattenOverCheckerboard(PreviewPicture& picture) {
  if (!picture.hasAlpha) return;
  const preview::Checkerboard checkerboard;
  for (std::uint32_t y = 0; y < picture.height; ++y)
    checkerboard.Flatten(&picture.pixels[std::size_t{y} * picture.width], picture.width, y);
  picture.hasAlpha = false;
}

}  // namespace quorrin
