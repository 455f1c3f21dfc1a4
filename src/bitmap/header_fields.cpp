#include "bitmap/header_fields.h"

#include <array>
#include <utility>

#include "common/error.h"
#include "common/float32.h"

namespace quorrin {

namespace {

constexpr std::uint64_t kInfoHeaderSizeOffset = 14;

[[noreturn]] void RaiseTooShortForHeader() {
  throw Error(ErrorNumber::FileTooShort, "The file is too short to hold a bitmap header");
}
constexpr std::uint32_t kSmallestHeaderWithResolution = 40;  // BITMAPINFOHEADER

std::int32_t DecodeLittleEndian(const std::array<unsigned char, 4>& b) {
  const std::uint32_t u = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                          std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
  return static_cast<std::int32_t>(u);
}

void EncodeLittleEndian(std::int32_t value, unsigned char* out) {
  const auto u = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(u >> (8 * i));
}

std::int32_t ReadInt32(const File& file, std::uint64_t offset) {
  std::array<unsigned char, 4> bytes{};
  file.ReadAt(offset, bytes.data(), bytes.size());
  return DecodeLittleEndian(bytes);
}

// In a file with an older or shorter header, offsets 38..45 are colour table
// or pixel data; writing there would damage the picture.
void RequireResolutionFields(const File& file) {
  const auto refuse = [] {
    throw Error(ErrorNumber::NotABitmapHeader,
                "This is not a Windows bitmap whose header holds a resolution, so it was not "
                "changed");
  };
  if (file.Size() < biYPelsPerMeter + 4) RaiseTooShortForHeader();
  std::array<unsigned char, 2> signature{};
  file.ReadAt(0, signature.data(), signature.size());
  if (signature[0] != 'B' || signature[1] != 'M') refuse();
  const auto headerSize = static_cast<std::uint32_t>(ReadInt32(file, kInfoHeaderSizeOffset));
  if (headerSize < kSmallestHeaderWithResolution) refuse();
}

}  // namespace

void HeaderReader::OpenForReading(const std::string& path) {
  identity_.reset();
  CloseAll();
  File file = File::Open(path, File::Mode::Read);
  identity_ = file.Identity();
  file_ = std::move(file);
}

std::int32_t HeaderReader::ReadField(HeaderField field) const {
  try {
    return ReadInt32(file_, field);
  } catch (const Error& e) {
    if (e.Is(ErrorNumber::FileTooShort)) RaiseTooShortForHeader();
    throw;
  }
}

void HeaderReader::CloseAll() {
  file_.Close();
}

constexpr const char* kResolutionOutOfRange =
    "Overflow: a resolution cannot be stored in the file (it holds whole numbers of pixels per "
    "metre from -2,147,483,648 to 2,147,483,647)";

namespace {

void Write(const DimensionSet& currentDims, const std::string& filePath, const LoadedFile* expected,
           Flush flush = Flush::BeforeReturn) {
  std::array<unsigned char, 8> bytes{};
  try {
    EncodeLittleEndian(RoundToInt32(currentDims[HorizontalResolution]), bytes.data());
    EncodeLittleEndian(RoundToInt32(currentDims[VerticalResolution]), bytes.data() + 4);
  } catch (const Error& e) {
    throw Error(e.Number(), kResolutionOutOfRange);
  }

  File file = File::Open(filePath, File::Mode::ReadWrite);
  const auto replaced = [&] {
    throw Error(
        ErrorNumber::FileReplaced,
        filePath + " has been replaced since it was loaded; choose it again with Browse...");
  };
  if (expected && file.Identity() != expected->identity) replaced();
  file.RefuseIfLocked();
  RequireResolutionFields(file);
  if (expected && (ReadInt32(file, biWidth) != expected->width ||
                   ReadInt32(file, biHeight) != expected->height))
    replaced();
  file.WriteAt(biXPelsPerMeter, bytes.data(), bytes.size());
  if (flush == Flush::BeforeReturn) file.Flush();
  file.Close();
}

}  // namespace

void WriteResolution(const DimensionSet& currentDims, const std::string& filePath) {
  Write(currentDims, filePath, nullptr);
}

void WriteResolution(const DimensionSet& currentDims, const std::string& filePath,
                     const LoadedFile& expected) {
  Write(currentDims, filePath, &expected);
}

void WriteResolution(const DimensionSet& currentDims, const std::string& filePath, Flush flush) {
  Write(currentDims, filePath, nullptr, flush);
}

std::array<std::int32_t, 2> ResolutionFieldValues(const DimensionSet& currentDims) {
  try {
    return {RoundToInt32(currentDims[HorizontalResolution]),
            RoundToInt32(currentDims[VerticalResolution])};
  } catch (const Error& e) {
    throw Error(e.Number(), kResolutionOutOfRange);
  }
}

void CheckResolutionFields(const File& file) {
  RequireResolutionFields(file);
}

}  // namespace quorrin
