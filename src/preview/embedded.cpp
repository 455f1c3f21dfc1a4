#include "preview/embedded.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "preview/bytes.h"
#include "preview/plan.h"

namespace quorrin::preview {

namespace {

// What the toolkit's reader may take for an embedded PNG or JPEG: with the
// reduced copy it makes afterwards, a preview stays well under 64 MB.
constexpr std::uint64_t kEmbeddedBudget = std::uint64_t{40} << 20;

// The stream's picture size and bytes a pixel, from its own header.
bool StreamSize(const File& file, const Plan& plan, std::uint32_t& width, std::uint32_t& height,
                std::uint32_t& bytesPerPixel) {
  const std::uint64_t start = plan.dataStart, end = plan.dataStart + plan.dataLength;
  bytesPerPixel = 4;
  if (plan.coding == Coding::Png) {
    std::array<unsigned char, 26> ihdr{};
    if (plan.dataLength < ihdr.size()) return false;
    file.ReadAt(start, ihdr.data(), ihdr.size());
    if (!StartsPng(ihdr.data(), 8) || std::memcmp(&ihdr[12], "IHDR", 4) != 0) return false;
    width = B32(&ihdr[16]);
    height = B32(&ihdr[20]);
    if (ihdr[24] == 16) bytesPerPixel = 8;
    return width != 0 && height != 0;
  }
  // JPEG: markers and their segments up to the first frame header.
  std::uint64_t at = start + 2;
  for (int segments = 0; segments < 10000 && at + 4 <= end; ++segments) {
    std::array<unsigned char, 9> marker{};
    file.ReadAt(at, marker.data(), static_cast<std::size_t>(std::min<std::uint64_t>(9, end - at)));
    if (marker[0] != 0xFF) return false;
    const unsigned type = marker[1];
    if (type == 0xFF) {
      ++at;  // fill byte
      continue;
    }
    if (type == 0x01 || (type >= 0xD0 && type <= 0xD8)) {
      at += 2;
      continue;
    }
    const bool frame = type >= 0xC0 && type <= 0xCF && type != 0xC4 && type != 0xC8 && type != 0xCC;
    if (frame) {
      if (at + 9 > end) return false;
      height = marker[5] << 8 | marker[6];
      width = marker[7] << 8 | marker[8];
      return width != 0 && height != 0;
    }
    at += 2 + (std::uint64_t{marker[2]} << 8 | marker[3]);
  }
  return false;
}

}  // namespace

EmbeddedStream EmbeddedOf(const File& file, const Plan& plan, const PreviewOptions& options) {
  EmbeddedStream stream;
  stream.format =
      plan.coding == Coding::Png ? EmbeddedStream::Format::Png : EmbeddedStream::Format::Jpeg;
  const char* name = plan.coding == Coding::Png ? "PNG" : "JPEG";
  stream.offset = plan.dataStart;
  stream.length = plan.dataLength;
  std::uint32_t bytesPerPixel = 4;
  if (!StreamSize(file, plan, stream.width, stream.height, bytesPerPixel))
    RefusePicture(std::string("its ") + name + " picture is damaged or incomplete");
  FitInto(stream.width, stream.height, options.maxSide, stream.outWidth, stream.outHeight);
  stream.maxBytes = kEmbeddedBudget;
  // What the reader needs: the whole picture for PNG; for JPEG the picture
  // at the smallest of 1/1, 1/2, 1/4 and 1/8 that still covers the preview.
  std::uint64_t w = stream.width, h = stream.height;
  if (plan.coding == Coding::Jpeg) {
    const std::uint64_t ratio = std::min(w / stream.outWidth, h / stream.outHeight);
    const std::uint64_t scale = ratio >= 8 ? 8 : ratio >= 4 ? 4 : ratio >= 2 ? 2 : 1;
    w = (w + scale - 1) / scale, h = (h + scale - 1) / scale;
  }
  if (w * h * bytesPerPixel > stream.maxBytes)
    RefusePicture(EmbeddedTooLarge(stream.format, stream.width, stream.height, stream.maxBytes));
  return stream;
}

}  // namespace quorrin::preview

namespace quorrin {

std::string EmbeddedTooLarge(EmbeddedStream::Format format, std::uint64_t width,
                             std::uint64_t height, std::uint64_t maxBytes) {
  return std::string("its ") + (format == EmbeddedStream::Format::Png ? "PNG" : "JPEG") +
         " picture of " + preview::Dimensions(width, height) + " pixels needs more than the " +
         std::to_string(maxBytes >> 20) + " MB a preview may take";
}

}  // namespace quorrin
