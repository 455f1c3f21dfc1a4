// Detection by content, and the one PlanWrite every format shares: it reads
// the file again, checks it still holds the fields the caller was given, asks
// each field's planner for its bytes and keeps only the bytes that change.
#include <algorithm>
#include <array>
#include <cstring>

#include "common/error.h"
#include "format/bytes.h"
#include "format/image_fields.h"
#include "format/located_field.h"

namespace quorrin::format {

namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool StartsWith(const Bytes& head, std::initializer_list<std::uint8_t> prefix) {
  return head.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), head.begin());
}

Layout ReadLayout(const ByteSource& source) {
  const Bytes head = ReadSome(source, 0, kPngSignature.size());
  if (StartsWith(head, {'B', 'M'})) return ReadBitmapLayout(source);
  if (StartsWith(head, {0xFF, 0xD8, 0xFF})) return ReadJpegLayout(source);
  if (StartsWith(head, {'I', 'I', '*', 0}) || StartsWith(head, {'M', 'M', 0, '*'}) ||
      StartsWith(head, {'I', 'I', '+', 0}) || StartsWith(head, {'M', 'M', 0, '+'}))
    return ReadTiffLayout(source);
  if (head.size() == kPngSignature.size() &&
      std::equal(kPngSignature.begin(), kPngSignature.end(), head.begin()))
    return ReadPngLayout(source);
  throw Error(ErrorNumber::NotAnImage, "This file is not a BMP, JPEG, TIFF or PNG image");
}

bool SameFields(const ImageFields& now, const ImageFields& given) {
  if (now.format != given.format || now.fields.size() != given.fields.size()) return false;
  for (std::size_t i = 0; i < now.fields.size(); ++i) {
    const ResolutionField &a = now.fields[i], &b = given.fields[i];
    if (a.name != b.name || a.offset != b.offset || a.length != b.length) return false;
  }
  return true;
}

// The write's bytes that differ from the file's, as one patch from the first
// to the last of them; nothing when none does.
std::optional<Patch> Difference(const ByteSource& source, const Write& write, std::size_t field) {
  const Bytes before = ReadExactly(source, write.offset, write.bytes.size(), "a field");
  std::size_t first = 0, end = before.size();
  while (first < end && before[first] == write.bytes[first]) ++first;
  if (first == end) return std::nullopt;
  while (before[end - 1] == write.bytes[end - 1]) --end;
  Patch patch;
  patch.offset = write.offset + first;
  patch.before.assign(before.begin() + static_cast<std::ptrdiff_t>(first),
                      before.begin() + static_cast<std::ptrdiff_t>(end));
  patch.after.assign(write.bytes.begin() + static_cast<std::ptrdiff_t>(first),
                     write.bytes.begin() + static_cast<std::ptrdiff_t>(end));
  patch.field = field;
  return patch;
}

}  // namespace

ImageFields ReadFields(const ByteSource& source) {
  const BlockCache cached(source);
  return ReadLayout(cached).image;
}

WritePlan PlanWrite(const ImageFields& fields, const ByteSource& file,
                    const WantedResolution& wanted) {
  if (fields.refusal) throw *fields.refusal;
  const BlockCache source(file);
  const Layout layout = ReadLayout(source);
  if (!SameFields(layout.image, fields))
    throw Error(ErrorNumber::FileReplaced,
                "The file has changed since its resolution fields were read");
  if (layout.image.refusal) throw *layout.image.refusal;
  WritePlan plan;
  for (const ResolutionField& field : layout.image.fields)
    if (field.notWritable) throw *field.notWritable;
  // Nothing asked, nothing changed: not even a unit.
  if (!wanted.x && !wanted.y) {
    for (const ResolutionField& field : layout.image.fields)
      plan.storedAfter.push_back(field.stored);
    return plan;
  }
  for (std::size_t i = 0; i < layout.planners.size(); ++i) {
    const ResolutionField& field = layout.image.fields[i];
    FieldPlan fieldPlan = layout.planners[i](wanted);
    for (const Write& write : fieldPlan.writes) {
      if (!Inside(write.offset, write.bytes.size(), field.offset + field.length) ||
          write.offset < field.offset)
        throw Error(ErrorNumber::Internal, "A write planned for the " + field.name +
                                               " field lies outside it; nothing was written");
      if (std::optional<Patch> patch = Difference(source, write, i))
        plan.patches.push_back(std::move(*patch));
    }
    plan.storedAfter.push_back(std::move(fieldPlan.storedAfter));
  }
  std::stable_sort(plan.patches.begin(), plan.patches.end(),
                   [](const Patch& a, const Patch& b) { return a.offset < b.offset; });
  // Each patch was planned against the file as it is; two on the same bytes
  // would undo each other.
  for (std::size_t i = 1; i < plan.patches.size(); ++i) {
    const Patch& before = plan.patches[i - 1];
    if (before.offset + before.after.size() > plan.patches[i].offset)
      RaiseMalformed("two of its resolution fields share bytes");
  }
  return plan;
}

}  // namespace quorrin::format
