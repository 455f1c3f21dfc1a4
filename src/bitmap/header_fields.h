// The four numbers the program knows in a Windows bitmap file: the pixel
// width and height and the two resolutions of the information header. They
// are read when a file is loaded; the two resolutions are written back on
// Apply. No other byte of a file is ever changed; the write reads only the
// signature and header size that tell it where the resolutions are.
//
// *.rle files are the same format and are handled exactly alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "bitmap/header_kinds.h"
#include "common/error.h"
#include "common/file_access.h"
#include "dims/dimension_set.h"

namespace quorrin {

// Offsets from the first byte of the file; each field is a 32-bit
// little-endian signed integer.
enum HeaderField : std::uint32_t {
  biWidth = 18,
  biHeight = 22,
  biXPelsPerMeter = 38,
  biYPelsPerMeter = 42,
};

// The first bytes of a bitmap: the file header and the part of the
// information header every reader here needs (the four fields, bits per
// pixel, compression), read in one go.
constexpr std::size_t kHeaderBytes = 54;

class BitmapHeader {
 public:
  // One read of the first kHeaderBytes, or of as many as the file holds.
  static BitmapHeader Read(const File& file);
  static BitmapHeader FromBytes(const unsigned char* data, std::size_t size);

  // How many of the first kHeaderBytes the file holds.
  std::size_t Size() const { return size_; }
  bool HasSignature() const;  // starts with "BM"
  std::optional<std::uint32_t> InfoHeaderSize() const;
  // The header's row of kHeaderKinds; nothing for a size no row holds.
  std::optional<HeaderKindRow> KindRow() const;
  HeaderKind Kind() const;
  // The 32-bit field at the offset as stored, whatever the header's kind;
  // nothing where the file ends first.
  std::optional<std::int32_t> Field(HeaderField field) const;

  // What the header's own kind says; nothing where the file ends first or
  // the kind has no such field.
  std::optional<std::int32_t> Width() const;
  std::optional<std::int32_t> Height() const;
  std::optional<std::int32_t> XPelsPerMeter() const;
  std::optional<std::int32_t> YPelsPerMeter() const;
  std::optional<std::uint16_t> BitsPerPixel() const;
  std::optional<std::uint32_t> Compression() const;
  // Rows stored top row first: a Windows header's negative height.
  bool TopDown() const;

  // The one decision every face takes its words from. NotABitmap: why the
  // file is no bitmap this program can read (empty, no "BM", too short for
  // its pixel counts, a header of a kind it does not know, a negative
  // width): show cannot list it, and set fails it. ResolutionRefusal: that,
  // or why a resolution may not be written into the bitmap (a header
  // without resolution fields, a file that ends before them); set and
  // Apply refuse it. Each is said as a reason without its consequence;
  // nothing when there is none.
  std::optional<Error> NotABitmap() const;
  std::optional<Error> ResolutionRefusal() const;
  // Why a known header holds no resolution ("its 12-byte header has no
  // resolution fields"), or nothing where it holds one or is unknown.
  std::optional<std::string> NoResolutionReason() const;

 private:
  bool Holds(std::size_t offset, std::size_t count) const;
  bool InInfoHeader(std::size_t offset, std::size_t count) const;
  std::optional<std::int32_t> PixelCount(std::size_t coreOffset, HeaderField field) const;

  std::array<unsigned char, kHeaderBytes> bytes_{};
  std::size_t size_ = 0;
};

// "none", "RLE8", ... in the meaning of the header's kind, or the number for
// a code it does not define.
std::string CompressionName(HeaderKind kind, std::uint32_t compression);

// Reads header fields from one file, for the window's loading steps: the
// header is read once, at the first field asked for. Reading validates
// nothing: the "BM" signature, header size and compression are not looked
// at, so any file shows what its four offsets hold, except that a core
// header's pixel counts are its 16-bit ones.
class HeaderReader {
 public:
  void OpenForReading(const std::string& path);
  // The field's value; raises FileNotOpen when nothing is open and
  // FileTooShort ("too short to hold a bitmap header") when the file ends
  // before the field does.
  std::int32_t ReadField(HeaderField field) const;
  // The header of the open file, once a field has been read; nothing before.
  const std::optional<BitmapHeader>& Header() const { return header_; }
  // Closes what this reader has open; does nothing when nothing is. A failed
  // close raises CloseFailed (for a file that was only read it cannot have
  // lost data, so the window passes it over).
  void CloseAll();
  // The identity of the file the last successful OpenForReading opened; it
  // outlives CloseAll(), and a failed open forgets it.
  const std::optional<FileIdentity>& Identity() const { return identity_; }

 private:
  File file_;
  mutable std::optional<BitmapHeader> header_;
  std::optional<FileIdentity> identity_;
};

// What Apply checks the file against: the file that was loaded, and the
// pixel width and height read from it then (biWidth and biHeight as stored).
struct LoadedFile {
  FileIdentity identity;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Writes slots 2 and 6 of `currentDims`, rounded half to even, at offsets 38
// and 42 of the file, as one eight-byte write, flushed before it returns.
// All or nothing: both values are converted, and the file is checked to be a
// Windows bitmap whose information header holds the resolutions, under the
// file's write locks (File::LockForWriting), before a byte is written.
// Never creates a file and never changes its length; raises FileTruncated
// when another program shortened the file during the write. Raises an Error
// naming the reason on any failure. For callers that loaded nothing.
void WriteResolution(const DimensionSet& currentDims, const std::string& filePath);

// The same, into the loaded file only: once the path is open for writing,
// that very handle is checked to reach `expected`'s file and to hold its
// pixel width and height, so nothing can swap the file in between. Raises
// FileReplaced, writing nothing, when another file has taken the path
// (renamed over it, a symbolic link turned elsewhere) or the pixel size has
// changed. A symbolic link that still leads to the loaded file is written.
void WriteResolution(const DimensionSet& currentDims, const std::string& filePath,
                     const LoadedFile& expected);

// The same with the two values given: those the caller computed with
// ResolutionFieldValues.
void WriteResolution(const std::array<std::int32_t, 2>& values, const std::string& filePath,
                     const LoadedFile& expected);

// The two numbers WriteResolution would write for `currentDims`, or the Error
// it would raise for them; for callers that must know before they write.
// The Overflow message names the limits in `symbols`' digits.
std::array<std::int32_t, 2> ResolutionFieldValues(const DimensionSet& currentDims,
                                                  const NumberSymbols& symbols = {});

// The same for an edit of `loaded`: an axis whose three slots are still bit
// for bit the loaded ones was not changed and keeps `stored`, the integer the
// file held (a 32-bit float cannot hold every one); a changed axis is its
// slot rounded, and only a changed axis can overflow.
std::array<std::int32_t, 2> ResolutionFieldValues(const DimensionSet& currentDims,
                                                  const DimensionSet& loaded,
                                                  const std::array<std::int32_t, 2>& stored,
                                                  const NumberSymbols& symbols = {});

// The largest and smallest resolutions the 32-bit float arithmetic writes:
// the largest float below 2^31 is 2,147,483,520.
inline constexpr std::int32_t kLargestWrittenResolution = 2147483520;
inline constexpr std::int32_t kSmallestWrittenResolution = -2147483647 - 1;

// Writes the two values at offsets 38 and 42 of a file open for writing, as
// one eight-byte write inside the file (File::WriteInside). The caller has
// locked the file and checked its header.
void WriteResolutionFields(File& file, const std::array<std::int32_t, 2>& values);

}  // namespace quorrin
