// The JPEG segments that state a resolution, each read by a file of its own
// (jfif.cpp, jpeg.cpp for EXIF, photoshop.cpp, xmp.cpp) into the layout;
// TIFF's XMP and Photoshop tags use the last two.
#pragma once

#include <cstdint>
#include <string>

#include "format/bytes.h"
#include "format/located_field.h"

namespace quorrin::format {

struct SegmentData {
  std::uint8_t marker = 0;
  std::uint64_t offset = 0;  // of the data, after the marker and length
  Bytes data;
};

// Each adds its field to the layout when the segment is its kind; a segment
// of the kind that is malformed raises MalformedImage.
bool AddJfifField(const SegmentData& segment, Layout& layout);
bool AddPhotoshopField(const SegmentData& segment, Layout& layout);
bool AddXmpField(const SegmentData& segment, Layout& layout);

// The same records where TIFF keeps them (IFD0's tags 700 and 34377): an
// XMP packet at `offset`, and Photoshop's image resources from `at` on.
void AddXmpPacket(std::uint64_t offset, std::string packet, Layout& layout);
void AddImageResources(const SegmentData& block, std::size_t at, Layout& layout);

bool StartsWith(const Bytes& data, const char* text, std::size_t length);

}  // namespace quorrin::format
