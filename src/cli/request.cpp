#include "cli/request.h"

#include "bitmap/header_fields.h"
#include "common/error.h"
#include "dims/recalculate.h"
#include "dims/units.h"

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

std::array<std::int32_t, 2> RequestedValues(const DimensionSet& loaded,
                                            const std::array<std::int32_t, 2>& stored,
                                            const SetRequest& request) {
  DimensionSet dims;
  try {
    dims = RequestedDimensions(loaded, request);
  } catch (const Error& error) {
    // Only a size asked of an axis without pixels divides by zero: its
    // resolution is 0, and the other axis's size is its pixels over that.
    if (!error.Is(ErrorNumber::DivisionByZero)) throw;
    throw Error(ErrorNumber::DivisionByZero,
                std::string("The picture is 0 pixels ") + (request.width ? "wide" : "high") +
                    ", so no resolution prints it at the size asked for");
  }
  const bool bothAxes = request.both || request.width || request.height;
  const std::array<bool, 2> asked = {bothAxes || request.x.has_value(),
                                     bothAxes || request.y.has_value()};
  // An axis the request does not name is left as loaded by the arithmetic,
  // so it keeps the stored integer, which a float may not hold exactly.
  const std::array<std::int32_t, 2> values = ResolutionFieldValues(dims, loaded, stored);
  for (std::size_t axis : {0u, 1u})
    if (asked[axis] && values[axis] == 0)
      throw Error(ErrorNumber::ResolutionTooSmall,
                  "The size asked for gives this picture less than half a pixel per " +
                      std::string(UnitOf(UnitId::Metres).singular));
  return values;
}

}  // namespace quorrin::cli
