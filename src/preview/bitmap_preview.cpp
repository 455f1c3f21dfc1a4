/*
 * Turns a bitmap file into a finished opaque picture or, for a PNG or JPEG stream, into the place
 * and bounds to read it within. The plan made from the headers picks the path: refusal, embedded
 * stream, plain rows or run-length codes. Geometry follows the plan, since the reducers work to
 * the preview's size, and alpha is flattened last.
 */
#include "preview/bitmap_preview.h"

#include <algorithm>

#include "common/error.h"
#include "preview/checkerboard.h"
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
    // A short file is still shown when a sampled row begins inside it, so the geometry, which
    // fixes the sampled rows, must be known first.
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
  const preview::Checkerboard checkerboard;
  for (std::uint32_t y = 0; y < picture.height; ++y)
    checkerboard.Flatten(&picture.pixels[std::size_t{y} * picture.width], picture.width, y);
  picture.hasAlpha = false;
}

std::optional<PreviewPicture> DecodePreview(const File& file, const PreviewOptions& options) {
  const preview::Plan plan = preview::MakePlan(file);
  // A short file gives nothing here too, because planning clears commonLayout when rows are
  // missing.
  if (!plan.refusal.empty() || !plan.commonLayout || plan.coding != Coding::Plain)
    return std::nullopt;
  return preview::ReducePlain(file, plan, preview::GeometryOf(plan, options));
}

}  // namespace quorrin
