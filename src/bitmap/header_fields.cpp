#include "bitmap/header_fields.h"

#include <array>

#include "common/error.h"
#include "common/float32.h"

namespace quorrin {

namespace {

constexpr std::uint64_t kInfoHeaderSizeOffset = 14;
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
  if (file.Size() < biYPelsPerMeter + 4)
    throw Error(ErrorNumber::FileTooShort, "The file is too short to hold a bitmap header");
  std::array<unsigned char, 2> signature{};
  file.ReadAt(0, signature.data(), signature.size());
  if (signature[0] != 'B' || signature[1] != 'M') refuse();
  const auto headerSize = static_cast<std::uint32_t>(ReadInt32(file, kInfoHeaderSizeOffset));
  if (headerSize < kSmallestHeaderWithResolution) refuse();
}

}  // namespace

void HeaderReader::OpenForReading(const std::string& path) {
  CloseAll();
  file_ = File::Open(path, File::Mode::Read);
}

std::int32_t HeaderReader::ReadField(HeaderField field) const {
  return ReadInt32(file_, field);
}

void HeaderReader::CloseAll() {
  try {
    file_.Close();
  } catch (const Error& e) {
    throw Error(ErrorNumber::PassedOver, e.Description());
  }
}

constexpr const char* kResolutionOutOfRange =
    "Overflow: a resolution cannot be stored in the file (it holds whole numbers of pixels per "
    "metre from -2,147,483,648 to 2,147,483,647)";

void WriteResolution(const DimensionSet& currentDims, const std::string& filePath) {
  WriteResolution(currentDims, filePath, Flush::BeforeReturn);
}

void WriteResolution(const DimensionSet& currentDims, const std::string& filePath, Flush flush) {
  std::array<unsigned char, 8> bytes{};
  try {
    EncodeLittleEndian(RoundToInt32(currentDims[HorizontalResolution]), bytes.data());
    EncodeLittleEndian(RoundToInt32(currentDims[VerticalResolution]), bytes.data() + 4);
  } catch (const Error& e) {
    throw Error(e.Number(), kResolutionOutOfRange);
  }

  File file = File::Open(filePath, File::Mode::ReadWrite);
  file.LockForWriting();
  RequireResolutionFields(file);
  file.WriteAt(biXPelsPerMeter, bytes.data(), bytes.size());
  if (flush == Flush::BeforeReturn) file.Flush();
  file.Close();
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
