#include "preview/bitmap_preview.h"

#include <algorithm>

#include "preview/checkerboard.h"
#include "preview/embedded.h"
#include "preview/plan.h"
#include "preview/reduce.h"
#include "preview/run_length.h"

namespace quorrin {

using preview::Coding;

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
      RefusePicture(preview::EndsBeforePixels(plan));
    result.picture = preview::ReducePlain(file, plan, geometry);
    FlattenOverCheckerboard(*result.picture);
  } else {
    result.picture = preview::ReduceRunLength(file, plan, geometry);  // opaque already
  }
  return result;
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
