// Fuzzes one format's reader and planner (QUORRIN_FUZZ_FORMAT picks which):
// reading raises an Error or lists fields inside the file; a plan's patches
// lie inside their fields and find the bytes they replace; the patched
// bytes read back as the same fields holding what the plan promised, and a
// second plan writes nothing.
#include <cstring>
#include <string>
#include <vector>

#include "common/error.h"
#include "format/image_fields.h"
#include "fuzz_support.h"

namespace {

using quorrin::format::Format;

// The signatures of the format under test; the input's first byte picks one
// and the rest of the file follows it, so every input reaches that reader.
std::vector<std::string> Signatures() {
  switch (QUORRIN_FUZZ_FORMAT) {
    case Format::Bitmap: return {"BM"};
    case Format::Jpeg: return {"\xFF\xD8\xFF"};
    case Format::Tiff:
      return {std::string("II*\0", 4), std::string("MM\0*", 4), std::string("II+\0", 4),
              std::string("MM\0+", 4)};
    case Format::Png: return {"\x89PNG\r\n\x1A\n"};
  }
  return {""};
}

void CheckPlan(const std::vector<unsigned char>& file, const quorrin::format::ImageFields& fields,
               const quorrin::format::WantedResolution& wanted) {
  using namespace quorrin::format;
  const MemorySource source(file.data(), file.size());
  WritePlan plan;
  try {
    plan = PlanWrite(fields, source, wanted);
  } catch (const quorrin::Error& e) {
    if (e.Is(quorrin::ErrorNumber::Internal)) quorrin::fuzz::Broken("a plan wrote outside a field");
    return;
  }
  if (plan.storedAfter.size() != fields.fields.size())
    quorrin::fuzz::Broken("a field was not planned");
  std::vector<unsigned char> after = file;
  for (const Patch& patch : plan.patches) {
    if (patch.field >= fields.fields.size()) quorrin::fuzz::Broken("a patch names no field");
    const ResolutionField& field = fields.fields[patch.field];
    if (patch.before.size() != patch.after.size() || patch.offset < field.offset ||
        patch.offset + patch.after.size() > field.offset + field.length)
      quorrin::fuzz::Broken("a patch lies outside its field");
    if (std::memcmp(&file[patch.offset], patch.before.data(), patch.before.size()) != 0)
      quorrin::fuzz::Broken("a patch's bytes before are not the file's");
    std::memcpy(&after[patch.offset], patch.after.data(), patch.after.size());
  }
  const MemorySource patched(after.data(), after.size());
  const ImageFields reread = ReadFields(patched);
  if (reread.fields.size() != fields.fields.size()) quorrin::fuzz::Broken("a set lost a field");
  for (std::size_t i = 0; i < reread.fields.size(); ++i)
    if (reread.fields[i].stored != plan.storedAfter[i] ||
        reread.fields[i].offset != fields.fields[i].offset)
      quorrin::fuzz::Broken("a field does not hold what the plan promised");
  if (!PlanWrite(reread, patched, wanted).patches.empty())
    quorrin::fuzz::Broken("a second plan writes again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace quorrin::format;
  // One byte picks the signature, one the unit, eight the two resolutions.
  if (size < 10) return 0;
  const std::vector<std::string> signatures = Signatures();
  const std::string& signature = signatures[data[0] % signatures.size()];
  const quorrin::UnitId stated[] = {quorrin::UnitId::Inches, quorrin::UnitId::Centimetres,
                                    quorrin::UnitId::Metres};
  const quorrin::UnitId unit = stated[data[1] % 3];
  float values[2];
  std::memcpy(values, data + 2, sizeof values);
  std::vector<unsigned char> file(signature.begin(), signature.end());
  file.insert(file.end(), data + 10, data + size);

  const MemorySource source(file.data(), file.size());
  ImageFields fields;
  try {
    fields = ReadFields(source);
  } catch (const quorrin::Error&) {
    return 0;
  }
  if (fields.format != QUORRIN_FUZZ_FORMAT) quorrin::fuzz::Broken("another format was detected");
  for (const ResolutionField& field : fields.fields)
    if (field.offset > file.size() || field.length > file.size() - field.offset)
      quorrin::fuzz::Broken("a field lies past the end of the file");
  WantedResolution wanted;
  if (data[1] & 0x10) wanted.x = Density{values[0], unit};
  if (data[1] & 0x20) wanted.y = Density{values[1], unit};
  if (!fields.refusal) CheckPlan(file, fields, wanted);
  return 0;
}
