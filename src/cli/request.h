// The window's arithmetic for a `set` request: the record its loading builds
// from the four header fields, then the edit a user would make in it with Lock
// Pixel Dimensions, so the command line writes the numbers the window would.
#pragma once

#include <array>
#include <cstdint>

#include "cli/options.h"
#include "dims/dimension_set.h"

namespace quorrin::cli {

// As the window loads a file: the four header values, the physical sizes they
// give, copied into the record being edited. A file without a resolution
// keeps the infinity its division leaves, as the window's does.
DimensionSet LoadedDimensions(std::int32_t width, std::int32_t height, std::int32_t xPelsPerMeter,
                              std::int32_t yPelsPerMeter);

// The record after the request is typed into it: a resolution for both axes
// is typed into the horizontal box with square pixels, a single axis's without
// them, a width or height into its size box with square pixels. Raises the
// core's Error when the arithmetic fails.
//
// The window shows a top-down picture's height (and so its printed height) as
// negative; the same printed height is asked for there by typing it negative,
// so a size is given the sign of its pixel count.
DimensionSet RequestedDimensions(const DimensionSet& loaded, const SetRequest& request);

// The two pixels-per-metre values the request writes into this file, or the
// Error that refuses it: a resolution a bitmap cannot hold (Overflow), or
// one that rounds to 0 on an axis the request sets (ResolutionTooSmall), as
// a printed size far larger than the pixels can cover would. An axis the
// request does not name keeps `stored`, the integer the file holds, byte for
// byte.
std::array<std::int32_t, 2> RequestedValues(const DimensionSet& loaded,
                                            const std::array<std::int32_t, 2>& stored,
                                            const SetRequest& request);

}  // namespace quorrin::cli
