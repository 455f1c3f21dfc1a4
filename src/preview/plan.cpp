#include "preview/plan.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

#include "bitmap/header_kinds.h"
#include "preview/averaging.h"
#include "preview/bytes.h"

namespace quorrin::preview {

namespace {

constexpr std::uint64_t kFileHeaderSize = 14;
constexpr std::uint64_t kLargestInfoHeader = 124;
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiJpeg = 4;
constexpr std::uint32_t kBiPng = 5;
constexpr std::uint32_t kBiAlphaBitfields = 6;

const char* const kNotAPicture = "this is not a picture in a format this program can read";
const char* const kDamaged = "its picture data is damaged or incomplete";

using Masks = std::array<std::uint32_t, 4>;  // red, green, blue, alpha
constexpr Masks kMasks555{0x7C00, 0x3E0, 0x1F, 0};
constexpr Masks kMasks565{0xF800, 0x7E0, 0x1F, 0};

// The information header's fields, as its family stores them.
struct Header {
  std::uint32_t size = 0;
  bool core = false;     // 12 bytes: OS/2 1.x and Windows core, 16-bit sizes
  bool windows = false;  // 40, 52, 56, 108 or 124 bytes
  bool os2 = false;      // other sizes of 16 to 64 bytes: OS/2 2.x, unsigned sizes
  std::uint32_t planes = 1, compression = 0, coloursUsed = 0, imageSize = 0;
  std::uint64_t offset = 0;  // of the pixels, as the file header says
  std::uint64_t end = 0;     // of the headers
  std::array<unsigned char, kLargestInfoHeader> info{};
  bool fields = false;  // bit fields give the channels
};

Plan Refused(Plan plan, std::string reason) {
  plan.refusal = std::move(reason);
  return plan;
}

// The information header's fields and the picture's size; false with the
// plan refused when they are not usable.
bool ReadHeader(const unsigned char* head, std::uint64_t headBytes, Plan& plan, Header& header) {
  BitmapLayout& layout = plan.layout;
  header.size = U32(&head[14]);
  layout.infoHeaderSize = header.size;
  const std::optional<HeaderKindRow> kind = FindHeaderKind(header.size);
  if (!kind || !kind->previewReads) {
    plan = Refused(plan, UnknownHeaderReason(header.size).value_or(kNotAPicture));
    return false;
  }
  header.core = kind->kind == HeaderKind::Core;
  header.windows = kind->kind == HeaderKind::Windows;
  header.os2 = kind->kind == HeaderKind::Os2;
  if (headBytes < kFileHeaderSize + header.size) {
    plan = Refused(plan, kDamaged);
    return false;
  }
  std::array<unsigned char, kLargestInfoHeader>& info = header.info;
  std::memcpy(info.data(), &head[kFileHeaderSize], header.size);
  if (header.core) {
    layout.width = U16(&info[4]);
    layout.height = U16(&info[6]);
    header.planes = U16(&info[8]);
    layout.bitCount = U16(&info[10]);
  } else {
    layout.width = header.os2 ? std::int64_t{U32(&info[4])} : I32(&info[4]);
    layout.height = header.os2 ? std::int64_t{U32(&info[8])} : I32(&info[8]);
    header.planes = U16(&info[12]);
    layout.bitCount = U16(&info[14]);
    header.compression = U32(&info[16]);
    header.imageSize = U32(&info[20]);
    header.coloursUsed = U32(&info[32]);
  }
  layout.compression = header.compression;
  layout.valid = true;
  header.end = kFileHeaderSize + header.size;
  header.offset = U32(&head[10]);

  if (const auto negative = NegativeWidthReason(header.core ? 0 : I32(&info[4]))) {
    plan = Refused(plan, *negative);
    return false;
  }
  if (layout.width <= 0 || layout.height == 0 || layout.width > 0x7FFFFFFF ||
      layout.height > 0x7FFFFFFF || layout.height < -0x7FFFFFFF) {
    plan = Refused(plan, "its header declares no usable size (" + std::to_string(layout.width) +
                             " x " + std::to_string(layout.height) + " pixels)");
    return false;
  }
  plan.width = static_cast<std::uint64_t>(layout.width);
  plan.topDown = layout.height < 0;
  plan.height = static_cast<std::uint64_t>(plan.topDown ? -layout.height : layout.height);
  plan.bitsPerPixel = layout.bitCount;
  return true;
}

// What the compression field means, which depends on the header's family;
// OS/2 writers put 24-bit run-length data under Windows headers too, told
// apart from JPEG by its first bytes. False with the plan refused when it
// cannot be read.
bool ReadCompression(const File& file, Plan& plan, Header& header) {
  const std::uint32_t compression = header.compression, bits = plan.layout.bitCount;
  const bool os2 = header.os2;
  switch (compression) {
    case kBiRgb: break;
    case kBiRle8: plan.coding = Coding::Rle8; break;
    case kBiRle4: plan.coding = Coding::Rle4; break;
    case kBiBitfields:
      if (os2 || bits == 1) {
        plan = Refused(plan,
                       "it is compressed with OS/2's Huffman coding, which this program "
                       "cannot read");
        return false;
      }
      header.fields = true;
      break;
    case kBiJpeg: {
      std::array<unsigned char, 3> start{};
      const bool hasStart = header.offset + 3 <= plan.fileSize;
      if (hasStart) file.ReadAt(header.offset, start.data(), 3);
      if (os2 || (bits == 24 && !(hasStart && StartsJpeg(start.data(), 3))))
        plan.coding = Coding::Rle24;
      else
        plan.coding = Coding::Jpeg;
      break;
    }
    case kBiPng: plan.coding = Coding::Png; break;
    case kBiAlphaBitfields: header.fields = !os2; break;
    default: break;
  }
  if (compression > kBiAlphaBitfields || (compression == kBiAlphaBitfields && os2) ||
      (compression == kBiPng && os2)) {
    plan = Refused(plan, "it uses a compression this program cannot read (" +
                             std::to_string(compression) + ")");
    return false;
  }
  return true;
}

// Where an embedded PNG or JPEG stream lies.
Plan EmbeddedPlan(Plan plan, const Header& header) {
  plan.dataStart = std::max(header.offset, header.end);
  if (plan.dataStart >= plan.fileSize) return Refused(plan, EndsBeforePixels(plan));
  const std::uint64_t rest = plan.fileSize - plan.dataStart;
  plan.dataLength = header.imageSize != 0 && header.imageSize <= rest ? header.imageSize : rest;
  return plan;
}

bool IsStandardRgb(const Masks& masks) {
  return masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF;
}

// The channel masks: after a 40-byte header (three, or four with alpha),
// inside the larger ones at the same offset; where the palette starts. False
// with the plan refused when the masks lie past the file's end.
bool ReadMasks(const File& file, Plan& plan, const Header& header, Masks& masks,
               std::uint64_t& paletteStart) {
  const std::uint32_t bits = plan.layout.bitCount;
  paletteStart = header.end;
  masks = {};
  if (header.windows && header.size >= 52) {
    for (int i = 0; i < 4; ++i) masks[i] = U32(&header.info[40 + 4 * i]);
    if (header.size < 56) masks[3] = 0;
  }
  if (header.fields && header.size == 40) {
    const std::uint64_t count = header.compression == kBiAlphaBitfields ? 4 : 3;
    paletteStart += count * 4;
    if (plan.fileSize < paletteStart) {
      plan = Refused(plan, kDamaged);
      return false;
    }
    std::array<unsigned char, 16> raw{};
    file.ReadAt(header.end, raw.data(), static_cast<std::size_t>(count * 4));
    masks = {U32(&raw[0]), U32(&raw[4]), U32(&raw[8]), count == 4 ? U32(&raw[12]) : 0};
  }
  if (!header.fields) {
    // Without bit fields the masks are the defaults; of the larger headers'
    // masks only a 32-bit alpha mask counts, as image readers have it.
    const bool large = header.windows && header.size >= 108;
    const bool alphaMask = large && bits == 32 && masks[3] == 0xFF000000u;
    if (large && bits >= 16) {
      const bool none = masks == Masks{};
      if (!none && !(bits == 32 && IsStandardRgb(masks) && (masks[3] == 0 || alphaMask)))
        plan.commonLayout = false;
    }
    masks = bits == 16 ? kMasks555 : Masks{0xFF0000, 0xFF00, 0xFF, 0};
    if (alphaMask) masks[3] = 0xFF000000u;
  } else if (masks[0] == 0 && masks[1] == 0 && masks[2] == 0) {
    // No colour bits at all would be a black picture; readers take the
    // default layout instead.
    masks[0] = bits == 16 ? 0x7C00 : 0xFF0000;
    masks[1] = bits == 16 ? 0x3E0 : 0xFF00;
    masks[2] = bits == 16 ? 0x1F : 0xFF;
    plan.commonLayout = false;
  }
  return true;
}

// The kind of loop the pixels take, from their depth and masks.
PixelKind KindOf(std::uint32_t bits, const Masks& masks, bool fields) {
  switch (bits) {
    case 1: return PixelKind::Palette1;
    case 4: return PixelKind::Palette4;
    case 8: return PixelKind::Palette8;
    case 16:
      if (masks == kMasks555) return PixelKind::Rgb555;
      if (masks == kMasks565) return PixelKind::Rgb565;
      return PixelKind::Converted;
    case 24: return fields ? PixelKind::Converted : PixelKind::Bgr24;
    case 32:
      if (IsStandardRgb(masks) && masks[3] == 0) return PixelKind::Bgrx32;
      if (IsStandardRgb(masks) && masks[3] == 0xFF000000u) return PixelKind::Bgra32;
      return PixelKind::Converted;
    default: return PixelKind::Converted;
  }
}

// The palette: as many entries as declared, at most 256, and only those the
// file holds before the pixel data; the rest show kOutsidePalette. Returns
// where the declared palette ends.
std::uint64_t ReadPalette(const File& file, Plan& plan, const Header& header,
                          std::uint64_t paletteStart) {
  const std::uint32_t bits = plan.layout.bitCount;
  const std::uint64_t entry = header.core ? 3 : 4;
  plan.palette.fill(kOutsidePalette);
  const bool indexed = bits <= 8 || plan.coding == Coding::Rle8 || plan.coding == Coding::Rle4;
  if (!indexed) return paletteStart;
  const std::uint64_t declared = header.core || header.coloursUsed == 0
                                     ? std::uint64_t{1} << std::min(bits, 8u)
                                     : header.coloursUsed;
  if (declared > 256) plan.commonLayout = false;
  const std::uint64_t paletteEnd = paletteStart + std::min<std::uint64_t>(declared, 256) * entry;
  if (paletteEnd > plan.fileSize) plan.commonLayout = false;
  std::uint64_t limit = std::min(paletteEnd, plan.fileSize);
  if (header.offset >= paletteStart && header.offset < limit) {
    limit = header.offset;
    plan.commonLayout = false;
  }
  const std::uint64_t present = limit > paletteStart ? (limit - paletteStart) / entry : 0;
  std::array<unsigned char, 256 * 4> table{};
  if (present > 0)
    file.ReadAt(paletteStart, table.data(), static_cast<std::size_t>(present * entry));
  for (std::uint64_t i = 0; i < present; ++i)
    plan.palette[i] = OpaqueColour(table[i * entry], table[i * entry + 1], table[i * entry + 2]);
  return paletteEnd;
}

// The rows' layout of uncompressed pixels, and whether the file holds them
// all: the last row may lack its padding, every other row must be whole.
void CheckRows(Plan& plan) {
  const std::uint64_t bits = plan.bitsPerPixel;
  // Below 2^31 pixels times 64 bits nothing here can overflow 64 bits.
  plan.stride = (plan.width * bits + 31) / 32 * 4;
  plan.rowBytes = (plan.width * bits + 7) / 8;
  // Checked by division, since rows times stride can exceed 64 bits.
  const std::uint64_t available =
      plan.fileSize > plan.dataStart ? plan.fileSize - plan.dataStart : 0;
  const std::uint64_t fullRows = plan.height - 1;
  if (available < plan.rowBytes ||
      (fullRows > 0 && (available - plan.rowBytes) / fullRows < plan.stride)) {
    // Shown as far as it goes, the rest missing.
    plan.layout.truncated = true;
    plan.kind = PixelKind::Converted;
    plan.commonLayout = false;
  }
}

// The plan of a bitmap whose information header has been read.
Plan PixelPlan(const File& file, Plan plan, Header& header) {
  const std::uint32_t bits = plan.layout.bitCount;
  if (plan.coding == Coding::Plain && !(bits == 1 || bits == 2 || bits == 4 || bits == 8 ||
                                        bits == 16 || bits == 24 || bits == 32 || bits == 64))
    return Refused(plan, "its header declares " + std::to_string(bits) + " bits a pixel");
  if (header.fields && !(bits == 16 || bits == 24 || bits == 32))
    return Refused(plan,
                   "its header declares bit fields for " + std::to_string(bits) + "-bit pixels");
  plan.commonLayout = header.windows && header.planes == 1 &&
                      (header.compression == kBiRgb || header.compression == kBiBitfields) &&
                      bits != 2 && bits != 64;
  Masks masks;
  std::uint64_t paletteStart = 0;
  if (!ReadMasks(file, plan, header, masks, paletteStart)) return plan;
  for (int i = 0; i < 4; ++i) plan.channels[i] = ChannelOf(masks[i]);
  // 64-bit pixels always carry alpha.
  plan.alpha = masks[3] != 0 || bits == 64;
  plan.kind = KindOf(bits, masks, header.fields);
  if (plan.kind == PixelKind::Converted) plan.commonLayout = false;
  const std::uint64_t paletteEnd = ReadPalette(file, plan, header, paletteStart);
  // An offset that points into the headers is ignored, as image readers do.
  plan.dataStart = header.offset >= paletteStart ? header.offset : paletteEnd;
  if (plan.coding != Coding::Plain) {
    if (plan.dataStart >= plan.fileSize) return Refused(plan, EndsBeforePixels(plan));
    return plan;
  }
  CheckRows(plan);
  return plan;
}

}  // namespace

std::string Dimensions(std::uint64_t width, std::uint64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

std::string EndsBeforePixels(const Plan& plan) {
  return "the file ends before the pixels its header declares (" +
         Dimensions(plan.width, plan.height) + ")";
}

Plan MakePlan(const File& file) {
  Plan plan;
  plan.fileSize = file.Size();
  if (plan.fileSize == 0) return Refused(plan, "the file is empty");
  std::array<unsigned char, kFileHeaderSize + kLargestInfoHeader> head{};
  const std::uint64_t headBytes = std::min<std::uint64_t>(plan.fileSize, head.size());
  file.ReadAt(0, head.data(), static_cast<std::size_t>(headBytes));
  // A PNG or JPEG renamed .bmp is handed on whole.
  if (StartsPng(head.data(), headBytes) || StartsJpeg(head.data(), headBytes)) {
    plan.coding = StartsPng(head.data(), headBytes) ? Coding::Png : Coding::Jpeg;
    plan.dataLength = plan.fileSize;
    return plan;
  }
  if (headBytes < 2 || head[0] != 'B' || head[1] != 'M') return Refused(plan, kNotAPicture);
  if (headBytes < kFileHeaderSize + 4) return Refused(plan, kDamaged);
  Header header;
  if (!ReadHeader(head.data(), headBytes, plan, header)) return plan;
  if (!ReadCompression(file, plan, header)) return plan;
  if (plan.coding == Coding::Png || plan.coding == Coding::Jpeg) return EmbeddedPlan(plan, header);
  return PixelPlan(file, plan, header);
}

void FitInto(std::uint64_t width, std::uint64_t height, std::uint64_t maxSide,
             std::uint32_t& outWidth, std::uint32_t& outHeight) {
  maxSide = std::max<std::uint64_t>(maxSide, 1);
  std::uint64_t w = width, h = height;
  if (width >= height && width > maxSide) {
    w = maxSide;
    h = std::max<std::uint64_t>(1, (height * maxSide + width / 2) / width);
  } else if (height > width && height > maxSide) {
    h = maxSide;
    w = std::max<std::uint64_t>(1, (width * maxSide + height / 2) / height);
  }
  outWidth = static_cast<std::uint32_t>(w);
  outHeight = static_cast<std::uint32_t>(h);
}

namespace {

// Whether every row of each band is averaged instead of a few: in 1- and
// 4-bit pictures whose rows between sampled bands are read anyway (bands of
// at most three times the rows sampled, as the reduction reads them), so
// that a true average costs no reading, only the adding (at ten rows a band,
// 15 against 10 ms for a 50 MB 1-bit file here). Past that, sampling reads
// and adds far less (every row of a 1-bit file took twice as long at 14 and
// 45 rows a band).
bool AveragesEveryRow(const Plan& plan, const Geometry& g) {
  const std::uint64_t k = g.rowsPerPreviewRow;
  if (k == 0 || plan.coding != Coding::Plain || plan.bitsPerPixel > 4) return false;
  return plan.height <= 3 * k * g.outHeight;
}

}  // namespace

Geometry GeometryOf(const Plan& plan, const PreviewOptions& options) {
  Geometry g;
  FitInto(plan.width, plan.height, options.maxSide, g.outWidth, g.outHeight);
  g.rowsPerPreviewRow = options.rowsPerPreviewRow;
  if (AveragesEveryRow(plan, g)) g.rowsPerPreviewRow = 0;
  // Threads pay off only for a few megabytes of pixels: each costs tens of
  // microseconds to start, and each holds an accumulator and a read buffer.
  constexpr std::uint32_t kMostThreads = 8;
  std::uint32_t threads = options.threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const std::uint64_t k = g.rowsPerPreviewRow;
  const std::uint64_t sampledRows =
      k != 0 && plan.height > k * g.outHeight ? k * g.outHeight : plan.height;
  // Plain rows cost their bytes; run-length rows are decoded pixel by pixel.
  const bool runLength =
      plan.coding == Coding::Rle4 || plan.coding == Coding::Rle8 || plan.coding == Coding::Rle24;
  // Each preview pixel is worked out from its sums and written: four bytes'
  // worth, which for a 1-bit picture is more than its rows.
  const std::uint64_t work =
      sampledRows *
          (runLength ? plan.width : std::max<std::uint64_t>(plan.rowBytes, plan.width / 8)) +
      (runLength ? 0 : std::uint64_t{4} * g.outWidth * g.outHeight);
  const std::uint64_t byWork = work / (std::uint64_t{2} << 20);
  g.threads = static_cast<std::uint32_t>(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>({threads, kMostThreads, byWork})));
  return g;
}

std::uint64_t PresentRows(const Plan& plan) {
  const std::uint64_t available =
      plan.fileSize > plan.dataStart ? plan.fileSize - plan.dataStart : 0;
  const std::uint64_t pixelBytes = (plan.bitsPerPixel + 7) / 8;
  if (available < pixelBytes) return 0;
  return std::min(plan.height, (available - pixelBytes) / plan.stride + 1);
}

bool ShowsAnything(const Plan& plan, const Geometry& geometry) {
  const std::uint64_t present = PresentRows(plan);
  // The preview row nearest the file's start samples its file-first rows.
  const Band band = BandOf(PreviewRowOf(plan, geometry, 0), plan.height, geometry.outHeight,
                           geometry.rowsPerPreviewRow);
  const std::uint64_t nearest = plan.topDown ? band.rows.first : plan.height - 1 - band.rows.last;
  return nearest < present;
}

}  // namespace quorrin::preview
