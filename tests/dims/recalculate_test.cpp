#include "dims/recalculate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/float32.h"
#include "common/table_rows.h"
#include "dims/dimension_set.h"
#include "support/loaded_record.h"

namespace quorrin {

// Found by argument lookup, so it has to live beside CheckValue.
void PrintTo(CheckValue v, std::ostream* out) {
  // These words end up in the names of the parameterized tests, so they must stay distinct and
  // free of spaces and punctuation.
  switch (v) {
    case CheckValue::Unchecked: *out << "SquareOff"; return;
    case CheckValue::Checked: *out << "SquareOn"; return;
    case CheckValue::Grayed: *out << "SquareGrayed"; return;
  }
}

namespace {

// 800 x 600 pixels at 2835 pixels per metre, as loading leaves it.
DimensionSet Base() {
  // The physical sizes follow from these numbers: 800 / 2835 is about 0.2822 m and 600 / 2835
  // about 0.2116 m. The expected values of the size-locked rows are built on them.
  return testing::LoadedRecord(800, 600, 2835, 2835);
}

using Changes = std::vector<std::pair<int, float>>;

// Resolution and size change together so that the axis stays consistent: 5670 per metre times 600
// / 5670 m is still 600 pixels. Setting the resolution alone would start the test from a
// contradictory record.
const Changes kVerticalAt5670 = {{VerticalResolution, 5670.0f}, {PhysicalHeight, 600.0f / 5670.0f}};
const Changes kHorizontalAt5670 = {{HorizontalResolution, 5670.0f},
                                   {PhysicalWidth, 800.0f / 5670.0f}};

// With the size locked, typing 1600 pixels of width gives 1600 / 0.2822, or 5670 per metre, as the
// change on its own axis. Square pixels copy that to the vertical resolution, and 0.2116 m times
// 5670 makes the height 1200 pixels, which are the two extra changes.
struct EditCase {
  const char* name;
  Lock lock;
  int slot;
  float typed;          // stored into the slot before the call, as the window does
  Changes changes;      // every other slot this axis's rule writes
  Changes squareExtra;  // what square pixels add on the other axis
  // Has a default so that rows starting from the plain base record can leave it out.
  Changes setup = {};   // what differs from the base record before the edit
};

// Pairs each edit with all three states of the box, so a row states its expectations once and
// squareExtra covers the difference.
class RecalculateTest : public ::testing::TestWithParam<std::tuple<EditCase, CheckValue>> {};

// Every slot not listed must keep its bits; a greyed box counts as off.
TEST_P(RecalculateTest, ChangesExactlyTheListedSlots) {
  const auto& [c, square] = GetParam();
  DimensionSet dims = Base();
  // The setup goes in before the edit, so a typed value would win if both named the same slot.
  for (const auto& [slot, value] : c.setup) dims[slot] = value;
  dims[c.slot] = c.typed;
  // Copied after the edit, which makes the typed value part of what must stay: Recalculate may not
  // adjust the slot the user has just filled.
  DimensionSet expected = dims;
  Changes changes = c.changes;
  // Grayed takes the same path as Unchecked here, so its rows fail if the other axis is touched.
  if (square == CheckValue::Checked)
    changes.insert(changes.end(), c.squareExtra.begin(), c.squareExtra.end());

  // The false marks this as the outer call, the one that may carry the change to the other axis.
  Recalculate(dims, c.slot, false, c.lock, square);

  for (const auto& [slot, value] : changes) {
    EXPECT_FLOAT_EQ(dims[slot], value) << "slot " << slot;
    // The listed slots are only required to be within a few units in the last place. Taking over
    // their actual bits lets the comparison below be exact for all the other slots.
    expected[slot] = dims[slot];
  }
  EXPECT_TRUE(SameBits(dims, expected)) << "a slot changed that should not have";
  // An axis the rule worked on has pixels = physical size x resolution again.
  for (const auto& [slot, value] : changes) {
    const int axis = AxisOf(slot);
    const float pixels = dims[axis + Pixels];
    // The tolerance grows with the pixel count, about 0.0008 at 800 pixels, since the division and
    // the product each round to a float.
    EXPECT_NEAR(dims[axis + PhysicalSize] * dims[axis + Resolution], pixels, pixels * 1e-6f)
        << "axis " << axis;
  }
}

// 4 inches is 0.1016 m, 3 inches 0.0762 m; 7874.0156 per metre is 200 per
// inch, and 5670 per metre is twice the base resolution.
INSTANTIATE_TEST_SUITE_P(
    Edits, RecalculateTest,
    ::testing::Combine(
        ::testing::Values(
            EditCase{"PixelsLockedWidthTyped",
                     LockPixelDimensions,
                     PhysicalWidth,
                     0.1016f,
                     {{HorizontalResolution, 7874.0156f}},
                     {{VerticalResolution, 7874.0156f}, {PhysicalHeight, 0.0762f}}},
            EditCase{"PixelsLockedHeightTyped",
                     LockPixelDimensions,
                     PhysicalHeight,
                     0.0762f,
                     {{VerticalResolution, 7874.0156f}},
                     {{HorizontalResolution, 7874.0156f}, {PhysicalWidth, 0.1016f}}},
            EditCase{"PixelsLockedResolutionTyped",
                     LockPixelDimensions,
                     HorizontalResolution,
                     5670.0f,
                     {{PhysicalWidth, 800.0f / 5670.0f}},
                     {{VerticalResolution, 5670.0f}, {PhysicalHeight, 600.0f / 5670.0f}}},
            EditCase{"PixelsLockedPixelsTyped", LockPixelDimensions, WidthPixels, 1000.0f, {}, {}},
            EditCase{"SizeLockedPixelsTyped",
                     LockPhysicalSize,
                     WidthPixels,
                     1600.0f,
                     {{HorizontalResolution, 5670.0f}},
                     {{VerticalResolution, 5670.0f}, {HeightPixels, 1200.0f}}},
            EditCase{"SizeLockedHeightPixelsTyped",
                     LockPhysicalSize,
                     HeightPixels,
                     1200.0f,
                     {{VerticalResolution, 5670.0f}},
                     {{HorizontalResolution, 5670.0f}, {WidthPixels, 1600.0f}}},
            EditCase{"SizeLockedResolutionTyped",
                     LockPhysicalSize,
                     VerticalResolution,
                     5670.0f,
                     {{HeightPixels, 1200.0f}},
                     {{HorizontalResolution, 5670.0f}, {WidthPixels, 1600.0f}}},
            EditCase{"SizeLockedSizeTyped", LockPhysicalSize, PhysicalWidth, 0.5f, {}, {}},
            // LockResolution never touches the other axis, square pixels or not;
            // the other axis has its own resolution, which a copy would overwrite.
            EditCase{"ResolutionLockedPixelsTyped",
                     LockResolution,
                     WidthPixels,
                     1600.0f,
                     {{PhysicalWidth, 1600.0f / 2835.0f}},
                     {},
                     kVerticalAt5670},
            EditCase{"ResolutionLockedSizeTyped",
                     LockResolution,
                     PhysicalHeight,
                     0.1016f,
                     {{HeightPixels, 2835.0f * 0.1016f}},
                     {},
                     kHorizontalAt5670},
            EditCase{"ResolutionLockedResolutionTyped",
                     LockResolution,
                     HorizontalResolution,
                     5670.0f,
                     {},
                     {}},
            // Slots 3 and 7 hold no quantity.
            EditCase{"PixelsLockedSlot3", LockPixelDimensions, 3, 5.0f, {}, {}},
            EditCase{"PixelsLockedSlot7", LockPixelDimensions, 7, 5.0f, {}, {}},
            EditCase{"SizeLockedSlot3", LockPhysicalSize, 3, 5.0f, {}, {}},
            EditCase{"SizeLockedSlot7", LockPhysicalSize, 7, 5.0f, {}, {}},
            EditCase{"ResolutionLockedSlot3", LockResolution, 3, 5.0f, {}, {}},
            EditCase{"ResolutionLockedSlot7", LockResolution, 7, 5.0f, {}, {}}),
        ::testing::Values(CheckValue::Unchecked, CheckValue::Checked, CheckValue::Grayed)),
    [](const auto& info) {
      // Gives names such as PixelsLockedWidthTyped_SquareOn. PrintToString picks up the PrintTo
      // overload above; without it the value would be printed in a generic form that may not be
      // valid in a test name.
      return std::string(std::get<0>(info.param).name) + "_" +
             ::testing::PrintToString(std::get<1>(info.param));
    });

// 4 inches typed: exact values, and the pixel counts never move under the pixel lock.
TEST(Recalculate, FourInchesWideWithSquarePixels) {
  DimensionSet dims = Base();
  dims[PhysicalWidth] = EntryValue(PhysicalWidth, 4.0f, UnitOf(UnitId::Inches).MetresPerUnit());
  Recalculate(dims, PhysicalWidth, false, LockPixelDimensions, CheckValue::Checked);
  EXPECT_EQ(dims[WidthPixels], 800.0f);
  EXPECT_EQ(dims[HeightPixels], 600.0f);
  EXPECT_EQ(dims[PhysicalWidth], 0.1016f);
  EXPECT_EQ(dims[HorizontalResolution], 7874.0156f);
  EXPECT_EQ(dims[VerticalResolution], 7874.0156f);
  EXPECT_FLOAT_EQ(dims[PhysicalHeight], 0.0762f);
  EXPECT_EQ(RoundToInt32(dims[HorizontalResolution] * UnitOf(UnitId::Inches).MetresPerUnit()), 200);
}

// The call that brings the other axis into line must not propagate again.
TEST(Recalculate, RecursionFlagStopsPropagation) {
  // Square pixels are on in this call, so the flag alone keeps the vertical axis from following.
  DimensionSet dims = Base();
  dims[PhysicalWidth] = 0.1016f;
  DimensionSet expected = dims;
  Recalculate(dims, PhysicalWidth, true, LockPixelDimensions, CheckValue::Checked);
  // The edited axis is still worked out in full; the flag holds back only the step to the other
  // one.
  expected[HorizontalResolution] = dims[HorizontalResolution];
  EXPECT_FLOAT_EQ(dims[HorizontalResolution], 7874.0156f);
  EXPECT_TRUE(SameBits(dims, expected));
}

// ---- Arithmetic errors --------------------------------------------------------

struct ErrorCase {
  const char* name;
  Lock lock;
  Changes setup;  // the edit and anything the file brought, stored before the call
  int slot;
  // The rows expect 11 when a nonzero value is divided by zero and infinity is stored, 12 when
  // zero is divided by zero and NaN is stored, and 6 when a product exceeds the float range.
  std::int32_t number;
  Changes written;  // every slot written before the error, with what it holds
};

class RecalculateErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// The failing store is kept, the error passes out, and nothing after it runs:
// with square pixels on, the other axis stays as it was.
TEST_P(RecalculateErrorTest, StopsAtTheFailingStore) {
  const ErrorCase& c = GetParam();
  DimensionSet dims = Base();
  for (const auto& [slot, value] : c.setup) dims[slot] = value;
  // Includes the faulty input, so the call must leave that as it found it too.
  DimensionSet expected = dims;
  try {
    // The box is checked on purpose: a call that carried on after the failing store would write to
    // the other axis and be caught by the bit comparison.
    Recalculate(dims, c.slot, false, c.lock, CheckValue::Checked);
    // Ends the test at once, so a missing error is not followed by misleading slot failures.
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.Number(), c.number);
    EXPECT_FALSE(e.Description().empty());
  }
  for (const auto& [slot, value] : c.written) {
    // NaN is unequal even to itself, so the float comparison below would fail on a correct result.
    if (std::isnan(value)) {
      EXPECT_TRUE(std::isnan(dims[slot])) << "slot " << slot << " holds " << dims[slot];
    } else {
      EXPECT_FLOAT_EQ(dims[slot], value) << "slot " << slot;
    }
    // Takes over the infinity or NaN as stored, since the point is that the bad value stays in its
    // slot and is not rolled back.
    expected[slot] = dims[slot];
  }
  EXPECT_TRUE(SameBits(dims, expected)) << "a slot changed after the error";
}

// The overflow rows use finite inputs whose product is too large: 2 m times 3e38 is 6e38, above
// the float limit of about 3.4e38. In the last row the horizontal axis succeeds with 5670 and the
// copy to the vertical resolution is made, then 1e35 m times 5670 overflows. Three slots have been
// written by then, which fixes the order of the steps.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecalculateErrorTest,
    ::testing::Values(ErrorCase{"PixelsLockedZeroResolution",
                                LockPixelDimensions,
                                {{HorizontalResolution, 0.0f}},
                                HorizontalResolution,
                                11,
                                {{PhysicalWidth, kInf}}},
                      ErrorCase{"PixelsLockedZeroOverZero",
                                LockPixelDimensions,
                                {{WidthPixels, 0.0f}, {HorizontalResolution, 0.0f}},
                                HorizontalResolution,
                                12,
                                {{PhysicalWidth, kNaN}}},
                      ErrorCase{"PixelsLockedVerticalZeroResolution",
                                LockPixelDimensions,
                                {{VerticalResolution, 0.0f}},
                                VerticalResolution,
                                11,
                                {{PhysicalHeight, kInf}}},
                      ErrorCase{"PixelsLockedZeroSize",
                                LockPixelDimensions,
                                {{PhysicalWidth, 0.0f}},
                                PhysicalWidth,
                                11,
                                {{HorizontalResolution, kInf}}},
                      ErrorCase{"SizeLockedZeroSize",
                                LockPhysicalSize,
                                {{PhysicalWidth, 0.0f}, {WidthPixels, 1600.0f}},
                                WidthPixels,
                                11,
                                {{HorizontalResolution, kInf}}},
                      ErrorCase{"SizeLockedProductTooLarge",
                                LockPhysicalSize,
                                {{PhysicalWidth, 2.0f}, {HorizontalResolution, 3e38f}},
                                HorizontalResolution,
                                6,
                                {{WidthPixels, kInf}}},
                      ErrorCase{"ResolutionLockedZeroResolution",
                                LockResolution,
                                {{HorizontalResolution, 0.0f}, {WidthPixels, 1600.0f}},
                                WidthPixels,
                                11,
                                {{PhysicalWidth, kInf}}},
                      ErrorCase{"ResolutionLockedProductTooLarge",
                                LockResolution,
                                {{PhysicalHeight, 3e38f}},
                                PhysicalHeight,
                                6,
                                {{HeightPixels, kInf}}},
                      // The horizontal edit and the copied resolution stay; the vertical
                      // pixel count overflows.
                      ErrorCase{"SizeLockedOtherAxisOverflows",
                                LockPhysicalSize,
                                {{PhysicalHeight, 1e35f}, {WidthPixels, 1600.0f}},
                                WidthPixels,
                                6,
                                {{HorizontalResolution, 5670.0f},
                                 {VerticalResolution, 5670.0f},
                                 {HeightPixels, kInf}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorrin
