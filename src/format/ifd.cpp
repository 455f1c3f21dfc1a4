#include "format/ifd.h"

#include <algorithm>

#include "common/error.h"

namespace quorrin::format {

namespace {

constexpr std::uint16_t kImageWidth = 256, kImageLength = 257, kXResolution = 282,
                        kYResolution = 283, kResolutionUnit = 296;
constexpr std::uint16_t kXmp = 700, kPhotoshop = 34377;
constexpr std::uint16_t kByte = 1, kUndefined = 7;
constexpr std::uint16_t kShort = 3, kLong = 4, kRational = 5, kLong8 = 16;
constexpr std::uint16_t kUnitNone = 1, kUnitInch = 2, kUnitCentimetre = 3;
// More entries than any directory of a real file holds; a count past it is
// taken as damage rather than read.
constexpr std::uint64_t kMaxEntries = 4096;

// `count` bytes at the absolute `offset`, which must lie inside the frame.
Bytes ReadInFrame(const ByteSource& source, const TiffFrame& frame, std::uint64_t offset,
                  std::uint64_t count, const std::string& what) {
  if (offset < frame.base || !Inside(offset, count, frame.end))
    RaiseMalformed(what + " points past the end of its data");
  return ReadExactly(source, offset, static_cast<std::size_t>(count), what);
}

std::uint64_t Absolute(const TiffFrame& frame, std::uint64_t offset, const std::string& what) {
  if (offset >= frame.end - frame.base) RaiseMalformed(what + " points past the end of its data");
  return frame.base + offset;
}

std::optional<std::uint64_t> PixelCount(std::uint16_t type, std::uint64_t count,
                                        const std::uint8_t* value, bool bigEndian) {
  if (count != 1) return std::nullopt;
  if (type == kShort) return Load16(value, bigEndian);
  if (type == kLong) return Load32(value, bigEndian);
  if (type == kLong8) return Load64(value, bigEndian);
  return std::nullopt;
}

const char* TagName(std::uint16_t tag) {
  return tag == kXResolution   ? "XResolution"
         : tag == kYResolution ? "YResolution"
                               : "ResolutionUnit";
}

struct Entry {
  std::uint16_t tag = 0, type = 0;
  std::uint64_t count = 0;
  const std::uint8_t* value = nullptr;  // the inline value or offset
  std::uint64_t valueOffset = 0;        // absolute, of that inline value
};

// A BYTE or UNDEFINED value's place; small ones lie in the entry itself.
std::pair<std::uint64_t, std::uint64_t> Block(const TiffFrame& frame, const Entry& e,
                                              const std::string& what) {
  const std::uint64_t inline_ = frame.bigTiff ? 8 : 4;
  if (e.count <= inline_) return {e.valueOffset, e.count};
  const std::uint64_t at = Absolute(
      frame, frame.bigTiff ? Load64(e.value, frame.bigEndian) : Load32(e.value, frame.bigEndian),
      what);
  if (!Inside(at, e.count, frame.end)) RaiseMalformed(what + " points past the end of its data");
  return {at, e.count};
}

void ReadResolutionTag(const ByteSource& source, const TiffFrame& frame, const Entry& e,
                       const std::string& what, IfdTags& tags) {
  const bool seen = e.tag == kResolutionUnit
                        ? tags.unitOffset.has_value()
                        : (e.tag == kXResolution ? tags.x : tags.y).has_value();
  if (seen) {
    tags.problem = std::string("its ") + TagName(e.tag) + " tag appears twice";
    return;
  }
  if (e.tag == kResolutionUnit) {
    if (e.type != kShort || e.count != 1) {
      tags.problem = "its ResolutionUnit tag is not one SHORT";
      return;
    }
    tags.unitOffset = e.valueOffset;
    tags.unit = Load16(e.value, frame.bigEndian);
    return;
  }
  if (e.type != kRational || e.count != 1) {
    tags.problem = std::string("its ") + TagName(e.tag) + " tag is not one RATIONAL";
    return;
  }
  // A BigTIFF entry holds the eight bytes itself; a classic one points at them.
  const std::uint64_t at =
      frame.bigTiff ? e.valueOffset : Absolute(frame, Load32(e.value, frame.bigEndian), what);
  const Bytes bytes = ReadInFrame(source, frame, at, 8, what + "'s " + TagName(e.tag));
  const RationalTag rational{
      at, {Load32(bytes.data(), frame.bigEndian), Load32(bytes.data() + 4, frame.bigEndian)}};
  (e.tag == kXResolution ? tags.x : tags.y) = rational;
}

// A value written on top of the header or the directory would break the
// file, and X and Y in the same bytes cannot hold two values. BigTIFF's
// values lie in their own entries.
void CheckValuesApart(const TiffFrame& frame, IfdTags& tags) {
  const std::uint64_t headerSize = frame.bigTiff ? 16 : 8;
  for (const auto* tag : {&tags.x, &tags.y}) {
    if (!*tag || frame.bigTiff) continue;
    const std::uint64_t at = (*tag)->offset;
    if (Overlap(at, 8, frame.base, headerSize) ||
        Overlap(at, 8, tags.offset, tags.end - tags.offset))
      tags.problem = "has a resolution value on top of its own structure";
  }
  if (tags.x && tags.y && Overlap(tags.x->offset, 8, tags.y->offset, 8))
    tags.problem = "stores XResolution and YResolution in the same bytes";
}

}  // namespace

TiffFrame ReadTiffHeader(const ByteSource& source, std::uint64_t base, std::uint64_t end,
                         const std::string& what) {
  TiffFrame frame;
  frame.base = base;
  frame.end = end;
  const Bytes head = ReadInFrame(source, frame, base, 8, what + "'s header");
  if (head[0] == 'M' && head[1] == 'M')
    frame.bigEndian = true;
  else if (!(head[0] == 'I' && head[1] == 'I'))
    RaiseMalformed(what + " does not start with a TIFF byte order");
  const std::uint16_t magic = Load16(&head[2], frame.bigEndian);
  if (magic == 42) {
    frame.firstIfd = Load32(&head[4], frame.bigEndian);
  } else if (magic == 43 && Load16(&head[4], frame.bigEndian) == 8 &&
             Load16(&head[6], frame.bigEndian) == 0) {
    frame.bigTiff = true;
    frame.firstIfd =
        Load64(ReadInFrame(source, frame, base + 8, 8, what + "'s header").data(), frame.bigEndian);
  } else {
    RaiseMalformed(what + " has a TIFF header of an unknown kind");
  }
  return frame;
}

IfdTags ReadIfd(const ByteSource& source, const TiffFrame& frame, std::uint64_t offset,
                const std::string& what) {
  const std::uint64_t countSize = frame.bigTiff ? 8 : 2, entrySize = frame.bigTiff ? 20 : 12;
  const std::uint64_t nextSize = frame.bigTiff ? 8 : 4, valueAt = frame.bigTiff ? 12 : 8;
  IfdTags tags;
  tags.offset = Absolute(frame, offset, what);
  const Bytes countBytes = ReadInFrame(source, frame, tags.offset, countSize, what);
  const std::uint64_t count = frame.bigTiff ? Load64(countBytes.data(), frame.bigEndian)
                                            : Load16(countBytes.data(), frame.bigEndian);
  if (count > kMaxEntries) RaiseMalformed(what + " claims " + std::to_string(count) + " entries");
  const std::uint64_t tableAt = tags.offset + countSize;
  const Bytes table =
      ReadInFrame(source, frame, tableAt, count * entrySize + nextSize, what + "'s entries");
  tags.entriesEnd = tableAt + count * entrySize;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* p = table.data() + i * entrySize;
    Entry e;
    e.tag = Load16(p, frame.bigEndian);
    e.type = Load16(p + 2, frame.bigEndian);
    e.count = frame.bigTiff ? Load64(p + 4, frame.bigEndian) : Load32(p + 4, frame.bigEndian);
    e.value = p + valueAt;
    e.valueOffset = tableAt + i * entrySize + valueAt;
    if (e.tag == kImageWidth && !tags.width)
      tags.width = PixelCount(e.type, e.count, e.value, frame.bigEndian);
    else if (e.tag == kImageLength && !tags.height)
      tags.height = PixelCount(e.type, e.count, e.value, frame.bigEndian);
    else if (e.tag == kXResolution || e.tag == kYResolution || e.tag == kResolutionUnit)
      ReadResolutionTag(source, frame, e, what, tags);
    else if ((e.tag == kXmp || e.tag == kPhotoshop) && (e.type == kByte || e.type == kUndefined))
      (e.tag == kXmp ? tags.xmp : tags.photoshop) = Block(frame, e, what);
  }
  const std::uint8_t* next = table.data() + count * entrySize;
  tags.next = frame.bigTiff ? Load64(next, frame.bigEndian) : Load32(next, frame.bigEndian);
  tags.end = tags.entriesEnd + nextSize;
  CheckValuesApart(frame, tags);
  return tags;
}

