// What the fields can hold: the unit a write states its values in, each
// axis's target value, whole numbers in a field's range and rationals, and
// how a stored value is written for a person.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "format/image_fields.h"

namespace quorrin::format {

// The unit the request is stated in: the horizontal axis's, else the
// vertical's; metres where neither is given.
UnitId AskedUnit(const WantedResolution& wanted);

// `density` in pixels per `unit`.
double InUnit(const Density& density, UnitId unit);

// "inch", "centimetre", "metre": the unit table's word.
std::string UnitName(UnitId unit);

// The value one axis of a field is to hold, in the field's new unit: the
// wanted one; the stored one re-expressed where the axis keeps its value but
// the field's one unit for both axes changes; nothing where the stored bytes
// stay as they are. Raises InvalidOperation when the axis must be
// re-expressed but the field states no value for it (an aspect ratio only).
std::optional<double> AxisTarget(const std::optional<Density>& wanted,
                                 const std::optional<Density>& stored, UnitId unit,
                                 bool unitChanges, const std::string& fieldName);

// `value` rounded half to even, which must lie in [1, max]; raises
// ResolutionTooSmall or Overflow, naming the field and `unitWords` ("dots
// per inch").
std::uint32_t WholeInRange(double value, std::uint32_t max, const std::string& fieldName,
                           const std::string& unitWords);

struct Rational {
  std::uint32_t numerator = 0, denominator = 1;
  friend bool operator==(const Rational&, const Rational&) = default;
};

// Denominators a rational is chosen with: exact fractions up to this, and
// the nearest fraction within it otherwise.
constexpr std::uint32_t kMaxDenominator = 10000;

// The fraction nearest `value` with a denominator up to kMaxDenominator and
// a 32-bit numerator, in lowest terms; raises ResolutionTooSmall for a value
// that is not positive or rounds to 0, Overflow above 4,294,967,295.
Rational NearestRational(double value, const std::string& fieldName, const std::string& unitWords);

// A number as a person reads it: up to four decimals, no trailing zeros,
// whatever the locale.
std::string NumberText(double value);

}  // namespace quorrin::format
