#include "bitmap/header_fields.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "common/error.h"
#include "common/float32.h"
#include "common/little_endian.h"
#include "dims/units.h"

namespace quorrin {

namespace {

constexpr std::size_t kFileHeader = 14;
// 42 + 4 = 46: a file needs at least this many bytes to hold both resolutions.
constexpr std::size_t kResolutionEnd = biYPelsPerMeter + 4;

constexpr const char* kTooShortForHeader = "The file is too short to hold a bitmap header";
constexpr const char* kNotABitmap = "This is not a Windows bitmap";
constexpr const char* kNoResolutionFields =
    "This is not a Windows bitmap whose header holds a resolution";

[[noreturn]] void RaiseTooShortForHeader() {
  throw Error(ErrorNumber::FileTooShort, kTooShortForHeader);
}

Error NotABitmapBecause(const std::string& reason) {
  return Error(ErrorNumber::NotABitmapHeader, std::string(kNotABitmap) + " (" + reason + ")");
}

}  // namespace

// ---- The header as read -----------------------------------------------------------

BitmapHeader BitmapHeader::Read(const File& file) {
  // A file shorter than the buffer is no error here: the count returned becomes size_, and later
  // lookups past it yield nothing.
  std::array<unsigned char, kHeaderBytes> bytes{};
  const std::size_t size = file.ReadUpTo(0, bytes.data(), bytes.size());
  return FromBytes(bytes.data(), size);
}

BitmapHeader BitmapHeader::FromBytes(const unsigned char* data, std::size_t size) {
  BitmapHeader header;
  // The clamp keeps the copy inside bytes_ when the caller passes more than 54 bytes. With fewer,
  // the rest of the buffer stays zero and size_ marks where real data ends.
  header.size_ = std::min(size, kHeaderBytes);
  std::memcpy(header.bytes_.data(), data, header.size_);
  return header;
}

bool BitmapHeader::Holds(std::size_t offset, std::size_t count) const {
  return offset + count <= size_;
}

// Both the file and the header's own length hold the field.
bool BitmapHeader::InInfoHeader(std::size_t offset, std::size_t count) const {
  // A 16-byte header ends at 14 + 16 = 30, so a two-byte field at 28 is accepted, while one at 38
  // is refused even in a long file, because those bytes belong to whatever follows the header.
  const auto infoSize = InfoHeaderSize();
  return infoSize && Holds(offset, count) && offset + count <= kFileHeader + *infoSize;
}

bool BitmapHeader::HasSignature() const {
  return Holds(0, 2) && bytes_[0] == 'B' && bytes_[1] == 'M';
}

std::optional<std::uint32_t> BitmapHeader::InfoHeaderSize() const {
  if (!Holds(kFileHeader, 4)) return std::nullopt;
  return LoadLittleEndian32(&bytes_[kFileHeader]);
}

std::optional<HeaderKindRow> BitmapHeader::KindRow() const {
  const auto size = InfoHeaderSize();
  return size ? FindHeaderKind(*size) : std::nullopt;
}

HeaderKind BitmapHeader::Kind() const {
  const auto row = KindRow();
  return row ? row->kind : HeaderKind::Unknown;
}

std::optional<std::int32_t> BitmapHeader::Field(HeaderField field) const {
  // Checks only the file's length, unlike Width() and the other accessors, so a 12-byte header
  // still yields the raw 32 bits at the offset.
  if (!Holds(field, 4)) return std::nullopt;
  return static_cast<std::int32_t>(LoadLittleEndian32(&bytes_[field]));
}

// A header of a kind no row knows has no known fields; a core header's
// counts are 16 bits at `coreOffset`, every other kind's 32 bits at `field`.
std::optional<std::int32_t> BitmapHeader::PixelCount(std::size_t coreOffset,
                                                     HeaderField field) const {
  const auto row = KindRow();
  if (!row) return std::nullopt;
  if (!row->pixelCounts32)
    return InInfoHeader(coreOffset, 2)
               ? std::optional<std::int32_t>(LoadLittleEndian16(&bytes_[coreOffset]))
               : std::nullopt;
  return InInfoHeader(field, 4) ? Field(field) : std::nullopt;
}

std::optional<std::int32_t> BitmapHeader::Width() const {
  return PixelCount(18, biWidth);
}

std::optional<std::int32_t> BitmapHeader::Height() const {
  return PixelCount(20, biHeight);
}

std::optional<std::int32_t> BitmapHeader::XPelsPerMeter() const {
  const auto row = KindRow();
  if (!row || !row->resolutionFields) return std::nullopt;
  return InInfoHeader(biXPelsPerMeter, 4) ? Field(biXPelsPerMeter) : std::nullopt;
}

std::optional<std::int32_t> BitmapHeader::YPelsPerMeter() const {
  const auto row = KindRow();
  if (!row || !row->resolutionFields) return std::nullopt;
  return InInfoHeader(biYPelsPerMeter, 4) ? Field(biYPelsPerMeter) : std::nullopt;
}

std::optional<std::uint16_t> BitmapHeader::BitsPerPixel() const {
  // The core header's width and height take two bytes each instead of four, which moves this field
  // from 28 to 24. There it ends at 26, exactly where a 12-byte header ends.
  const std::size_t offset = Kind() == HeaderKind::Core ? 24 : 28;
  if (!InInfoHeader(offset, 2)) return std::nullopt;
  return LoadLittleEndian16(&bytes_[offset]);
}

std::optional<std::uint32_t> BitmapHeader::Compression() const {
  if (Kind() == HeaderKind::Core || !InInfoHeader(30, 4)) return std::nullopt;
  return LoadLittleEndian32(&bytes_[30]);
}

// OS/2 stores its rows bottom-up whatever the sign (its sizes are unsigned).
bool BitmapHeader::TopDown() const {
  const auto height = Height();
  return Kind() == HeaderKind::Windows && height && *height < 0;
}

// Signature first: a text file is told it is no bitmap, however short.
std::optional<Error> BitmapHeader::NotABitmap() const {
  if (size_ == 0) return NotABitmapBecause("the file is empty");
  if (!HasSignature()) return NotABitmapBecause("it does not start with \"BM\"");
  const auto infoSize = InfoHeaderSize();
  if (!infoSize) return Error(ErrorNumber::FileTooShort, kTooShortForHeader);
  if (const auto unknown = UnknownHeaderReason(*infoSize)) return NotABitmapBecause(*unknown);
  const auto width = Width();
  if (!width || !Height()) return Error(ErrorNumber::FileTooShort, kTooShortForHeader);
  if (const auto negative = NegativeWidthReason(*width)) return NotABitmapBecause(*negative);
  return std::nullopt;
}

std::optional<std::string> BitmapHeader::NoResolutionReason() const {
  const auto row = KindRow();
  if (!row || row->resolutionFields) return std::nullopt;
  const std::string kind = row->kind == HeaderKind::Os2 ? "-byte OS/2 header" : "-byte header";
  return "its " + std::to_string(*InfoHeaderSize()) + kind + " has no resolution fields";
}

// In a file with an older or shorter header, offsets 38..45 are colour table
// or pixel data; writing there would damage the picture.
std::optional<Error> BitmapHeader::ResolutionRefusal() const {
  if (auto notABitmap = NotABitmap()) return notABitmap;
  if (const auto reason = NoResolutionReason())
    return Error(ErrorNumber::NotABitmapHeader,
                 std::string(kNoResolutionFields) + " (" + *reason + ")");
  if (!Holds(0, kResolutionEnd)) return Error(ErrorNumber::FileTooShort, kTooShortForHeader);
  return std::nullopt;
}

std::string CompressionName(HeaderKind kind, std::uint32_t compression) {
  constexpr std::array<const char*, 7> kWindows = {"none", "RLE8", "RLE4",          "bitfields",
                                                   "JPEG", "PNG",  "alphabitfields"};
  constexpr std::array<const char*, 5> kOs2 = {"none", "RLE8", "RLE4", "Huffman 1D", "RLE24"};
  // The same code can differ by kind: 3 is "Huffman 1D" for OS/2 and "bitfields" for every other
  // kind. Code 5 has no OS/2 name and comes back as "5".
  if (kind == HeaderKind::Os2) {
    if (compression < kOs2.size()) return kOs2[compression];
  } else if (compression < kWindows.size()) {
    return kWindows[compression];
  }
  return std::to_string(compression);
}

// ---- The window's reader ----------------------------------------------------------

void HeaderReader::OpenForReading(const std::string& path) {
  // Cleared before anything that can throw, so a failed close or open cannot leave the previous
  // file's identity behind.
  identity_.reset();
  CloseAll();
  File file = File::Open(path, File::Mode::Read);
  // Taken before the move below, while `file` still owns the handle.
  identity_ = file.Identity();
  file_ = std::move(file);
}

std::int32_t HeaderReader::ReadField(HeaderField field) const {
  if (!header_) header_ = BitmapHeader::Read(file_);
  std::optional<std::int32_t> value = header_->Field(field);
  // A core header's pixel counts are 16 bits wide, at 18 and 20.
  if (header_->Kind() == HeaderKind::Core && (field == biWidth || field == biHeight))
    value = field == biWidth ? header_->Width() : header_->Height();
  if (!value) RaiseTooShortForHeader();
  return *value;
}

void HeaderReader::CloseAll() {
  // Dropped before the close, which may throw, so a later ReadField cannot answer from the old
  // file.
  header_.reset();
  file_.Close();
}

// ---- Writing ----------------------------------------------------------------------

namespace {

std::int32_t RoundedResolution(float value, const NumberSymbols& symbols) {
  try {
    return RoundToInt32(value);
  } catch (const Error& e) {
    const auto shown = [&](std::int32_t limit) {
      return FormatNumber(static_cast<float>(limit), PatternFor(HorizontalResolution), symbols);
    };
    throw Error(e.Number(),
                "Overflow: a resolution cannot be stored in the file (this program "
                "writes whole numbers of pixels per " +
                    std::string(UnitOf(UnitId::Metres).singular) + " from " +
                    shown(kSmallestWrittenResolution) + " to " + shown(kLargestWrittenResolution) +
                    ")");
  }
}

bool AxisAsLoaded(const DimensionSet& current, const DimensionSet& loaded, int axis) {
  for (int quantity : {Pixels, PhysicalSize, Resolution}) {
    const float a = current[axis + quantity], b = loaded[axis + quantity];
    if (std::memcmp(&a, &b, sizeof a) != 0) return false;
  }
  return true;
}

}  // namespace

static_assert(static_cast<float>(kLargestWrittenResolution) == 2147483520.0f);

std::array<std::int32_t, 2> ResolutionFieldValues(const DimensionSet& currentDims,
                                                  const NumberSymbols& symbols) {
  return {RoundedResolution(currentDims[HorizontalResolution], symbols),
          RoundedResolution(currentDims[VerticalResolution], symbols)};
}

std::array<std::int32_t, 2> ResolutionFieldValues(const DimensionSet& currentDims,
                                                  const DimensionSet& loaded,
                                                  const std::array<std::int32_t, 2>& stored,
                                                  const NumberSymbols& symbols) {
  std::array<std::int32_t, 2> values{};
  for (int axis : {0, VerticalAxis}) {
    const std::size_t index = axis == 0 ? 0 : 1;
    values[index] = AxisAsLoaded(currentDims, loaded, axis)
                        ? stored[index]
                        : RoundedResolution(currentDims[axis + Resolution], symbols);
  }
  return values;
}

void WriteResolutionFields(File& file, const std::array<std::int32_t, 2>& values) {
  std::array<unsigned char, 8> bytes{};
  // The cast keeps the bit pattern, so negative values survive: -1 becomes four FF bytes, and 2835
  // becomes 13 0B 00 00. The two fields are adjacent (38 + 4 = 42), which lets one write cover
  // both.
  StoreLittleEndian32(static_cast<std::uint32_t>(values[0]), bytes.data());
  StoreLittleEndian32(static_cast<std::uint32_t>(values[1]), bytes.data() + 4);
  file.WriteInside(biXPelsPerMeter, bytes.data(), bytes.size());
}

namespace {

void Write(const std::array<std::int32_t, 2>& values, const std::string& filePath,
           const LoadedFile* expected) {
  File file = File::Open(filePath, File::Mode::ReadWrite);
  const auto replaced = [&] {
    throw Error(
        ErrorNumber::FileReplaced,
        filePath + " has been replaced since it was loaded; choose it again with Browse...");
  };
  if (expected && file.Identity() != expected->identity) replaced();
  file.LockForWriting();
  const BitmapHeader header = BitmapHeader::Read(file);
  if (const std::optional<Error> refusal = header.ResolutionRefusal()) throw *refusal;
  if (expected &&
      (header.Field(biWidth) != expected->width || header.Field(biHeight) != expected->height))
    replaced();
  WriteResolutionFields(file, values);
  file.Flush();
  file.Close();
}

}  // namespace

void WriteResolution(const DimensionSet& currentDims, const std::string& filePath) {
  Write(ResolutionFieldValues(currentDims), filePath, nullptr);
}

void WriteResolution(const DimensionSet& currentDims, const std::string& filePath,
                     const LoadedFile& expected) {
  Write(ResolutionFieldValues(currentDims), filePath, &expected);
}

void WriteResolution(const std::array<std::int32_t, 2>& values, const std::string& filePath,
                     const LoadedFile& expected) {
  Write(values, filePath, &expected);
}

}  // namespace quorrin
