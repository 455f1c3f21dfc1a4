#include "preview/bitmap_preview.h"

#include <algorithm>
#include <array>

#include "common/error.h"
#include "preview/embedded.h"
#include "preview/plan.h"
#include "preview/reduce.h"
#include "preview/run_length.h"

namespace quorrin {

using preview::Coding;

void RefusePicture(const std::string& reason) {
  throw Error(ErrorNumber::PictureUnreadable, "The picture cannot be shown: " + reason);
}

BitmapLayout ReadLayout(const File& file) {
  return preview::MakePlan(file).layout;
}

Preview MakePreview(const File& file, const PreviewOptions& options) {
  const preview::Plan plan = preview::MakePlan(file);
  if (!plan.refusal.empty()) RefusePicture(plan.refusal);
  Preview result;
  if (plan.coding == Coding::Png || plan.coding == Coding::Jpeg) {
    result.embedded = preview::EmbeddedOf(file, plan, options);
    return result;
  }
  const preview::Geometry geometry = preview::GeometryOf(plan, options);
  if (plan.coding == Coding::Plain) {
    if (plan.layout.truncated && !preview::ShowsAnything(plan, geometry))
      RefusePicture("the file ends before the pixels its header declares (" +
                    preview::Dimensions(plan.width, plan.height) + ")");
    result.picture = preview::ReducePlain(file, plan, geometry);
  } else {
    result.picture = preview::ReduceRunLength(file, plan, geometry);
  }
  FlattenOverCheckerboard(*result.picture);
  return result;
}

void FlattenOverCheckerboard(PreviewPicture& picture) {
  if (!picture.hasAlpha) return;
  constexpr std::uint32_t kLight = 0xFF, kDark = 0xCC;
  constexpr std::uint32_t kSquare = 8;
  // What the ground adds under each alpha, for the light and the dark squares.
  std::array<std::array<std::uint32_t, 256>, 2> adds{};
  for (std::uint32_t a = 0; a < 256; ++a) {
    adds[0][a] = (kLight * (255 - a) + 127) / 255;
    adds[1][a] = (kDark * (255 - a) + 127) / 255;
  }
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    std::uint32_t* row = &picture.pixels[std::size_t{y} * picture.width];
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      const std::uint32_t px = row[x];
      const std::uint32_t add = adds[(x / kSquare + y / kSquare) % 2][px >> 24];
      const auto channel = [&](unsigned shift) {
        return std::min<std::uint32_t>(255, (px >> shift & 0xFF) + add) << shift;
      };
      row[x] = 0xFF000000u | channel(16) | channel(8) | channel(0);
    }
  }
  picture.hasAlpha = false;
}

std::optional<PreviewPicture> DecodePreview(const File& file, const PreviewOptions& options) {
  const preview::Plan plan = preview::MakePlan(file);
  if (!plan.refusal.empty() || !plan.commonLayout || plan.coding != Coding::Plain)
    return std::nullopt;
  return preview::ReducePlain(file, plan, preview::GeometryOf(plan, options));
}

}  // namespace quorrin
