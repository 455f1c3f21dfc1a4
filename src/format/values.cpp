#include "format/values.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "common/error.h"

namespace quorrin::format {

UnitId AskedUnit(const WantedResolution& wanted) {
  if (wanted.x) return wanted.x->unit;
  if (wanted.y) return wanted.y->unit;
  return UnitId::Metres;
}

double InUnit(const Density& density, UnitId unit) {
  if (density.unit == unit) return density.perUnit;
  return PerUnit(density.PerMetre(), unit);
}

std::string UnitName(UnitId unit) {
  return std::string(UnitOf(unit).singular);
}

std::optional<double> AxisTarget(const std::optional<Density>& wanted,
                                 const std::optional<Density>& stored, UnitId unit,
                                 bool unitChanges, const std::string& fieldName) {
  if (wanted) return InUnit(*wanted, unit);
  if (!unitChanges) return std::nullopt;
  if (!stored)
    throw Error(ErrorNumber::InvalidOperation,
                "The " + fieldName +
                    " field states no resolution for the axis to keep (only an aspect ratio); "
                    "give both the horizontal and the vertical resolution");
  return InUnit(*stored, unit);
}

namespace {

[[noreturn]] void RaiseTooSmall(double value, const std::string& fieldName,
                                const std::string& unitWords) {
  throw Error(ErrorNumber::ResolutionTooSmall, "The resolution is too small for the " + fieldName +
                                                   " field: " + NumberText(value) + " " +
                                                   unitWords + " cannot be stored there");
}

[[noreturn]] void RaiseTooLarge(double value, std::uint64_t max, const std::string& fieldName,
                                const std::string& unitWords) {
  throw Error(ErrorNumber::Overflow, "Overflow: the " + fieldName + " field holds at most " +
                                         std::to_string(max) + " " + unitWords + ", not " +
                                         NumberText(value));
}

}  // namespace

std::uint32_t WholeInRange(double value, std::uint32_t max, const std::string& fieldName,
                           const std::string& unitWords) {
  if (std::isnan(value)) RaiseTooSmall(value, fieldName, unitWords);
  const double rounded = std::nearbyint(value);
  if (rounded < 1.0) RaiseTooSmall(value, fieldName, unitWords);
  if (rounded > max) RaiseTooLarge(value, max, fieldName, unitWords);
  return static_cast<std::uint32_t>(rounded);
}

// Continued fractions give the best approximations; the last convergent or
// semiconvergent within the bounds is the nearest.
Rational NearestRational(double value, const std::string& fieldName, const std::string& unitWords) {
  constexpr double kMaxNumerator = std::numeric_limits<std::uint32_t>::max();
  if (!(value > 0.0)) RaiseTooSmall(value, fieldName, unitWords);
  if (value >= kMaxNumerator + 0.5) RaiseTooLarge(value, 4294967295u, fieldName, unitWords);
  // p/q convergents; start from 0/1 and 1/0.
  double p0 = 0, q0 = 1, p1 = 1, q1 = 0, x = value;
  for (int i = 0; i < 64; ++i) {
    const double a = std::floor(x);
    double p2 = a * p1 + p0, q2 = a * q1 + q0;
    if (q2 > kMaxDenominator || p2 > kMaxNumerator) {
      // The largest semiconvergent still in bounds, if nearer than p1/q1.
      double k = std::floor((kMaxDenominator - q0) / q1);
      if (p1 > 0) k = std::min(k, std::floor((kMaxNumerator - p0) / p1));
      const double ps = k * p1 + p0, qs = k * q1 + q0;
      if (k >= 1 && qs > 0 && std::abs(ps / qs - value) < std::abs(p1 / q1 - value))
        p1 = ps, q1 = qs;
      break;
    }
    p0 = p1, q0 = q1, p1 = p2, q1 = q2;
    const double rest = x - a;
    if (rest < 1e-12 || std::abs(p1 / q1 - value) <= value * 1e-15) break;
    x = 1.0 / rest;
  }
  if (q1 == 0 || p1 < 1) RaiseTooSmall(value, fieldName, unitWords);
  return {static_cast<std::uint32_t>(p1), static_cast<std::uint32_t>(q1)};
}

std::string NumberText(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "not a number" : "infinity";
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 4);
  std::string s(text, result.ptr);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

}  // namespace quorrin::format
