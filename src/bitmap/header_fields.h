// The four numbers the program knows in a Windows bitmap file: the pixel
// width and height and the two resolutions of the information header. They
// are read when a file is loaded; the two resolutions are written back on
// Apply. No other byte of a file is ever changed; the write reads only the
// signature and header size that tell it where the resolutions are.
//
// *.rle files are the same format and are handled exactly alike.
#pragma once

#include <array>
#include <cstdint>
#include <string>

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

// Reads header fields from one file. Reading validates nothing: the "BM"
// signature, header size and compression are not looked at, so any file shows
// what its four offsets hold.
class HeaderReader {
 public:
  void OpenForReading(const std::string& path);
  // The field's value; raises FileNotOpen when nothing is open and
  // FileTooShort when the file ends before the field does.
  std::int32_t ReadField(HeaderField field) const;
  // Closes what this reader has open; does nothing when nothing is. A failed
  // close of a file that was only read cannot lose data, so it raises
  // PassedOver, which loading passes over without troubling the user.
  void CloseAll();

 private:
  File file_;
};

// Writes slots 2 and 6 of `currentDims`, rounded half to even, at offsets 38
// and 42 of the file, as one eight-byte write, flushed before it returns.
// All or nothing: both values are converted, and the file is checked to be a
// Windows bitmap whose information header holds the resolutions, before a
// byte is written. Never creates a file and never changes its length. Raises
// an Error naming the reason on any failure.
void WriteResolution(const DimensionSet& currentDims, const std::string& filePath);

// When the write reaches the disk: before WriteResolution returns, or later,
// when the caller makes a whole batch durable at once (cheaper than one
// journal commit per file).
enum class Flush { BeforeReturn, ByCaller };

// WriteResolution, with the flush left to the caller when asked.
void WriteResolution(const DimensionSet& currentDims, const std::string& filePath, Flush flush);

// The two numbers WriteResolution would write for `currentDims`, or the Error
// it would raise for them; for callers that must know before they write.
std::array<std::int32_t, 2> ResolutionFieldValues(const DimensionSet& currentDims);

// Raises the Error WriteResolution raises for a file that is not a Windows
// bitmap whose header holds the resolutions; writes nothing.
void CheckResolutionFields(const File& file);

}  // namespace quorrin
