// The dimension record as loading builds it from a file's four header
// fields. Needs quorrin_dims, which the tests that use it link.
#pragma once

#include <cstdint>

#include "dims/dimension_set.h"

namespace quorrin::testing {

inline DimensionSet LoadedRecord(std::int32_t width, std::int32_t height,
                                 std::int32_t xPelsPerMeter, std::int32_t yPelsPerMeter) {
  DimensionSet dims;
  StoreHeaderValue(dims, WidthPixels, width);
  StoreHeaderValue(dims, HeightPixels, height);
  StoreHeaderValue(dims, HorizontalResolution, xPelsPerMeter);
  StoreHeaderValue(dims, VerticalResolution, yPelsPerMeter);
  DerivePhysicalSize(dims, 0);
  DerivePhysicalSize(dims, VerticalAxis);
  return dims;
}

}  // namespace quorrin::testing
