// PNG: the chunks from the signature to the first IDAT, each stepped over
// by its length. The chunks read (IHDR, pHYs, eXIf, XMP's iTXt) are trusted
// only once their CRC matches; pHYs is written with its CRC in one patch, and an
// eXIf chunk's IFD0 through the shared IFD planner with the chunk's CRC
// recomputed over its new bytes.
#include <algorithm>
#include <array>

#include "common/error.h"
#include "format/ifd.h"
#include "format/jpeg_segments.h"
#include "format/values.h"

namespace quorrin::format {

namespace {

constexpr std::uint64_t kSignatureSize = 8;
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;
constexpr int kMaxChunks = 100000;

std::uint32_t Crc(const Bytes& bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

struct Chunk {
  std::uint64_t offset = 0;  // of its length field
  std::uint32_t length = 0;
  std::string type;
  Bytes typeAndData;  // what the CRC covers, for the chunks read
  std::uint64_t CrcOffset() const { return offset + 8 + length; }
};

// Reads the chunk's type and data and checks its CRC.
void ReadChecked(const ByteSource& source, Chunk& chunk) {
  const std::string what = "the PNG's " + chunk.type + " chunk";
  Bytes bytes = ReadExactly(source, chunk.offset + 4, chunk.length + 8u, what);
  const std::uint32_t stored = Load32(&bytes[bytes.size() - 4], true);
  bytes.resize(bytes.size() - 4);
  if (Crc(bytes) != stored) RaiseMalformed(what + " fails its CRC check");
  chunk.typeAndData = std::move(bytes);
}

std::string PhysText(std::uint32_t x, std::uint32_t y, std::uint8_t unit) {
  const std::string values = std::to_string(x) + " x " + std::to_string(y);
  if (unit == 1) return values + " per " + UnitName(UnitId::Metres);
  if (unit == 0) return values + " aspect ratio";
  return values + " (unit " + std::to_string(unit) + ")";
}

FieldPlan PlanPhys(const ResolutionField& field, const Chunk& chunk,
                   const WantedResolution& wanted) {
  Bytes bytes = chunk.typeAndData;
  std::uint8_t* data = &bytes[4];
  const bool unitChanges = data[8] != 1;
  std::uint32_t values[2] = {Load32(data, true), Load32(data + 4, true)};
  for (int axis = 0; axis < 2; ++axis) {
    const auto target = AxisTarget(axis == 0 ? wanted.x : wanted.y, axis == 0 ? field.x : field.y,
                                   UnitId::Metres, unitChanges, field.name);
    if (target)
      values[axis] = WholeInRange(*target, kMaxChunkLength, field.name,
                                  "pixels per " + UnitName(UnitId::Metres));
  }
  Store32(values[0], data, true);
  Store32(values[1], data + 4, true);
  data[8] = 1;
  Write write{field.offset, Bytes(bytes.begin() + 4, bytes.end())};
  write.bytes.resize(13);
  Store32(Crc(bytes), &write.bytes[9], true);
  return {{std::move(write)}, PhysText(values[0], values[1], 1)};
}

void AddPhys(const Chunk& chunk, Layout& layout) {
  if (chunk.length != 9) RaiseMalformed("the PNG's pHYs chunk is not 9 bytes long");
  const std::uint8_t* data = &chunk.typeAndData[4];
  const std::uint32_t x = Load32(data, true), y = Load32(data + 4, true);
  ResolutionField field;
  field.name = "pHYs";
  field.offset = chunk.offset + 8;
  field.length = 13;
  if (data[8] == 1) {
    field.x = Density{static_cast<double>(x), UnitId::Metres};
    field.y = Density{static_cast<double>(y), UnitId::Metres};
  }
  field.stored = PhysText(x, y, data[8]);
  layout.Add(field, [field, chunk](const WantedResolution& wanted) {
    return PlanPhys(field, chunk, wanted);
  });
}

// The inner planner's writes (eXIf's IFD, iTXt's XMP) and the CRC of the
// chunk as they leave it, as one write from the first changed byte through
// the CRC: a kill between separate writes would leave a chunk whose CRC
// fails, which no rerun could read, let alone mend.
FieldPlan PlanInChunk(const FieldPlanner& inner, const Chunk& chunk,
                      const WantedResolution& wanted) {
  FieldPlan plan = inner(wanted);
  Bytes bytes = chunk.typeAndData;
  const std::uint64_t typeOffset = chunk.offset + 4;
  std::uint64_t first = chunk.CrcOffset();
  for (const Write& write : plan.writes) {
    std::copy(write.bytes.begin(), write.bytes.end(),
              bytes.begin() + static_cast<std::ptrdiff_t>(write.offset - typeOffset));
    first = std::min(first, write.offset);
  }
  const std::uint32_t crc = Crc(bytes);
  bytes.resize(bytes.size() + 4);
  Store32(crc, &bytes[bytes.size() - 4], true);
  plan.writes = {Write{
      first, Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(first - typeOffset), bytes.end())}};
  return plan;
}

void AddExif(const ByteSource& source, const Chunk& chunk, Layout& layout) {
  std::uint64_t base = chunk.offset + 8;
  // Some writers keep JPEG's "Exif\0\0" in front of the TIFF header.
  if (chunk.length >= 6 &&
      std::equal(chunk.typeAndData.begin() + 4, chunk.typeAndData.begin() + 10, "Exif\0\0"))
    base += 6;
  const TiffFrame frame = ReadTiffHeader(source, base, chunk.CrcOffset(), "the eXIf chunk");
  std::optional<IfdField> ifd =
      MakeIfdField(ReadIfd(source, frame, frame.firstIfd, "eXIf IFD0"), frame, "eXIf IFD0", true);
  if (!ifd) return;
  ifd->field.length = chunk.CrcOffset() + 4 - ifd->field.offset;
  layout.Add(ifd->field, [inner = std::move(ifd->planner), chunk](const WantedResolution& w) {
    return PlanInChunk(inner, chunk, w);
  });
}

constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";  // and its NUL

// An iTXt chunk whose keyword says XMP: its text is a packet like JPEG's.
// A compressed one cannot be rewritten in place and holds nothing this
// reader can see, so it is passed over.
void AddXmpChunk(const Chunk& chunk, Layout& layout) {
  const Bytes& bytes = chunk.typeAndData;  // the type, then the data
  std::size_t at = 4 + sizeof kXmpKeyword;
  if (bytes.size() < at + 2 || bytes[at] != 0) return;
  at += 2;
  for (int field = 0; field < 2; ++field) {  // language tag, translated keyword
    while (at < bytes.size() && bytes[at] != 0) ++at;
    if (at++ >= bytes.size()) RaiseMalformed("the PNG's XMP chunk is cut short");
  }
  const std::size_t before = layout.image.fields.size();
  AddXmpPacket(chunk.offset + 4 + at,
               std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end()), layout);
  if (layout.image.fields.size() == before) return;
  ResolutionField& field = layout.image.fields.back();
  field.length = chunk.CrcOffset() + 4 - field.offset;
  FieldPlanner& planner = layout.planners.back();
  planner = [inner = std::move(planner), chunk](const WantedResolution& w) {
    return PlanInChunk(inner, chunk, w);
  };
}

bool IsXmpChunk(const ByteSource& source, const Chunk& chunk) {
  if (chunk.type != "iTXt" || chunk.length < sizeof kXmpKeyword) return false;
  const Bytes keyword = ReadExactly(source, chunk.offset + 8, sizeof kXmpKeyword, "a PNG chunk");
  return std::equal(keyword.begin(), keyword.end(), kXmpKeyword);
}

constexpr char kRawXmpKeyword[] = "Raw profile type xmp";  // and its NUL

// An XMP packet this reader cannot see into: a compressed iTXt, or the
// "Raw profile" text chunk some tools write (compressed, or hex digits). It
// may state a resolution that a write would leave as it was, so the file is
// refused; the words name the chunk.
std::optional<std::string> HiddenXmp(const ByteSource& source, const Chunk& chunk) {
  if (chunk.type == "iTXt" && chunk.length > sizeof kXmpKeyword && IsXmpChunk(source, chunk)) {
    const Bytes flag = ReadExactly(source, chunk.offset + 8 + sizeof kXmpKeyword, 1, "a PNG chunk");
    if (flag[0] != 0) return "a compressed iTXt chunk";
  }
  if ((chunk.type == "zTXt" || chunk.type == "tEXt") && chunk.length >= sizeof kRawXmpKeyword) {
    const Bytes keyword =
        ReadExactly(source, chunk.offset + 8, sizeof kRawXmpKeyword, "a PNG chunk");
    if (std::equal(keyword.begin(), keyword.end(), kRawXmpKeyword))
      return "a " + chunk.type + " chunk \"" + kRawXmpKeyword + "\"";
  }
  return std::nullopt;
}

void RefuseHiddenXmp(const ByteSource& source, const Chunk& chunk, Layout& layout) {
  if (layout.image.refusal) return;
  if (const std::optional<std::string> where = HiddenXmp(source, chunk))
    layout.image.refusal =
        Error(ErrorNumber::NotWritableInPlace,
              "The resolution cannot be written in place: the PNG's XMP is in " + *where +
                  ", which cannot be read or changed in place, and may state a resolution");
}

// How far from the end the chunks after the image data are looked for.
constexpr std::size_t kTailBytes = 64 * 1024;

bool IsChunkType(const std::uint8_t* p) {
  return std::all_of(
      p, p + 4, [](std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// Whether the chunks from `at` in the tail run, by their lengths, through
// no IDAT to an IEND that ends the file.
bool RunsToEnd(const Bytes& tail, std::size_t at) {
  while (at + 12 <= tail.size()) {
    const std::uint32_t length = Load32(&tail[at], true);
    if (!IsChunkType(&tail[at + 4]) || std::equal(&tail[at + 4], &tail[at + 8], "IDAT") ||
        length > tail.size() - at - 12)
      return false;
    if (std::equal(&tail[at + 4], &tail[at + 8], "IEND")) return at + 12 == tail.size();
    at += 12 + length;
  }
  return false;
}

// eXIf and XMP may also stand between the last IDAT and IEND, where no
// reader of the chunks before IDAT sees them. Walking every IDAT to reach
// them would read the whole file, so they are found from its end instead:
// the first place in the last kTailBytes where a chunk with a matching CRC
// starts a run of chunks to the final IEND.
void AddTrailingChunks(const ByteSource& source, std::uint64_t imageData, Layout& layout) {
  const std::uint64_t size = source.Size();
  const std::uint64_t start = std::max(imageData, size > kTailBytes ? size - kTailBytes : 0);
  const Bytes tail = ReadExactly(source, start, static_cast<std::size_t>(size - start), "a PNG");
  for (std::size_t at = 0; at + 12 <= tail.size(); ++at) {
    const std::uint32_t length = Load32(&tail[at], true);
    if (!IsChunkType(&tail[at + 4]) || length > tail.size() - at - 12) continue;
    const Bytes typed(tail.begin() + static_cast<std::ptrdiff_t>(at + 4),
                      tail.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    if (Crc(typed) != Load32(&tail[at + 8 + length], true) || !RunsToEnd(tail, at)) continue;
    for (std::size_t p = at; !std::equal(&tail[p + 4], &tail[p + 8], "IEND");) {
      const std::uint32_t n = Load32(&tail[p], true);
      Chunk chunk{start + p, n, std::string(&tail[p + 4], &tail[p + 8]), {}};
      RefuseHiddenXmp(source, chunk, layout);
      if (chunk.type == "eXIf" || IsXmpChunk(source, chunk)) {
        ReadChecked(source, chunk);
        if (chunk.type == "eXIf")
          AddExif(source, chunk, layout);
        else
          AddXmpChunk(chunk, layout);
      }
      p += 12 + n;
    }
    return;
  }
}

}  // namespace

Layout ReadPngLayout(const ByteSource& source) {
  Layout layout;
  layout.image.format = Format::Png;
  bool physSeen = false;
  std::uint64_t offset = kSignatureSize;
  for (int count = 0;; ++count) {
    if (count > kMaxChunks) RaiseMalformed("the PNG has more chunks than any image needs");
    const Bytes head = ReadExactly(source, offset, 8, "a PNG chunk");
    Chunk chunk{offset, Load32(head.data(), true), std::string(head.begin() + 4, head.end()), {}};
    if (chunk.length > kMaxChunkLength) RaiseMalformed("a PNG chunk's length is out of range");
    for (const char c : chunk.type)
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
        RaiseMalformed("a PNG chunk's type is not four letters");
    if (!Inside(chunk.offset, chunk.length + 12ull, source.Size()))
      RaiseMalformed("the PNG's " + chunk.type + " chunk runs past the end of the file");
    if ((count == 0) != (chunk.type == "IHDR"))
      RaiseMalformed("the PNG does not start with its IHDR chunk");
    if (chunk.type == "IDAT") {
      AddTrailingChunks(source, chunk.offset, layout);
      break;
    }
    if (chunk.type == "IEND") RaiseMalformed("the PNG ends before its image data");
    RefuseHiddenXmp(source, chunk, layout);
    const bool xmp = IsXmpChunk(source, chunk);
    if (chunk.type == "IHDR" || chunk.type == "pHYs" || chunk.type == "eXIf" || xmp)
      ReadChecked(source, chunk);
    if (chunk.type == "IHDR") {
      if (chunk.length != 13) RaiseMalformed("the PNG's IHDR chunk is not 13 bytes long");
      layout.image.width = Load32(&chunk.typeAndData[4], true);
      layout.image.height = Load32(&chunk.typeAndData[8], true);
    } else if (chunk.type == "pHYs") {
      if (physSeen) RaiseMalformed("the PNG has more than one pHYs chunk");
      physSeen = true;
      AddPhys(chunk, layout);
    } else if (chunk.type == "eXIf") {
      AddExif(source, chunk, layout);
    } else if (xmp) {
      AddXmpChunk(chunk, layout);
    }
    offset = chunk.CrcOffset() + 4;
  }
  for (const ResolutionField& field : layout.image.fields)
    if (field.notWritable && !layout.image.refusal) layout.image.refusal = field.notWritable;
  if (!physSeen)
    layout.image.refusal = Error(ErrorNumber::NotWritableInPlace,
                                 "The resolution cannot be written in place: the PNG has no pHYs "
                                 "chunk, and adding one would rewrite the file");
  return layout;
}

}  // namespace quorrin::format
