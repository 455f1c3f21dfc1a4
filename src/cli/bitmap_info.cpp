/*
 * Reads at most 54 bytes of a file in one go and decodes them into a BitmapInfo, leaving a field
 * absent unless both the file and the header's stated length reach it. A failed open is raised to
 * the caller, while an Error from the resolution check is stored in the result, so the other
 * fields are still reported. The two text helpers work on such a result without reading the file
 * again.
 */
#include "cli/bitmap_info.h"

#include <algorithm>
#include <array>

#include "bitmap/header_fields.h"
#include "common/file_access.h"

namespace quorrin::cli {

namespace {

constexpr std::size_t kCoreHeader = 12;
constexpr std::size_t kFileHeader = 14;
// File header and the largest part of any information header that is read.
constexpr std::size_t kBytesRead = kFileHeader + 40;

struct Bytes {
  std::array<unsigned char, kBytesRead> data{};
  std::size_t size = 0;

  bool Has(std::size_t offset, std::size_t count) const { return offset + count <= size; }
  // Puts the lowest byte first: 28 00 00 00 gives 0x28, or 40. Callers check Has() beforehand, and
  // `count` must not exceed 4, or the shift would pass the width of the value.
  std::uint32_t Unsigned(std::size_t offset, std::size_t count) const {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value |= std::uint32_t{data[offset + i]} << (8 * i);
    return value;
  }
};

}  // namespace

BitmapInfo ReadBitmapInfo(const std::string& path) {
  File file = File::Open(path, File::Mode::Read);
  Bytes bytes;
  // The minimum is taken in 64 bits, so the size of a huge file is not cut before it is compared.
  bytes.size = static_cast<std::size_t>(std::min<std::uint64_t>(file.Size(), kBytesRead));
  file.ReadAt(0, bytes.data.data(), bytes.size);

  BitmapInfo info;
  try {
    CheckResolutionFields(file);
  } catch (const Error& refusal) {
    info.refusal = refusal;
  }
  try {
    file.Close();
  } catch (const Error& e) {
    // A file that was only read loses nothing when its close fails.
    if (!e.Is(ErrorNumber::CloseFailed)) throw;
  }

  info.signature = bytes.Has(0, 2) && bytes.data[0] == 'B' && bytes.data[1] == 'M';
  // Too short even for the header's length: only the signature and the refusal are filled in.
  if (!bytes.Has(kFileHeader, 4)) return info;
  const std::uint32_t headerSize = bytes.Unsigned(kFileHeader, 4);
  info.headerSize = headerSize;
  // A field counts when both the file and the header hold it.
  const auto field = [&](std::size_t offset, std::size_t count) {
    // A header of 20 bytes ends at 34, so compression at 30 is present but the resolution at 38 is
    // absent, however long the file is.
    return offset + count <= kFileHeader + headerSize && bytes.Has(offset, count);
  };
  if (headerSize == kCoreHeader) {
    // The old header: 16-bit pixel counts, and no resolution at all.
    if (field(18, 2)) info.width = static_cast<std::int32_t>(bytes.Unsigned(18, 2));
    if (field(20, 2)) info.height = static_cast<std::int32_t>(bytes.Unsigned(20, 2));
    if (field(24, 2)) info.bitsPerPixel = static_cast<std::uint16_t>(bytes.Unsigned(24, 2));
    return info;
  }
  const auto int32 = [&](std::size_t offset) -> std::optional<std::int32_t> {
    if (!field(offset, 4)) return std::nullopt;
    // The cast restores the sign: 0xFFFFFF9C becomes -100, as in the height of a top-down bitmap.
    return static_cast<std::int32_t>(bytes.Unsigned(offset, 4));
  };
  info.width = int32(18);
  info.height = int32(22);
  if (field(28, 2)) info.bitsPerPixel = static_cast<std::uint16_t>(bytes.Unsigned(28, 2));
  if (field(30, 4)) info.compression = bytes.Unsigned(30, 4);
  info.xPelsPerMeter = int32(38);
  info.yPelsPerMeter = int32(42);
  return info;
}

std::string CompressionName(std::uint32_t compression) {
  constexpr std::array<const char*, 7> kNames = {"none", "RLE8", "RLE4",          "bitfields",
                                                 "JPEG", "PNG",  "alphabitfields"};
  // Uses one table whatever the header's kind; code 7 is past its end and comes back as "7".
  if (compression < kNames.size()) return kNames[compression];
  return std::to_string(compression);
}

std::string RefusalText(const BitmapInfo& info, const Error& refusal) {
  // The signature is required so that some other file, whose bytes at 14 happen to read 12, is not
  // described as having a bitmap header.
  if (refusal.Is(ErrorNumber::NotABitmapHeader) && info.signature && info.headerSize == kCoreHeader)
    return refusal.Description() + " (its 12-byte header has no resolution fields)";
  return refusal.Description();
}

}  // namespace quorrin::cli
