/*
 * Works out the pixels-per-metre pair that a set request gives a picture. RequestedValues hands
 * the loaded record to RequestedDimensions, which replays the request as edits on a copy, then
 * turns the result into header values and checks them for zero. The caller's record stays as it
 * was.
 */
#include "cli/request.h"

#include "bitmap/header_fields.h"
#include "common/error.h"
#include "dims/recalculate.h"

namespace quorrin::cli {

DimensionSet LoadedDimensions(std::int32_t width, std::int32_t height, std::int32_t xPelsPerMeter,
                              std::int32_t yPelsPerMeter) {
  DimensionSet loaded;
  StoreHeaderValue(loaded, WidthPixels, width);
  StoreHeaderValue(loaded, HeightPixels, height);
  StoreHeaderValue(loaded, HorizontalResolution, xPelsPerMeter);
  StoreHeaderValue(loaded, VerticalResolution, yPelsPerMeter);
  // The window reports a failed division and goes on with what it stored.
  for (int axis : {0, VerticalAxis}) {
    // Each axis has its own try, so a failure on the horizontal one still lets the vertical one be
    // derived.
    try {
      DerivePhysicalSize(loaded, axis);
    } catch (const Error&) {
    }
  }
  DimensionSet current;
  Copy(loaded, current);
  return current;
}

DimensionSet RequestedDimensions(const DimensionSet& loaded, const SetRequest& request) {
  DimensionSet dims;
  Copy(loaded, dims);
  const auto edit = [&dims](int slot, Entry entry, CheckValue square) {
    StoreEntryValue(dims, slot, entry.number, entry.metresPerUnit);
    Recalculate(dims, slot, false, LockPixelDimensions, square);
  };
  const auto signedSize = [&dims](Entry entry, int pixelSlot) {
    // The entry is a copy, so the request itself is untouched: a height of 10 becomes -10 when the
    // pixel height is -600.
    if (dims[pixelSlot] < 0.0f) entry.number = -entry.number;
    return entry;
  };
  // Each edit starts from the record the one before it left, so the order of these steps matters
  // when several are given.
  if (request.both) edit(HorizontalResolution, *request.both, CheckValue::Checked);
  if (request.x) edit(HorizontalResolution, *request.x, CheckValue::Unchecked);
  if (request.y) edit(VerticalResolution, *request.y, CheckValue::Unchecked);
  if (request.width)
    edit(PhysicalWidth, signedSize(*request.width, WidthPixels), CheckValue::Checked);
  if (request.height)
    edit(PhysicalHeight, signedSize(*request.height, HeightPixels), CheckValue::Checked);
  return dims;
}

std::array<std::int32_t, 2> RequestedValues(const DimensionSet& loaded, const SetRequest& request) {
  const std::array<std::int32_t, 2> values =
      ResolutionFieldValues(RequestedDimensions(loaded, request));
  const bool bothAxes = request.both || request.width || request.height;
  for (int axis : {0, 1}) {
    // With only x given, a vertical value of 0 passes, as the request did not set that axis.
    const bool asked = bothAxes || (axis == 0 ? request.x : request.y).has_value();
    if (asked && values[static_cast<std::size_t>(axis)] == 0)
      throw Error(ErrorNumber::ResolutionTooSmall,
                  "The size asked for gives this picture less than half a pixel per metre");
  }
  return values;
}

}  // namespace quorrin::cli
