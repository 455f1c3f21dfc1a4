/*
 * Takes a bitmap's first 54 bytes into a fixed buffer and decodes fields from it, and overwrites
 * eight resolution bytes in an existing file. Every access to the buffer first checks how many
 * bytes were really read, and the accessors that respect the header's kind also check the length
 * the header states for itself. HeaderReader keeps one such buffer per opened file and drops it on
 * close. A write runs in a fixed order: convert both values, open, compare identity, lock, read
 * and check the header, write, flush, close. Any failure before the write leaves the file's bytes
 * as they were.
 */
#include "bitmap/header_fields.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "common/error.h"
#include "common/float32.h"
#include "common/little_endian.h"

namespace quorrin {

namespace {

constexpr std::size_t kFileHeader = 14;
constexpr std::uint32_t kCoreHeader = 12;
constexpr std::uint32_t kSmallestHeaderWithResolution = 40;  // BITMAPINFOHEADER
// 42 + 4 = 46: a file needs at least this many bytes to hold both resolutions.
constexpr std::size_t kResolutionEnd = biYPelsPerMeter + 4;

constexpr const char* kTooShortForHeader = "The file is too short to hold a bitmap header";
constexpr const char* kNoResolutionFields =
    "This is not a Windows bitmap whose header holds a resolution";

[[noreturn]] void RaiseTooShortForHeader() {
  throw Error(ErrorNumber::FileTooShort, kTooShortForHeader);
}

// 64 is left out on purpose of this list, so Kind() goes on to classify it as OS/2.
bool IsWindowsInfoHeader(std::uint32_t size) {
  return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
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

HeaderKind BitmapHeader::Kind() const {
  const auto size = InfoHeaderSize();
  if (!size) return HeaderKind::Unknown;
  // The order matters: 40, 52 and 56 also lie between 16 and 64, so the Windows sizes must be
  // tested before the OS/2 range. A size of 64 gives Os2, and 200 gives Unknown.
  if (*size == kCoreHeader) return HeaderKind::Core;
  if (IsWindowsInfoHeader(*size)) return HeaderKind::Windows;
  if (*size >= 16 && *size <= 64) return HeaderKind::Os2;
  return HeaderKind::Unknown;
}

std::optional<std::int32_t> BitmapHeader::Field(HeaderField field) const {
  // Checks only the file's length, unlike Width() and the other accessors, so a 12-byte header
  // still yields the raw 32 bits at the offset.
  if (!Holds(field, 4)) return std::nullopt;
  return static_cast<std::int32_t>(LoadLittleEndian32(&bytes_[field]));
}

std::optional<std::int32_t> BitmapHeader::Width() const {
  // Only the core header has the narrow layout; an unknown kind is read with the 32-bit one, as
  // far as its stated length allows.
  if (Kind() == HeaderKind::Core)
    return InInfoHeader(18, 2) ? std::optional<std::int32_t>(LoadLittleEndian16(&bytes_[18]))
                               : std::nullopt;
  return InInfoHeader(biWidth, 4) ? Field(biWidth) : std::nullopt;
}

std::optional<std::int32_t> BitmapHeader::Height() const {
  if (Kind() == HeaderKind::Core)
    return InInfoHeader(20, 2) ? std::optional<std::int32_t>(LoadLittleEndian16(&bytes_[20]))
                               : std::nullopt;
  return InInfoHeader(biHeight, 4) ? Field(biHeight) : std::nullopt;
}

std::optional<std::int32_t> BitmapHeader::XPelsPerMeter() const {
  if (Kind() == HeaderKind::Core) return std::nullopt;
  return InInfoHeader(biXPelsPerMeter, 4) ? Field(biXPelsPerMeter) : std::nullopt;
}

std::optional<std::int32_t> BitmapHeader::YPelsPerMeter() const {
  if (Kind() == HeaderKind::Core) return std::nullopt;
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

// In a file with an older or shorter header, offsets 38..45 are colour table
// or pixel data; writing there would damage the picture.
std::optional<Error> BitmapHeader::ResolutionRefusal() const {
  // Must come first: it guarantees the 46 bytes that make the unchecked dereference of
  // InfoHeaderSize() below valid.
  if (!Holds(0, kResolutionEnd)) return Error(ErrorNumber::FileTooShort, kTooShortForHeader);
  if (!HasSignature()) return Error(ErrorNumber::NotABitmapHeader, kNoResolutionFields);
  // The test is on length, not on Kind(), so a 64-byte OS/2 header passes: it ends at 78, beyond
  // the resolutions.
  if (*InfoHeaderSize() < kSmallestHeaderWithResolution)
    return Error(ErrorNumber::NotABitmapHeader,
                 Kind() == HeaderKind::Core ? std::string(kNoResolutionFields) +
                                                  " (its 12-byte header has no resolution fields)"
                                            : std::string(kNoResolutionFields));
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
  // Cached even when the file was short. If the read throws, header_ stays empty and the next call
  // tries again.
  if (!header_) header_ = BitmapHeader::Read(file_);
  const std::optional<std::int32_t> value = header_->Field(field);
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

std::array<std::int32_t, 2> ResolutionFieldValues(const DimensionSet& currentDims) {
  try {
    return {RoundToInt32(currentDims[HorizontalResolution]),
            RoundToInt32(currentDims[VerticalResolution])};
  } catch (const Error& e) {
    // Keeps the original error number and replaces only the text.
    throw Error(e.Number(),
                "Overflow: a resolution cannot be stored in the file (it holds whole numbers of "
                "pixels per metre from -2,147,483,648 to 2,147,483,647)");
  }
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

void Write(const DimensionSet& currentDims, const std::string& filePath,
           const LoadedFile* expected) {
  // Done before the file is opened, so a value out of range fails without touching it.
  const std::array<std::int32_t, 2> values = ResolutionFieldValues(currentDims);
  File file = File::Open(filePath, File::Mode::ReadWrite);
  const auto replaced = [&] {
    throw Error(
        ErrorNumber::FileReplaced,
        filePath + " has been replaced since it was loaded; choose it again with Browse...");
  };
  // Compares the handle already open, not the path, which could lead elsewhere by now. A null
  // `expected` skips this and the pixel size check.
  if (expected && file.Identity() != expected->identity) replaced();
  file.LockForWriting();
  // Read only once the lock is held, so the checks below judge the header as it stands under that
  // lock.
  const BitmapHeader header = BitmapHeader::Read(file);
  if (const std::optional<Error> refusal = header.ResolutionRefusal()) {
    if (refusal->Is(ErrorNumber::FileTooShort)) throw *refusal;
    throw Error(ErrorNumber::NotABitmapHeader,
                std::string(kNoResolutionFields) + ", so it was not changed");
  }
  // The same file may have been rewritten in place, which its identity would not show. Raw fields
  // are compared because that is what LoadedFile stores.
  if (expected &&
      (header.Field(biWidth) != expected->width || header.Field(biHeight) != expected->height))
    replaced();
  WriteResolutionFields(file, values);
  file.Flush();
  // Closed explicitly so that a failure to close reaches the caller.
  file.Close();
}

}  // namespace

void WriteResolution(const DimensionSet& currentDims, const std::string& filePath) {
  Write(currentDims, filePath, nullptr);
}

void WriteResolution(const DimensionSet& currentDims, const std::string& filePath,
                     const LoadedFile& expected) {
  Write(currentDims, filePath, &expected);
}

}  // namespace quorrin
