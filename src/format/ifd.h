// Image file directories, as TIFF, EXIF and PNG's eXIf store them: the
// header that gives the byte order and the first directory, one directory's
// resolution tags and where their values lie, and the planner that rewrites
// them in place. Shared by tiff.cpp, jpeg_exif.cpp and png.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "format/bytes.h"
#include "format/located_field.h"
#include "format/values.h"

namespace quorrin::format {

// Where a TIFF structure lies in the source: offsets inside it count from
// `base`, and nothing it points at may lie at or past `end`.
struct TiffFrame {
  std::uint64_t base = 0;
  std::uint64_t end = 0;
  bool bigEndian = false;
  bool bigTiff = false;  // 8-byte counts and offsets, 20-byte entries
  std::uint64_t firstIfd = 0;
};

// Reads the 8-byte header (16 for BigTIFF) at frame.base; raises
// MalformedImage naming `what` for a header that is neither.
TiffFrame ReadTiffHeader(const ByteSource& source, std::uint64_t base, std::uint64_t end,
                         const std::string& what);

// A RATIONAL or SHORT value's place and what it holds.
struct RationalTag {
  std::uint64_t offset = 0;  // absolute, of the 8 bytes
  Rational value;
};

// The tags of one directory this layer reads.
struct IfdTags {
  std::uint64_t offset = 0;  // absolute, of the entry count
  std::uint64_t entriesEnd = 0;
  std::uint64_t end = 0;  // past the next-directory offset
  std::optional<RationalTag> x, y;
  std::optional<std::uint64_t> unitOffset;  // absolute, of the inline SHORT
  std::optional<std::uint16_t> unit;
  std::optional<std::uint64_t> width, height;
  // Where the XMP packet (tag 700) and Photoshop's image resources (tag
  // 34377) lie, if the directory has them: absolute offset and length.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> xmp, photoshop;
  // Why a resolution tag is there but cannot be rewritten (a type or count
  // other than one RATIONAL or SHORT, a value on top of the header, the
  // directory or the other value).
  std::optional<std::string> problem;
  std::uint64_t next = 0;  // relative to the frame's base; 0 at the end
};

// Whether [a, a + n) and [b, b + m) share a byte.
constexpr bool Overlap(std::uint64_t a, std::uint64_t n, std::uint64_t b, std::uint64_t m) {
  return a < b + m && b < a + n;
}

// One directory at `offset` (relative to the frame's base); raises
// MalformedImage naming `what` for a directory or value past the frame's end.
IfdTags ReadIfd(const ByteSource& source, const TiffFrame& frame, std::uint64_t offset,
                const std::string& what);

// The field for a directory's tags, named `name`, with its planner; the
// field is not writable where a tag is missing or malformed (reason given).
// Nothing where the directory states no resolution at all and `optional`.
struct IfdField {
  ResolutionField field;
  FieldPlanner planner;
};
std::optional<IfdField> MakeIfdField(const IfdTags& tags, const TiffFrame& frame,
                                     const std::string& name, bool optional);

}  // namespace quorrin::format
