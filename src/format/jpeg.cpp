// JPEG: the segments from SOI to SOS, each stepped over by its length; the
// entropy-coded data after SOS is never read. The frame header gives the
// pixel size; JFIF, EXIF IFD0, Photoshop's resolution record and XMP give
// the fields.
#include <algorithm>
#include <cstring>

#include "common/error.h"
#include "format/ifd.h"
#include "format/jpeg_segments.h"

namespace quorrin::format {

namespace {

// More segments before the scan than any real file has.
constexpr int kMaxSegments = 10000;

bool IsFrameHeader(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool AddExifField(const ByteSource& source, const SegmentData& segment, Layout& layout) {
  if (segment.marker != 0xE1 || !StartsWith(segment.data, "Exif\0\0", 6)) return false;
  const std::uint64_t end = segment.offset + segment.data.size();
  const TiffFrame frame = ReadTiffHeader(source, segment.offset + 6, end, "the EXIF segment");
  std::optional<IfdField> field =
      MakeIfdField(ReadIfd(source, frame, frame.firstIfd, "EXIF IFD0"), frame, "EXIF IFD0", true);
  if (field) layout.Add(std::move(field->field), std::move(field->planner));
  return true;
}

// Whether the segment is one to read whole, told by its first bytes: the
// first frame header, JFIF, the first EXIF, XMP or Photoshop's resources.
// Other segments (more EXIF, ICC profiles, thumbnails) are stepped over
// unread.
bool Wanted(const ByteSource& source, const SegmentData& segment, std::size_t length, bool exifSeen,
            bool frameWanted) {
  if (IsFrameHeader(segment.marker)) return frameWanted;
  if (segment.marker != 0xE0 && segment.marker != 0xE1 && segment.marker != 0xED) return false;
  const Bytes head =
      ReadExactly(source, segment.offset, std::min<std::size_t>(length, 29), "a JPEG segment");
  switch (segment.marker) {
    case 0xE0: return StartsWith(head, "JFIF\0", 5);
    case 0xE1:
      return (!exifSeen && StartsWith(head, "Exif\0\0", 6)) ||
             StartsWith(head, "http://ns.adobe.com/xap/1.0/", 29);
    default: return StartsWith(head, "Photoshop 3.0\0", 14);
  }
}

void ReadFrameHeader(const SegmentData& segment, ImageFields& image) {
  if (segment.data.size() < 5) RaiseMalformed("the JPEG frame header is cut short");
  image.height = Load16(&segment.data[1], true);
  image.width = Load16(&segment.data[3], true);
}

}  // namespace

bool StartsWith(const Bytes& data, const char* text, std::size_t length) {
  return data.size() >= length && std::memcmp(data.data(), text, length) == 0;
}

Layout ReadJpegLayout(const ByteSource& source) {
  Layout layout;
  layout.image.format = Format::Jpeg;
  const std::uint64_t size = source.Size();
  std::uint64_t offset = 2;
  bool exifSeen = false;
  for (int count = 0;; ++count) {
    if (count > kMaxSegments) RaiseMalformed("the JPEG has more segments than any image needs");
    Bytes marker = ReadExactly(source, offset, 2, "a JPEG segment");
    if (marker[0] != 0xFF) RaiseMalformed("a JPEG segment does not start with a marker");
    if (marker[1] == 0xFF) {  // fill byte before a marker
      ++offset;
      continue;
    }
    if (marker[1] == 0x01 || (marker[1] >= 0xD0 && marker[1] <= 0xD7)) {
      offset += 2;
      continue;
    }
    if (marker[1] == 0xD8 || marker[1] == 0xD9)
      RaiseMalformed("the JPEG ends before its image data");
    const Bytes length = ReadExactly(source, offset + 2, 2, "a JPEG segment's length");
    const std::uint16_t total = Load16(length.data(), true);
    if (total < 2) RaiseMalformed("a JPEG segment's length is less than its own two bytes");
    SegmentData segment{marker[1], offset + 4, {}};
    const std::uint64_t next = segment.offset + total - 2;
    if (next > size) RaiseMalformed("a JPEG segment runs past the end of the file");
    if (segment.marker == 0xDA) break;
    if (Wanted(source, segment, total - 2u, exifSeen, !layout.image.width)) {
      segment.data = ReadExactly(source, segment.offset, total - 2u, "a JPEG segment");
      if (IsFrameHeader(segment.marker))
        ReadFrameHeader(segment, layout.image);
      else if (!AddJfifField(segment, layout) && !AddPhotoshopField(segment, layout) &&
               !AddXmpField(segment, layout))
        exifSeen = AddExifField(source, segment, layout);
    }
    offset = next;
  }
  for (const ResolutionField& field : layout.image.fields)
    if (field.notWritable && !layout.image.refusal) layout.image.refusal = field.notWritable;
  if (layout.image.fields.empty())
    layout.image.refusal = Error(ErrorNumber::NotWritableInPlace,
                                 "The JPEG has no field that states a resolution (JFIF, EXIF, "
                                 "Photoshop or XMP), and adding one would rewrite the file");
  return layout;
}

}  // namespace quorrin::format
