// The resolution fields of an image file, whatever its format: a reader per
// format turns the file's bytes into the list of places that state a
// resolution, and a planner turns a wanted resolution into the bytes to
// write inside those places and nowhere else. Nothing here writes: the
// command line writes the patches through its one handle, so that its checks
// (identity, length, locks, durability) are the same for every format.
//
// Formats: Windows bitmaps (the 54-byte header), JPEG (JFIF APP0, EXIF IFD0,
// the Photoshop resolution record, XMP), TIFF (each IFD's tags, and IFD0's
// XMP packet and Photoshop record) and PNG (pHYs, an eXIf chunk's IFD0, and
// an uncompressed XMP iTXt chunk, before the image data or after it).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "dims/units.h"

namespace quorrin {

class File;

namespace format {

// Where a reader takes its bytes from: an open file, or memory (tests and
// fuzzers). Readers ask for small pieces at known offsets; none reads the
// whole file.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Reads at most `count` bytes at `offset`, fewer where the source ends;
  // returns how many.
  virtual std::size_t ReadUpTo(std::uint64_t offset, void* data, std::size_t count) const = 0;
};

class FileSource final : public ByteSource {
 public:
  explicit FileSource(const File& file) : file_(file) {}
  std::uint64_t Size() const override;
  std::size_t ReadUpTo(std::uint64_t offset, void* data, std::size_t count) const override;

 private:
  const File& file_;
};

class MemorySource final : public ByteSource {
 public:
  MemorySource(const void* data, std::size_t size)
      : data_(static_cast<const unsigned char*>(data)), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  std::size_t ReadUpTo(std::uint64_t offset, void* data, std::size_t count) const override;

 private:
  const unsigned char* data_;
  std::size_t size_;
};

// Serves a reader's many small reads from blocks read whole, so that a walk
// over a file's small structures costs a few reads of the file instead of
// one or two per structure; the size is asked once. The first block read is
// a page, kept in the cache itself: most headers fit in it, and a file read
// so costs no allocation (a batch's many threads may have little room left).
class BlockCache final : public ByteSource {
 public:
  static constexpr std::size_t kFirstBlockSize = 4096, kBlockSize = 64 * 1024;
  explicit BlockCache(const ByteSource& inner) : inner_(inner), size_(inner.Size()) {}
  std::uint64_t Size() const override { return size_; }
  std::size_t ReadUpTo(std::uint64_t offset, void* data, std::size_t count) const override;

 private:
  // Reads the block that holds `at` into first_ or later_; false where the
  // source ends before it.
  bool Load(std::uint64_t at) const;

