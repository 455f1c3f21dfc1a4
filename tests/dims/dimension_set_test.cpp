#include "dims/dimension_set.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include "common/error.h"
#include "common/table_rows.h"
#include "support/expect_error.h"
#include "support/loaded_record.h"

namespace quorrin {
namespace {

constexpr UnitId kInches = UnitId::Inches, kCentimetres = UnitId::Centimetres, kFeet = UnitId::Feet,
                 kMetres = UnitId::Metres;

// The grouping mark comes first and the decimal mark second: with these symbols "1,200" is twelve
// hundred.
const NumberSymbols kEnUs{",", ".", "-"};
// The same two marks swapped, so "1.200" is twelve hundred and "37,8" has a fraction.
const NumberSymbols kDeDe{".", ",", "-"};

using testing::LoadedRecord;

// The pixels and the resolution must both be stored before the derivation, which reads them from
// the record. EXPECT_FLOAT_EQ tolerates a few units in the last place; the exact bits are checked
// by the table that follows.
TEST(DimensionSet, DerivesPhysicalWidthOf800At2835) {
  DimensionSet dims;
  StoreHeaderValue(dims, WidthPixels, 800);
  StoreHeaderValue(dims, HorizontalResolution, 2835);
  DerivePhysicalSize(dims, 0);
  EXPECT_FLOAT_EQ(dims[PhysicalWidth], 800.0f / 2835.0f);
}

// ---- Derive physical size ---------------------------------------------------

struct DeriveCase {
  // Used as the test's name suffix by the instantiation, so it must be unique within the table and
  // hold only letters, digits or underscores.
  const char* name;
  // The first slot of the axis, 0 for width and 4 for height. Adding Pixels, Resolution or
  // PhysicalSize gives the slot meant, so 1 would not select the height.
  int axis;
  std::int32_t pixels, resolution;
  // A literal worked out apart from the code: 800 / 2835 = 0.28218695 is written 0.282187.
  double metres;  // to six decimals
};

class DeriveTest : public ::testing::TestWithParam<DeriveCase> {};

TEST_P(DeriveTest, StoresPixelsOverResolutionOnItsAxisOnly) {
  const DeriveCase& c = GetParam();
  DimensionSet dims;
  // No row derives -7, so a write to a wrong slot shows up in the comparison.
  dims.slots.fill(-7.0f);  // anything the derivation must leave alone
  StoreHeaderValue(dims, c.axis + Pixels, c.pixels);
  StoreHeaderValue(dims, c.axis + Resolution, c.resolution);
  // Copied after the inputs are stored and before the derivation, so the physical size is the one
  // slot in which the two records may differ.
  DimensionSet expected = dims;

  DerivePhysicalSize(dims, c.axis);

  // The correctly rounded 32-bit quotient, not one worked out in double.
  expected[c.axis + PhysicalSize] =
      static_cast<float>(static_cast<double>(c.pixels) / c.resolution);
  // Compares the whole record, which proves both the exact quotient and that the other axis and
  // the inputs kept their bits.
  EXPECT_TRUE(SameBits(dims, expected));
  // The tolerance is half a unit of the sixth decimal, the most that rounding the table's literal
  // can be off.
  EXPECT_NEAR(dims[c.axis + PhysicalSize], c.metres, 5e-7);
}

// A negative height keeps its sign through the division: -600 / 2835 gives -0.211640.
INSTANTIATE_TEST_SUITE_P(Bitmaps, DeriveTest,
                         ::testing::Values(DeriveCase{"Width800At2835", 0, 800, 2835, 0.282187},
                                           DeriveCase{"Height600At2835", 4, 600, 2835, 0.211640},
                                           DeriveCase{"Width1024At3780", 0, 1024, 3780, 0.270899},
                                           DeriveCase{"Height768At3780", 4, 768, 3780, 0.203175},
                                           DeriveCase{"TopDownHeight", 4, -600, 2835, -0.211640}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DeriveErrorCase {
  const char* name;
  int axis;
  std::int32_t pixels;
  std::int32_t number;
  const char* description;
  // Follows IEEE division by zero: 800 / 0 is +infinity, -600 / 0 is -infinity and 0 / 0 is NaN.
  // The last is reported as error 12 instead of 11.
  float left;  // what the physical size slot holds afterwards (NaN: any NaN)
};

class DeriveErrorTest : public ::testing::TestWithParam<DeriveErrorCase> {};

// A file that stored no resolution: the failed quotient stays in the slot,
// the error follows, and the other axis is not touched.
TEST_P(DeriveErrorTest, ZeroResolutionLeavesTheFailedQuotient) {
  const DeriveErrorCase& c = GetParam();
  // Starts from a complete record, so the axis under test still holds an earlier physical size
  // that the failed quotient has to replace.
  DimensionSet dims = LoadedRecord(800, 600, 2835, 2835);
  StoreHeaderValue(dims, c.axis + Pixels, c.pixels);
  StoreHeaderValue(dims, c.axis + Resolution, 0);
  // Taken after the zero resolution is stored but before the call, so it still holds the old
  // physical size.
  const DimensionSet before = dims;
  EXPECT_ERROR(DerivePhysicalSize(dims, c.axis), c.number, c.description);
  const float left = dims[c.axis + PhysicalSize];
  // NaN is unequal even to itself, so EXPECT_EQ could not pass for the 0 / 0 row.
  if (std::isnan(c.left)) {
    EXPECT_TRUE(std::isnan(left)) << left;
  } else {
    EXPECT_EQ(left, c.left);
  }
  // Puts the old physical size back into a copy of the result. Whatever still differs from the
  // earlier record was changed by the failing call without cause.
  DimensionSet rest = dims;
  rest[c.axis + PhysicalSize] = before[c.axis + PhysicalSize];
  EXPECT_TRUE(SameBits(rest, before));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeriveErrorTest,
    ::testing::Values(
        DeriveErrorCase{"WidthOverZero", 0, 800, 11, "Division by zero", kInf},
        DeriveErrorCase{"HeightOverZero", 4, 600, 11, "Division by zero", kInf},
        DeriveErrorCase{"TopDownHeightOverZero", 4, -600, 11, "Division by zero", -kInf},
        DeriveErrorCase{"NoPixelsOverZero", 0, 0, 12,
                        "Invalid floating-point operation (the result is not a number)", kNaN}),
    [](const auto& info) { return std::string(info.param.name); });

// The slots are filled with values that a comparison with == would misjudge: -0.0f equals 0.0f,
// and a NaN does not equal its own copy. SameBits tells the first pair apart and accepts the
// second.
TEST(DimensionSet, CopyKeepsEveryBitOfAllEightSlots) {
  DimensionSet from = LoadedRecord(800, 600, 2835, 2835);
  from[PhysicalWidth] = std::numeric_limits<float>::infinity();  // a file without a resolution
  const std::uint32_t payload = 0x7FC01234u;                     // a NaN with a payload
  // Writes the bit pattern straight into the slot, as converting the integer to float would store
  // a large ordinary number instead of the NaN.
  std::memcpy(&from.slots[5], &payload, sizeof payload);
  from[3] = -0.0f;
  from[7] = 1.0f;
  DimensionSet to;
  // Differs from the values in the source, so a slot that Copy skipped would be noticed.
  to.slots.fill(9.0f);
  Copy(from, to);
  EXPECT_TRUE(SameBits(from, to));
}

// ---- What the boxes show ------------------------------------------------------

struct ShownCase {
  const char* name;
  std::int32_t width, height, xRes, yRes;
  UnitId unit;
  std::array<const char*, 6> texts;  // in kDisplayOrder: pixels, sizes, resolutions
};

class ShownTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownTest, BoxesShowTheseTexts) {
  const ShownCase& c = GetParam();
  const DimensionSet dims = LoadedRecord(c.width, c.height, c.xRes, c.yRes);
  const float factor = UnitOf(c.unit).MetresPerUnit();
  for (std::size_t i = 0; i < kDisplayOrder.size(); ++i) {
    const int slot = kDisplayOrder[i];
    EXPECT_EQ(FormatNumber(DisplayValue(dims, slot, factor), PatternFor(slot), kEnUs), c.texts[i])
        << "slot " << slot;
  }
}

// Sizes are divided by the metres per unit and resolutions multiplied by it, while pixels stay as
// they are. In inches, 800 / 2835 / 0.0254 = 11.1097 rounds to three decimals as 11.110 and shows
// as "11.11", without the trailing zero. 2835 * 0.0254 = 72.009 rounds to one decimal and shows as
// "72".
INSTANTIATE_TEST_SUITE_P(
    Bitmaps, ShownTest,
    ::testing::Values(ShownCase{"At2835InInches",
                                800,
                                600,
                                2835,
                                2835,
                                kInches,
                                {"800", "600", "11.11", "8.332", "72", "72"}},
                      ShownCase{"At2835InCentimetres",
                                800,
                                600,
                                2835,
                                2835,
                                kCentimetres,
                                {"800", "600", "28.219", "21.164", "28.3", "28.3"}},
                      ShownCase{"At3780InCentimetres",
                                1024,
                                768,
                                3780,
                                3780,
                                kCentimetres,
                                {"1,024", "768", "27.09", "20.317", "37.8", "37.8"}},
                      ShownCase{"At3780InFeet",
                                1024,
                                768,
                                3780,
                                3780,
                                kFeet,
                                {"1,024", "768", "0.889", "0.667", "1,152.1", "1,152.1"}},
                      ShownCase{"At3780InInches",
                                1024,
                                768,
                                3780,
                                3780,
                                kInches,
                                {"1,024", "768", "10.665", "7.999", "96", "96"}},
                      ShownCase{"At3780InMetres",
                                1024,
                                768,
                                3780,
                                3780,
                                kMetres,
                                {"1,024", "768", "0.271", "0.203", "3,780", "3,780"}},
                      ShownCase{"AxesWithDifferentResolutions",
                                800,
                                600,
                                2835,
                                5670,
                                kInches,
                                {"800", "600", "11.11", "4.166", "72", "144"}},
                      ShownCase{"TopDownBitmap",
                                800,
                                -600,
                                2835,
                                2835,
                                kInches,
                                {"800", "-600", "11.11", "-8.332", "72", "72"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- What a typed number stores ---------------------------------------------

struct EntryCase {
  const char* name;
  const char* text;
  const NumberSymbols* symbols;
  int slot;
  UnitId unit;
  // Compared exactly, so it must be the very float the code produces. Ten centimetres give
  // 0.099999994f, the float just below 0.1f.
  float stored;
};

class EntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(EntryTest, TypedTextStoresThisValue) {
  const EntryCase& c = GetParam();
  const auto number = TextToFloat(c.text, *c.symbols);
  ASSERT_TRUE(number.has_value()) << c.text;
  const float factor = UnitOf(c.unit).MetresPerUnit();
  EXPECT_EQ(EntryValue(c.slot, *number, factor), c.stored);
  DimensionSet dims;
  StoreEntryValue(dims, c.slot, *number, factor);
  EXPECT_EQ(dims[c.slot], c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, EntryTest,
    ::testing::Values(
        EntryCase{"Resolution300PerInch", "300", &kEnUs, HorizontalResolution, kInches, 11811.023f},
        EntryCase{"PhysicalSize10Centimetres", "10", &kEnUs, PhysicalHeight, kCentimetres,
                  0.099999994f},
        EntryCase{"GroupedResolutionEnUs", "1,200", &kEnUs, VerticalResolution, kInches,
                  47244.094f},
        EntryCase{"GroupedResolutionDeDe", "1.200", &kDeDe, VerticalResolution, kInches,
                  47244.094f},
        EntryCase{"FourInches", "4", &kEnUs, PhysicalWidth, kInches, 0.1016f},
        EntryCase{"DecimalCommaPerCentimetre", "37,8", &kDeDe, HorizontalResolution, kCentimetres,
                  3780.0f},
        EntryCase{"PixelsIgnoreTheUnit", "1,024", &kEnUs, WidthPixels, kFeet, 1024.0f},
        EntryCase{"FractionalPixelsKept", "800.4", &kEnUs, HeightPixels, kInches, 800.4f}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Conversion status --------------------------------------------------------

enum class Conversion { Display, Entry };

struct ConversionCase {
  const char* name;
  Conversion conversion;
  int slot;
  float value;  // the slot's content for Display, the typed number for Entry
  UnitId unit;
  std::int32_t number;  // 0: no error
  // What the box shows, or what the slot stores even when the entry raises
  // (NaN: any NaN); nothing for a display that raises, as nothing is shown.
  std::optional<float> result;
};

class ConversionStatusTest : public ::testing::TestWithParam<ConversionCase> {};

// Finite numbers that overflow raise; a slot that already holds infinity or
// NaN (a file without a resolution) shows it without an error.
TEST_P(ConversionStatusTest, RaisesOnlyForANewCondition) {
  const ConversionCase& c = GetParam();
  const float factor = UnitOf(c.unit).MetresPerUnit();
  DimensionSet dims;
  std::optional<float> result;
  std::int32_t raised = 0;
  try {
    if (c.conversion == Conversion::Display) {
      dims[c.slot] = c.value;
      result = DisplayValue(dims, c.slot, factor);
    } else {
      StoreEntryValue(dims, c.slot, c.value, factor);
    }
  } catch (const Error& e) {
    raised = e.Number();
    EXPECT_FALSE(e.Description().empty());
  }
  EXPECT_EQ(raised, c.number);
  if (c.conversion == Conversion::Entry) result = dims[c.slot];
  ASSERT_EQ(result.has_value(), c.result.has_value()) << "result " << result.value_or(0.0f);
  if (!c.result) return;
  if (std::isnan(*c.result)) {
    EXPECT_TRUE(std::isnan(*result)) << *result;
  } else {
    EXPECT_EQ(*result, *c.result);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConversionStatusTest,
    ::testing::Values(ConversionCase{"ShowingInfiniteSize", Conversion::Display, PhysicalWidth,
                                     kInf, kInches, 0, kInf},
                      ConversionCase{"ShowingNaNSize", Conversion::Display, PhysicalHeight, kNaN,
                                     kFeet, 0, kNaN},
                      ConversionCase{"ShowingHugeSizeInInches", Conversion::Display, PhysicalWidth,
                                     3e38f, kInches, 6, std::nullopt},
                      // Dividing by the unit factor overflows; it is not a division by zero.
                      ConversionCase{"TypingHugeResolution", Conversion::Entry,
                                     HorizontalResolution, 3e38f, kInches, 6, kInf},
                      ConversionCase{"TypingHugePixels", Conversion::Entry, WidthPixels, 3e38f,
                                     kInches, 0, 3e38f}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- ApplyAllowed -------------------------------------------------------------

enum class Verdict { Allowed, Refused, Overflow };

struct ApplyCase {
  const char* name;
  float loadedPixels, loadedMetres;
  float currentPixels, currentMetres;
  Verdict verdict;
  float loadedHeight = 600, currentHeight = 600;
};

class ApplyAllowedTest : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyAllowedTest, ComparesRoundedPixelCountsAndWholeMetres) {
  const ApplyCase& c = GetParam();
  // The vertical size and resolution differ wildly between the two records:
  // only slots 0, 1 and 4 may decide.
  DimensionSet loaded = LoadedRecord(800, 600, 2835, 2835);
  DimensionSet current = LoadedRecord(800, 600, 2835, 3);
  loaded[WidthPixels] = c.loadedPixels, loaded[PhysicalWidth] = c.loadedMetres;
  current[WidthPixels] = c.currentPixels, current[PhysicalWidth] = c.currentMetres;
  loaded[HeightPixels] = c.loadedHeight, current[HeightPixels] = c.currentHeight;
  if (c.verdict == Verdict::Overflow) {
    EXPECT_ERROR(ApplyAllowed(loaded, current), ErrorNumber::Overflow, "Overflow");
  } else {
    EXPECT_EQ(ApplyAllowed(loaded, current), c.verdict == Verdict::Allowed);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyAllowedTest,
    ::testing::Values(
        ApplyCase{"Unchanged", 800, 0.282187f, 800, 0.282187f, Verdict::Allowed},
        ApplyCase{"PixelWidthWithinRounding", 800, 0.3f, 800.4f, 0.3f, Verdict::Allowed},
        ApplyCase{"PixelHalfRoundsToEvenBelow", 800, 0.3f, 800.5f, 0.3f, Verdict::Allowed},
        ApplyCase{"PixelHalfRoundsToEvenAbove", 801, 0.3f, 801.5f, 0.3f, Verdict::Refused},
        ApplyCase{"OtherPixelWidth", 800, 0.3f, 801, 0.3f, Verdict::Refused},
        ApplyCase{"SameWholeMetres", 800, 0.3f, 800, 0.45f, Verdict::Allowed},
        ApplyCase{"HalfMetreRoundsToZero", 800, 0.3f, 800, 0.5f, Verdict::Allowed},
        ApplyCase{"OtherWholeMetres", 800, 0.3f, 800, 0.6f, Verdict::Refused},
        ApplyCase{"InfiniteCurrentWidth", 800, 0.3f, 800, kInf, Verdict::Overflow},
        // Both conditions are evaluated: a refused pixel width does not hide it.
        ApplyCase{"InfiniteWidthAndOtherPixels", 800, 0.3f, 900, kInf, Verdict::Overflow},
        ApplyCase{"NaNCurrentPixels", 800, 0.3f, kNaN, 0.3f, Verdict::Overflow},
        ApplyCase{"PixelsBeyondInt32", 800, 0.3f, 3e9f, 0.3f, Verdict::Overflow},
        // A file that stored resolution 0: its loaded width is not finite, so
        // the pixel width alone decides and a resolution can be given to it.
        ApplyCase{"NoStoredResolutionGivenOne", 800, kInf, 800, 0.282187f, Verdict::Allowed},
        ApplyCase{"NoStoredResolutionUnchanged", 800, kInf, 800, kInf, Verdict::Allowed},
        ApplyCase{"NoStoredResolutionOtherPixels", 800, kInf, 801, 0.282187f, Verdict::Refused},
        ApplyCase{"NoPixelsNoResolution", 0, kNaN, 0, kNaN, Verdict::Allowed},
        // The pixel height is rounded as the width is: an 800-row file given
        // 400 rows under Lock Physical Size must not be written.
        ApplyCase{"OtherPixelHeight", 800, 0.3f, 800, 0.3f, Verdict::Refused, 800, 400},
        ApplyCase{"PixelHeightWithinRounding", 800, 0.3f, 800, 0.3f, Verdict::Allowed, 600, 600.4f},
        ApplyCase{"PixelHeightHalfRoundsToEvenAbove", 800, 0.3f, 800, 0.3f, Verdict::Refused, 601,
                  601.5f},
        ApplyCase{"NaNCurrentHeight", 800, 0.3f, 800, 0.3f, Verdict::Overflow, 600, kNaN},
        // Both pixel counts are evaluated: a refused width does not hide it.
        ApplyCase{"OtherWidthAndNaNHeight", 800, 0.3f, 900, 0.3f, Verdict::Overflow, 600, kNaN}),
    [](const auto& info) { return std::string(info.param.name); });

// 4000 pixels at 2835 per metre are 1.41 m; a new resolution is allowed as
// long as the width stays within the same whole metre.
struct ResolutionChange {
  const char* name;
  std::int32_t newResolution;
  bool allowed;
};

class ApplyAfterResolutionTest : public ::testing::TestWithParam<ResolutionChange> {};

TEST_P(ApplyAfterResolutionTest, WholeMetresDecide) {
  const DimensionSet loaded = LoadedRecord(4000, 3000, 2835, 2835);
  // Pixels are equal in both records, so only the width in metres can refuse the change.
  const DimensionSet current = LoadedRecord(4000, 3000, GetParam().newResolution, 2835);
  EXPECT_EQ(ApplyAllowed(loaded, current), GetParam().allowed);
}

// The width is rounded, not cut off: 4000 / 3000 = 1.33 gives 1, like the loaded 1.41, and 4000 /
// 2000 gives 2. A resolution of 2500 would give 1.6 and so also count as 2.
INSTANTIATE_TEST_SUITE_P(Cases, ApplyAfterResolutionTest,
                         ::testing::Values(ResolutionChange{"StillOneMetre", 3000, true},
                                           ResolutionChange{"NowTwoMetres", 2000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorrin
