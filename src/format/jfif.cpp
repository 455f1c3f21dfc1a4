// JFIF's APP0 density: a unit byte (0 aspect ratio only, 1 per inch, 2 per
// centimetre) and two 16-bit densities, five bytes written together.
#include "common/error.h"
#include "format/jpeg_segments.h"
#include "format/values.h"

namespace quorrin::format {

namespace {

constexpr std::size_t kUnitsAt = 7;  // after "JFIF\0" and the version

std::optional<UnitId> UnitOfCode(std::uint8_t units) {
  if (units == 1) return UnitId::Inches;
  if (units == 2) return UnitId::Centimetres;
  return std::nullopt;
}

std::string StoredText(std::uint8_t units, std::uint16_t x, std::uint16_t y) {
  const std::string values = std::to_string(x) + " x " + std::to_string(y);
  if (const auto unit = UnitOfCode(units)) return values + " dots per " + UnitName(*unit);
  if (units == 0) return values + " aspect ratio";
  return values + " (unit " + std::to_string(units) + ")";
}

FieldPlan PlanJfif(const ResolutionField& field, std::uint64_t offset, std::uint8_t units,
                   std::uint16_t x, std::uint16_t y, const WantedResolution& wanted) {
  const UnitId unit = AskedUnit(wanted) == UnitId::Inches ? UnitId::Inches : UnitId::Centimetres;
  const std::uint8_t newUnits = unit == UnitId::Inches ? 1 : 2;
  const bool unitChanges = newUnits != units;
  const std::string words = std::string("dots per ") + UnitName(unit);
  std::uint16_t values[2] = {x, y};
  for (int axis = 0; axis < 2; ++axis) {
    const auto target = AxisTarget(axis == 0 ? wanted.x : wanted.y, axis == 0 ? field.x : field.y,
                                   unit, unitChanges, field.name);
    if (target)
      values[axis] = static_cast<std::uint16_t>(WholeInRange(*target, 65535, "JFIF", words));
  }
  Write write{offset, Bytes(5)};
  write.bytes[0] = newUnits;
  Store16(values[0], &write.bytes[1], true);
  Store16(values[1], &write.bytes[3], true);
  return {{std::move(write)}, StoredText(newUnits, values[0], values[1])};
}

}  // namespace

bool AddJfifField(const SegmentData& segment, Layout& layout) {
  if (segment.marker != 0xE0 || !StartsWith(segment.data, "JFIF\0", 5)) return false;
  if (segment.data.size() < kUnitsAt + 5) RaiseMalformed("the JFIF segment is cut short");
  const std::uint8_t units = segment.data[kUnitsAt];
  const std::uint16_t x = Load16(&segment.data[kUnitsAt + 1], true);
  const std::uint16_t y = Load16(&segment.data[kUnitsAt + 3], true);
  ResolutionField field;
  field.name = "JFIF";
  field.offset = segment.offset + kUnitsAt;
  field.length = 5;
  if (const auto unit = UnitOfCode(units)) {
    field.x = Density{static_cast<double>(x), *unit};
    field.y = Density{static_cast<double>(y), *unit};
  }
  field.stored = StoredText(units, x, y);
  const std::uint64_t offset = field.offset;
  layout.Add(field, [field, offset, units, x, y](const WantedResolution& wanted) {
    return PlanJfif(field, offset, units, x, y, wanted);
  });
  return true;
}

}  // namespace quorrin::format
