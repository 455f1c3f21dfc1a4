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
#include <optional>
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
  // FileTooShort ("too short to hold a bitmap header") when the file ends
  // before the field does.
  std::int32_t ReadField(HeaderField field) const;
  // Closes what this reader has open; does nothing when nothing is. A failed
  // close raises CloseFailed (for a file that was only read it cannot have
  // lost data, so the window passes it over).
  void CloseAll();
  // The identity of the file the last successful OpenForReading opened; it
  // outlives CloseAll(), and a failed open forgets it.
  const std::optional<FileIdentity>& Identity() const { return identity_; }

 private:
  File file_;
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
// Windows bitmap whose information header holds the resolutions, before a
// byte is written. Never creates a file and never changes its length. Raises
// an Error naming the reason on any failure. For callers that loaded nothing
// (a command-line program).
void WriteResolution(const DimensionSet& currentDims, const std::string& filePath);

// The same, into the loaded file only: once the path is open for writing,
// that very handle is checked to reach `expected`'s file and to hold its
// pixel width and height, so nothing can swap the file in between. Raises
// FileReplaced, writing nothing, when another file has taken the path
// (renamed over it, a symbolic link turned elsewhere) or the pixel size has
// changed. A symbolic link that still leads to the loaded file is written.
void WriteResolution(const DimensionSet& currentDims, const std::string& filePath,
                     const LoadedFile& expected);

// When the write reaches the disk: before WriteResolution returns, or later,
// when the caller makes a whole batch durable at once (cheaper than one
// journal commit per file).
enum class Flush { BeforeReturn, ByCaller };

// The first WriteResolution, with the flush left to the caller when asked.
void WriteResolution(const DimensionSet& currentDims, const std::string& filePath, Flush flush);

// The two numbers WriteResolution would write for `currentDims`, or the Error
// it would raise for them; for callers that must know before they write.
std::array<std::int32_t, 2> ResolutionFieldValues(const DimensionSet& currentDims);

// Raises the Error WriteResolution raises for a file that is not a Windows
// bitmap whose header holds the resolutions; writes nothing.
void CheckResolutionFields(const File& file);

}  // namespace quorrin