namespace {

std::optional<UnitId> UnitOfCode(std::uint16_t code) {
  if (code == kUnitInch) return UnitId::Inches;
  if (code == kUnitCentimetre) return UnitId::Centimetres;
  return std::nullopt;
}

std::string RationalText(const std::optional<RationalTag>& tag) {
  if (!tag) return "(none)";
  return std::to_string(tag->value.numerator) + "/" + std::to_string(tag->value.denominator);
}

std::string StoredText(const std::optional<RationalTag>& x, const std::optional<RationalTag>& y,
                       std::uint16_t unit) {
  std::string text = RationalText(x) + " x " + RationalText(y);
  if (const auto known = UnitOfCode(unit)) return text + " per " + UnitName(*known);
  if (unit == kUnitNone) return text + " (no unit)";
  return text + " (unit " + std::to_string(unit) + ")";
}

std::optional<Density> DensityOf(const std::optional<RationalTag>& tag, std::uint16_t unit) {
  const auto known = UnitOfCode(unit);
  if (!tag || !known || tag->value.denominator == 0) return std::nullopt;
  return Density{static_cast<double>(tag->value.numerator) / tag->value.denominator, *known};
}

Write RationalWrite(std::uint64_t offset, const Rational& value, bool bigEndian) {
  Write write{offset, Bytes(8)};
  Store32(value.numerator, write.bytes.data(), bigEndian);
  Store32(value.denominator, write.bytes.data() + 4, bigEndian);
  return write;
}

FieldPlan PlanIfd(IfdTags tags, bool bigEndian, const ResolutionField& field,
                  const WantedResolution& wanted) {
  const std::uint16_t stored = tags.unit.value_or(kUnitInch);
  // Without a ResolutionUnit tag the unit is inch and cannot be changed in
  // place, so a request in centimetres is stored in inches.
  const std::uint16_t unit =
      tags.unitOffset && AskedUnit(wanted) != UnitId::Inches ? kUnitCentimetre : kUnitInch;
  const UnitId densityUnit = *UnitOfCode(unit);
  const bool unitChanges = unit != stored;
  const std::string words = std::string("pixels per ") + UnitName(densityUnit);
  FieldPlan plan;
  for (const bool horizontal : {true, false}) {
    std::optional<RationalTag>& tag = horizontal ? tags.x : tags.y;
    const auto target = AxisTarget(horizontal ? wanted.x : wanted.y, horizontal ? field.x : field.y,
                                   densityUnit, unitChanges, field.name);
    if (!target) continue;
    tag->value = NearestRational(*target, field.name, words);
    plan.writes.push_back(RationalWrite(tag->offset, tag->value, bigEndian));
  }
  if (tags.unitOffset) {
    Write write{*tags.unitOffset, Bytes(2)};
    Store16(unit, write.bytes.data(), bigEndian);
    plan.writes.push_back(std::move(write));
  }
  plan.storedAfter = StoredText(tags.x, tags.y, unit);
  return plan;
}

void SetRange(ResolutionField& field, const IfdTags& tags) {
  std::uint64_t first = ~std::uint64_t{0}, end = 0;
  const auto cover = [&](std::uint64_t at, std::uint64_t count) {
    first = std::min(first, at);
    end = std::max(end, at + count);
  };
  if (tags.x) cover(tags.x->offset, 8);
  if (tags.y) cover(tags.y->offset, 8);
  if (tags.unitOffset) cover(*tags.unitOffset, 2);
  if (end == 0) cover(tags.offset, tags.entriesEnd - tags.offset);
  field.offset = first;
  field.length = end - first;
}

}  // namespace

