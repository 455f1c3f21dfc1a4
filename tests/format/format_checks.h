// Reading and planning on bytes in memory, and the checks every format's
// write must pass: each patch lies inside its field and finds the bytes it
// says it replaces, applying the patches gives the stored forms the plan
// promised, and planning again on the result writes nothing.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/image_fields.h"

namespace quorrin::format::testing {

using Bytes = std::vector<std::uint8_t>;

inline ImageFields Read(const Bytes& bytes) {
  const MemorySource source(bytes.data(), bytes.size());
  return ReadFields(source);
}

inline WritePlan Plan(const Bytes& bytes, const WantedResolution& wanted) {
  const MemorySource source(bytes.data(), bytes.size());
  return PlanWrite(ReadFields(source), source, wanted);
}

inline WantedResolution Wanted(std::optional<double> x, std::optional<double> y, UnitId unit) {
  WantedResolution wanted;
  if (x) wanted.x = Density{*x, unit};
  if (y) wanted.y = Density{*y, unit};
  return wanted;
}

inline WantedResolution Inch(std::optional<double> x, std::optional<double> y) {
  return Wanted(x, y, UnitId::Inches);
}
inline WantedResolution Cm(std::optional<double> x, std::optional<double> y) {
  return Wanted(x, y, UnitId::Centimetres);
}

inline Bytes Cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

inline Bytes Patched(Bytes bytes, std::size_t at, const std::vector<std::uint8_t>& value) {
  std::copy(value.begin(), value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  return bytes;
}

// A file, the stored forms of the fields it must list, and its refusal.
struct ReadRow {
  const char* name;
  Bytes file;
  std::vector<std::string> stored;
  ErrorNumber refusal;
};

std::vector<std::string> StoredForms(const ImageFields& fields);

// Reads the row's file (a fixture of 4 x 3 pixels) as `format` and checks
// its fields and refusal; returns the fields for further checks.
inline ImageFields ExpectRead(const ReadRow& row, Format format) {
  const ImageFields fields = Read(row.file);
  EXPECT_EQ(fields.format, format);
  EXPECT_EQ(fields.width, 4u);
  EXPECT_EQ(fields.height, 3u);
  EXPECT_EQ(StoredForms(fields), row.stored);
  EXPECT_EQ(fields.refusal ? fields.refusal->Number() : 0, static_cast<std::int32_t>(row.refusal))
      << (fields.refusal ? fields.refusal->Description() : "");
  for (const ResolutionField& field : fields.fields)
    EXPECT_LE(field.offset + field.length, row.file.size()) << field.name;
  return fields;
}

// A file every format's reader must refuse as damaged, with these words.
struct HostileRow {
  const char* name;
  Bytes file;
  std::string description;
};

// A request and the stored forms it must leave, field by field.
struct SetRow {
  const char* name;
  Bytes file;
  WantedResolution wanted;
  std::vector<std::string> storedAfter;
};

// Counts the bytes a reader asks the source for.
class WatchedSource final : public ByteSource {
 public:
  explicit WatchedSource(const Bytes& bytes) : inner_(bytes.data(), bytes.size()) {}
  std::uint64_t Size() const override { return inner_.Size(); }
  std::size_t ReadUpTo(std::uint64_t offset, void* data, std::size_t count) const override {
    asked += count;
    return inner_.ReadUpTo(offset, data, count);
  }
  mutable std::uint64_t asked = 0;

 private:
  MemorySource inner_;
};

// The bytes after the plan's patches, with every patch checked against its
// field and the bytes it replaces.
inline Bytes Apply(Bytes bytes, const ImageFields& fields, const WritePlan& plan) {
  for (const Patch& patch : plan.patches) {
    EXPECT_LT(patch.field, fields.fields.size());
    if (patch.field >= fields.fields.size()) continue;
    const ResolutionField& field = fields.fields[patch.field];
    EXPECT_EQ(patch.before.size(), patch.after.size());
    EXPECT_GE(patch.offset, field.offset) << field.name;
    EXPECT_LE(patch.offset + patch.after.size(), field.offset + field.length) << field.name;
    EXPECT_LE(patch.offset + patch.after.size(), bytes.size());
    if (patch.offset + patch.after.size() > bytes.size()) continue;
    EXPECT_EQ(
        Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(patch.offset),
              bytes.begin() + static_cast<std::ptrdiff_t>(patch.offset + patch.before.size())),
        patch.before)
        << field.name;
    std::copy(patch.after.begin(), patch.after.end(),
              bytes.begin() + static_cast<std::ptrdiff_t>(patch.offset));
  }
  return bytes;
}

// Plans `wanted`, applies it and reads again: each field must store what the
// plan said, and a second plan must write nothing. Returns the new bytes.
inline Bytes SetAndCheck(const Bytes& bytes, const WantedResolution& wanted) {
  const ImageFields before = Read(bytes);
  const WritePlan plan = Plan(bytes, wanted);
  EXPECT_EQ(plan.storedAfter.size(), before.fields.size());
  const Bytes after = Apply(bytes, before, plan);
  EXPECT_EQ(after.size(), bytes.size());
  const ImageFields reread = Read(after);
  EXPECT_EQ(reread.fields.size(), before.fields.size());
  for (std::size_t i = 0; i < reread.fields.size() && i < plan.storedAfter.size(); ++i)
    EXPECT_EQ(reread.fields[i].stored, plan.storedAfter[i]) << reread.fields[i].name;
  EXPECT_TRUE(Plan(after, wanted).patches.empty()) << "a second set would write again";
  return after;
}

inline std::vector<std::string> StoredForms(const ImageFields& fields) {
  std::vector<std::string> forms;
  for (const ResolutionField& field : fields.fields)
    forms.push_back(field.name + ": " + field.stored);
  return forms;
}

}  // namespace quorrin::format::testing
