// Fuzzes reading the four header fields and WriteResolution on a copy of
// the input: reads return exactly the bytes at their offsets (a 12-byte
// core header's pixel counts the 16-bit ones at 18 and 20) or fail with
// FileTooShort, and a write changes bytes 38..45 and nothing else, or nothing.
#include <cstring>
#include <optional>

#include "bitmap/header_fields.h"
#include "common/error.h"
#include "common/float32.h"
#include "fuzz_support.h"

namespace {

std::int32_t LittleEndian(const unsigned char* p) {
  return static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                   std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
}

// What reading `field` of the file must give, or nothing where it must fail.
std::optional<std::int32_t> Expected(const unsigned char* file, std::size_t size,
                                     quorrin::HeaderField field) {
  using namespace quorrin;
  const bool core = size >= 18 && LittleEndian(file + 14) == 12;
  if (core && (field == biWidth || field == biHeight)) {
    const std::size_t at = field == biWidth ? 18 : 20;
    if (size < at + 2) return std::nullopt;
    return static_cast<std::int32_t>(file[at] | file[at + 1] << 8);
  }
  if (size < field + 4u) return std::nullopt;
  return LittleEndian(file + field);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace quorrin;
  // The first eight bytes choose the two resolutions to write; the rest is
  // the file.
  if (size < 8) return 0;
  float resolutions[2];
  std::memcpy(resolutions, data, sizeof resolutions);
  const unsigned char* file = data + 8;
  const std::size_t fileSize = size - 8;
  fuzz::WriteScratch(file, fileSize);

  HeaderReader reader;
  reader.OpenForReading(fuzz::ScratchPath());
  for (const HeaderField field : {biWidth, biHeight, biXPelsPerMeter, biYPelsPerMeter}) {
    const std::optional<std::int32_t> expected = Expected(file, fileSize, field);
    try {
      const std::int32_t value = reader.ReadField(field);
      if (!expected) fuzz::Broken("a field past the end was read");
      if (value != *expected) fuzz::Broken("a field read other bytes");
    } catch (const Error& e) {
      if (!e.Is(ErrorNumber::FileTooShort) || expected)
        fuzz::Broken("a whole field failed to read");
    }
  }
  reader.CloseAll();

  DimensionSet dims;
  dims[HorizontalResolution] = resolutions[0];
  dims[VerticalResolution] = resolutions[1];
  bool written = false;
  try {
    WriteResolution(dims, fuzz::ScratchPath());
    written = true;
  } catch (const Error&) {
  }
  const std::vector<unsigned char> after = fuzz::ReadScratch();
  if (after.size() != fileSize) fuzz::Broken("the file changed its length");
  for (std::size_t i = 0; i < fileSize; ++i) {
    const bool resolutionByte = i >= biXPelsPerMeter && i < biYPelsPerMeter + 4u;
    if (after[i] != file[i] && (!written || !resolutionByte))
      fuzz::Broken("a byte outside the resolutions changed");
  }
  if (written) {
    if (LittleEndian(&after[biXPelsPerMeter]) != RoundToInt32(resolutions[0]) ||
        LittleEndian(&after[biYPelsPerMeter]) != RoundToInt32(resolutions[1]))
      fuzz::Broken("the resolutions written are not the rounded values");
  }
  return 0;
}
