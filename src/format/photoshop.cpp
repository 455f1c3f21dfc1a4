// Photoshop's APP13 "Photoshop 3.0" image resources: the ResolutionInfo
// record (0x03ED), whose resolutions are always pixels per inch in 16.16
// fixed point; its unit words only say how Photoshop shows them (1 per
// inch, 2 per centimetre). Resources are stepped over by their sizes.
#include "common/error.h"
#include "format/jpeg_segments.h"
#include "format/values.h"

namespace quorrin::format {

namespace {

constexpr std::uint16_t kResolutionInfo = 0x03ED;
constexpr std::size_t kRecordSize = 16;
constexpr std::size_t kSignatureSize = 14;  // "Photoshop 3.0\0"

std::string StoredText(std::uint32_t h, std::uint16_t hUnit, std::uint32_t v) {
  std::string text = NumberText(h / 65536.0) + " x " + NumberText(v / 65536.0) + " per " +
                     UnitName(UnitId::Inches);
  if (hUnit == 2) text += ", shown per " + UnitName(UnitId::Centimetres);
  return text;
}

FieldPlan PlanPhotoshop(const ResolutionField& field, std::uint32_t h, std::uint32_t v,
                        const WantedResolution& wanted) {
  std::uint32_t values[2] = {h, v};
  for (int axis = 0; axis < 2; ++axis) {
    const auto& w = axis == 0 ? wanted.x : wanted.y;
    if (w)
      values[axis] = WholeInRange(InUnit(*w, UnitId::Inches) * 65536.0, 0x7FFFFFFF, "Photoshop",
                                  "65536ths of a pixel per " + UnitName(UnitId::Inches));
  }
  const std::uint16_t unit = AskedUnit(wanted) == UnitId::Inches ? 1 : 2;
  // Each axis's resolution and its unit; the width and height display
  // units (bytes 6..7 and 14..15) stay.
  FieldPlan plan;
  for (int axis = 0; axis < 2; ++axis) {
    Write write{field.offset + 8u * static_cast<unsigned>(axis), Bytes(6)};
    Store32(values[axis], &write.bytes[0], true);
    Store16(unit, &write.bytes[4], true);
    plan.writes.push_back(std::move(write));
  }
  plan.storedAfter = StoredText(values[0], unit, values[1]);
  return plan;
}

void AddRecord(const SegmentData& segment, std::size_t at, Layout& layout) {
  const std::uint8_t* p = &segment.data[at];
  const std::uint32_t h = Load32(p, true), v = Load32(p + 8, true);
  const std::uint16_t hUnit = Load16(p + 4, true);
  ResolutionField field;
  field.name = "Photoshop";
  field.offset = segment.offset + at;
  field.length = kRecordSize;
  field.x = Density{h / 65536.0, UnitId::Inches};
  field.y = Density{v / 65536.0, UnitId::Inches};
  field.stored = StoredText(h, hUnit, v);
  layout.Add(field, [field, h, v](const WantedResolution& wanted) {
    return PlanPhotoshop(field, h, v, wanted);
  });
}

}  // namespace

void AddImageResources(const SegmentData& block, std::size_t at, Layout& layout) {
  const Bytes& data = block.data;
  // Each resource: a 4-byte type, a 2-byte id, a Pascal name padded to an
  // even length, a 4-byte size and the data padded to an even length. A
  // resource that runs on past the block (into the next segment) ends the
  // walk.
  while (at + 12 <= data.size()) {
    if (!StartsWith(Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                          data.begin() + static_cast<std::ptrdiff_t>(at + 4)),
                    "8BIM", 4))
      break;
    const std::uint16_t id = Load16(&data[at + 4], true);
    const std::size_t nameSize = (1u + data[at + 6] + 1u) & ~std::size_t{1};
    const std::size_t sizeAt = at + 6 + nameSize;
    if (sizeAt + 4 > data.size()) break;
    const std::uint32_t size = Load32(&data[sizeAt], true);
    const std::size_t dataAt = sizeAt + 4;
    if (size > data.size() - dataAt) break;
    if (id == kResolutionInfo) {
      if (size < kRecordSize) RaiseMalformed("Photoshop's resolution record is cut short");
      AddRecord(block, dataAt, layout);
      return;
    }
    at = dataAt + ((size + 1u) & ~std::size_t{1});
  }
}

bool AddPhotoshopField(const SegmentData& segment, Layout& layout) {
  if (segment.marker != 0xED || !StartsWith(segment.data, "Photoshop 3.0\0", kSignatureSize))
    return false;
  AddImageResources(segment, kSignatureSize, layout);
  return true;
}

}  // namespace quorrin::format