  const ByteSource& inner_;
  std::uint64_t size_;
  mutable std::array<std::uint8_t, kFirstBlockSize> first_;
  mutable std::vector<std::uint8_t> later_;
  mutable const std::uint8_t* block_ = nullptr;
  mutable std::size_t blockSize_ = 0;
  mutable std::uint64_t blockOffset_ = ~std::uint64_t{0};
};

enum class Format { Bitmap, Jpeg, Tiff, Png };

// "BMP", "JPEG", "TIFF", "PNG": how output and journals name a format.
const char* FormatName(Format format);

// A resolution as asked for or as stored: so many pixels per unit, one of
// the units files state resolutions in (inches, centimetres, metres).
struct Density {
  double perUnit = 0.0;
  UnitId unit = UnitId::Metres;
  double PerMetre() const;
  friend bool operator==(const Density&, const Density&) = default;
};

// One place in the file that states a resolution.
struct ResolutionField {
  // What a person and a journal call it: "BMP header", "JFIF", "EXIF IFD0",
  // "Photoshop", "XMP", "TIFF IFD 0", "TIFF IFD 1", "pHYs", "eXIf IFD0".
  std::string name;
  // The bytes a write may replace: every patch for this field lies inside
  // [offset, offset + length). For PNG chunks this includes the CRC.
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  // The resolution as stored, per axis; nothing where the field states none
  // (JFIF units 0 give an aspect ratio only; TIFF ResolutionUnit 1 none).
  std::optional<Density> x, y;
  // The stored form as a person reads it, e.g. "300/1 x 300/1 per inch",
  // "72 x 72 dots per inch", "11811 x 11811 per metre".
  std::string stored;
  // Why this field cannot be written in place (NotWritableInPlace: a tag
  // missing or malformed, a value on top of other structure); nothing when
  // it can.
  std::optional<Error> notWritable;
};

// What a reader found in one file.
struct ImageFields {
  Format format = Format::Bitmap;
  // Pixel counts where the format states them (a JPEG's frame header, a
  // TIFF's first image, PNG's IHDR, a bitmap's header, as positive counts).
  std::optional<std::uint64_t> width, height;
  // Rows stored top row first (a bitmap's negative height).
  bool topDown = false;
  std::vector<ResolutionField> fields;
  // Why a resolution cannot be set in this file at all (a bitmap header
  // without resolution fields: BitmapHeader's refusal; a JPEG with no field,
  // a PNG without pHYs, a field that cannot be written in place:
  // NotWritableInPlace); nothing when it can. A refusal covers the whole
  // file: nothing is written when one field cannot be.
  std::optional<Error> refusal;
};

// Tells the format by the file's first bytes and reads its fields. Raises
// Error for a file that is none of the formats (NotAnImage), one cut short
// or malformed where its fields are looked for (MalformedImage: a segment or
// chunk past the end, a failed CRC, a directory chain that loops), and
// reading failures from the source. A bitmap too short for its header is
// not raised: its refusal says FileTooShort.
ImageFields ReadFields(const ByteSource& source);

// A change to the file: bytes at `offset`, as they are now and as they will
// be. A patch lies inside one field, named by its index in
// ImageFields::fields; before and after are the same length.
struct Patch {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> before, after;
  std::size_t field = 0;
};

// The resolution asked for: per axis, what it should be; an axis without a
// value keeps, in every field, what that field stores for it (re-expressed
// where the field's one unit for both axes changes). The unit written is the
// horizontal axis's, else the vertical's: per inch, or per centimetre for
// centimetres and metres (PNG and bitmaps store per metre, Photoshop per
// inch); a field without a unit of its own to change (TIFF or XMP without
// ResolutionUnit) stores inches, which is what its absent unit means. No
// axis at all plans nothing.
struct WantedResolution {
  std::optional<Density> x, y;
};

// What a write would do: the patches, in the order they are to be written,
// and per field (by index) the stored form it would have afterwards, which
// is what the output reports (a field may hold only an approximation of the
// wanted value: JFIF whole dots per inch or centimetre, a rational, 16.16
// fixed point). No patch is listed for a field already right; an empty list
// means the file is already as asked.
//
// The patches go in ascending file offset. Any order can be cut by a kill
// between two writes, leaving some fields old and some new; what mends it is
// that every plan is made from the bytes as they are, field by field, so a
// rerun writes exactly the fields not yet as wanted. Given that, one forward
// pass over the file is the cheapest order for the disk, and within a field
// its own bytes (a PNG chunk's data and its CRC) are one patch, so a chunk is
// never left with a CRC that belongs to neither value.
struct WritePlan {
  std::vector<Patch> patches;
  std::vector<std::string> storedAfter;
};

// Raises the Error that refuses the write: the file's refusal; a value a
// field cannot hold (ResolutionTooSmall for 0, negatives and what rounds to
// 0, Overflow above its range; bitmaps take any 32-bit value, as the window
// writes them); an axis to keep in a field that states only an aspect ratio
// (InvalidOperation); XMP without the padding the new text needs
// (NotWritableInPlace). Never returns a plan that writes outside a field
// `fields` lists. The source is
// read again and must still hold the fields `fields` lists (same names,
// offsets and lengths), else FileReplaced.
WritePlan PlanWrite(const ImageFields& fields, const ByteSource& source,
                    const WantedResolution& wanted);

}  // namespace format
}  // namespace quorrin
