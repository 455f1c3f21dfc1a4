// The small bitmap the header tests read and write: every field they look
// at can be chosen.
#pragma once

#include <cstdint>

#include "support/file_bytes.h"

namespace quorrin::testing {

struct BitmapFields {
  std::int32_t width = 800;
  std::int32_t height = 600;
  std::int32_t xPelsPerMeter = 2835;
  std::int32_t yPelsPerMeter = 2835;
  std::uint32_t infoHeaderSize = 40;
  char signature[2] = {'B', 'M'};
};

// A 14-byte file header and a 40-byte information header with the chosen
// fields, then a few bytes standing for pixel data, so that a stray write
// anywhere in the file shows in a comparison.
inline Bytes BitmapBytes(const BitmapFields& f = {}) {
  Bytes bytes(54 + 16);
  bytes[0] = static_cast<unsigned char>(f.signature[0]);
  bytes[1] = static_cast<unsigned char>(f.signature[1]);
  PutInt32(bytes, 2, static_cast<std::int32_t>(bytes.size()));
  PutInt32(bytes, 10, 54);
  PutInt32(bytes, 14, static_cast<std::int32_t>(f.infoHeaderSize));
  PutInt32(bytes, 18, f.width);
  PutInt32(bytes, 22, f.height);
  bytes[26] = 1;   // planes
  bytes[28] = 24;  // bits per pixel
  PutInt32(bytes, 34, 16);
  PutInt32(bytes, 38, f.xPelsPerMeter);
  PutInt32(bytes, 42, f.yPelsPerMeter);
  // Colours used: anything but zeros next to the fields.
  PutInt32(bytes, 46, static_cast<std::int32_t>(0xDEADBEEFu));
  for (std::size_t i = 54; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(0xA0 + i);
  return bytes;
}

}  // namespace quorrin::testing