std::optional<IfdField> MakeIfdField(const IfdTags& tags, const TiffFrame& frame,
                                     const std::string& name, bool optional) {
  if (!tags.x && !tags.y && !tags.problem && optional) return std::nullopt;
  ResolutionField field;
  field.name = name;
  SetRange(field, tags);
  const std::uint16_t unit = tags.unit.value_or(kUnitInch);
  field.x = DensityOf(tags.x, unit);
  field.y = DensityOf(tags.y, unit);
  field.stored = StoredText(tags.x, tags.y, unit);
  const auto refuse = [&](const std::string& reason) {
    field.notWritable = Error(ErrorNumber::NotWritableInPlace,
                              "The resolution cannot be written in place: " + name + " " + reason);
  };
  if (tags.problem)
    refuse(*tags.problem);
  else if (!tags.x && !tags.y)
    refuse("has no XResolution and YResolution tags, and adding them would rewrite the file");
  else if (!tags.x || !tags.y)
    refuse(std::string("has no ") + (tags.x ? "YResolution" : "XResolution") +
           " tag, and adding one would rewrite the file");
  FieldPlanner planner = [tags, bigEndian = frame.bigEndian, field](const WantedResolution& w) {
    return PlanIfd(tags, bigEndian, field, w);
  };
  return IfdField{std::move(field), std::move(planner)};
}

}  // namespace quorrin::format
