#include "cli/wanted.h"

#include <charconv>
#include <string>

#include "common/error.h"
#include "dims/units.h"

namespace quorrin::cli {

namespace {

using format::Density;

// The number as typed: options keep a float, whose binary value would make
// 72.1 a rational of nine digits; its shortest decimal text is what the user
// gave.
double AsTyped(float number) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, number);
  double value = number;
  std::from_chars(text, written.ptr, value);
  return value;
}

// A resolution given as so many pixels per the entry's unit; a foot becomes
// twelve inches and a millimetre a tenth of a centimetre, so that JFIF's and
// TIFF's units hold it.
Density PerUnit(double pixels, float metresPerUnit) {
  const auto is = [metresPerUnit](UnitId unit) {
    return metresPerUnit == UnitOf(unit).MetresPerUnit();
  };
  if (is(UnitId::Inches)) return {pixels, UnitId::Inches};
  if (is(UnitId::Centimetres)) return {pixels, UnitId::Centimetres};
  if (is(UnitId::Feet)) return {pixels / 12.0, UnitId::Inches};
  if (is(UnitId::Millimetres)) return {pixels * 10.0, UnitId::Centimetres};
  return {pixels / AsTyped(metresPerUnit), UnitId::Metres};
}

Density ForSize(const Entry& size, const std::optional<std::uint64_t>& pixels, const char* axis) {
  if (!pixels)
    throw Error(ErrorNumber::MalformedImage,
                std::string("The file does not say how many pixels ") + axis +
                    " the picture is, so no resolution can be worked out from a size");
  if (*pixels == 0)
    throw Error(ErrorNumber::DivisionByZero,
                std::string("The picture is 0 pixels ") + axis +
                    ", so no resolution prints it at the size asked for");
  return PerUnit(static_cast<double>(*pixels) / AsTyped(size.number), size.metresPerUnit);
}

}  // namespace

format::WantedResolution WantedFor(const SetRequest& request, const format::ImageFields& fields) {
  format::WantedResolution wanted;
  const auto resolution = [](const Entry& entry) {
    return PerUnit(AsTyped(entry.number), entry.metresPerUnit);
  };
  if (request.both) wanted.x = wanted.y = resolution(*request.both);
  if (request.x) wanted.x = resolution(*request.x);
  if (request.y) wanted.y = resolution(*request.y);
  if (request.width) wanted.x = wanted.y = ForSize(*request.width, fields.width, "wide");
  if (request.height) wanted.x = wanted.y = ForSize(*request.height, fields.height, "high");
  return wanted;
}

}  // namespace quorrin::cli
