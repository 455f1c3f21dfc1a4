// The eight-slot record of pixels, metres and pixels per metre, the
// conversions between stored values and what a box shows or takes,
// and the test that decides whether Apply is offered.
//
// Pure arithmetic on plain values: the window owns the records and passes the
// unit factor and the locale's number symbols in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dims/units.h"

namespace quorrin {

// Bit 4 of a slot index selects the axis, the low two bits the quantity.
inline constexpr int VerticalAxis = 4;
inline constexpr int QuantityMask = 3;

enum Slot : int {
  WidthPixels = 0,
  PhysicalWidth = 1,
  HorizontalResolution = 2,
  HeightPixels = 4,
  PhysicalHeight = 5,
  VerticalResolution = 6,
};

enum Quantity : int { Pixels = 0, PhysicalSize = 1, Resolution = 2 };

constexpr int AxisOf(int slot) {
  return slot & VerticalAxis;
}
constexpr int QuantityOf(int slot) {
  return slot & QuantityMask;
}

// The six slots that hold a quantity, in the order the display writes them.
inline constexpr std::array<int, 6> kDisplayOrder = {0, 4, 1, 5, 2, 6};

// Slots 3 and 7 hold nothing and stay 0; they are copied with the others.
struct DimensionSet {
  std::array<float, 8> slots{};

  float& operator[](int slot) { return slots.at(static_cast<std::size_t>(slot)); }
  float operator[](int slot) const { return slots.at(static_cast<std::size_t>(slot)); }
};

// Bit-for-bit equality, so that a NaN slot equals itself; for tests and checks
// that a no-op changed nothing.
bool SameBits(const DimensionSet& a, const DimensionSet& b);

// Physical size of the axis (0 or VerticalAxis) = pixels / resolution, stored
// before the status is tested.
void DerivePhysicalSize(DimensionSet& dims, int axis);

void StoreHeaderValue(DimensionSet& dims, int slot, std::int32_t value);

void Copy(const DimensionSet& from, DimensionSet& to);

// What a box shows for the slot, before formatting, in the display unit.
float DisplayValue(const DimensionSet& dims, int slot, float unitFactor);

// What the slot stores for a number the user typed in the display unit.
float EntryValue(int slot, float number, float unitFactor);

// Stores the entry value into the slot before its status is tested, so that a
// failed conversion leaves its infinity in the slot.
void StoreEntryValue(DimensionSet& dims, int slot, float number, float unitFactor);

// Whether Apply is offered: the pixel width and height and the physical width
// in whole metres are what the file had (a resolution is only ever written
// for the file's own pixels). Raises Overflow for values that cannot be
// rounded to 32 bits. A loaded physical width that is not finite (the file
// stored no resolution) leaves the decision to the pixel width alone, so such
// a file can be given a resolution.
bool ApplyAllowed(const DimensionSet& loaded, const DimensionSet& current);

// ---- Number texts ---------------------------------------------------------

// The locale's separators as UTF-8 text, taken from the platform by the window.
struct NumberSymbols {
  std::string group = ",";
  std::string decimal = ".";
  std::string minus = "-";
};

// A "##,##0" / "##,##0.#" / "##,##0.###" pattern: grouped thousands, at least
// one integer digit, up to this many fraction digits with trailing zeros cut.
struct DisplayPattern {
  int maxFractionDigits;
};

DisplayPattern PatternFor(int slot);

// Formats the value as the pattern asks. The value is rounded from its
// shortest round-trip decimal form, halves away from zero, so that 0.45
// (held as 0.449999988) shows as 0.5 with one decimal, as a person expects.
// A zero result never shows a minus sign. Infinity shows as "∞" or with the
// locale's minus before it, not-a-number as "NaN".
std::string FormatNumber(float value, DisplayPattern pattern, const NumberSymbols& symbols);

// The numeric test for what a user typed: an optional sign, digits with the
// locale's group separator between groups of three, an optional decimal
// separator and fraction, surrounding white space allowed. Accepts every text
// FormatNumber writes for a finite value.
bool IsNumeric(std::string_view text, const NumberSymbols& symbols);

// Converts a text that passes IsNumeric to the nearest 32-bit float; raises
// Overflow for a number too large for 32 bits. Returns nothing for a text that
// is not a number.
std::optional<float> TextToFloat(std::string_view text, const NumberSymbols& symbols);

}  // namespace quorrin
