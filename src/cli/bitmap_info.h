// What `show` says about one file, and what `set` starts from: the header
// fields read in one go. Fields the file is too short for, or that its
// header kind does not have, are absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"

namespace quorrin::cli {

struct BitmapInfo {
  bool signature = false;  // starts with "BM"
  std::optional<std::uint32_t> headerSize;
  std::optional<std::int32_t> width;  // the pixel counts as the window reads them
  std::optional<std::int32_t> height;
  std::optional<std::int32_t> xPelsPerMeter;
  std::optional<std::int32_t> yPelsPerMeter;
  std::optional<std::uint16_t> bitsPerPixel;
  std::optional<std::uint32_t> compression;
  // Why Apply would refuse the file, as the core decides; nothing when it
  // would write it.
  std::optional<Error> refusal;
};

// Opens the file for reading only; raises the file layer's Error when it
// cannot (missing, a folder, a pipe or device, no permission).
BitmapInfo ReadBitmapInfo(const std::string& path);

// "none", "RLE8", ... or the number for a code no one uses.
std::string CompressionName(std::uint32_t compression);

// The refusal in words for this file: the core's reason, made specific where
// the header kind says more (the 12-byte header has no resolution fields).
std::string RefusalText(const BitmapInfo& info, const Error& refusal);

}  // namespace quorrin::cli
