#include "preview/bitmap_preview.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "common/error.h"

// Called a dozen million times per preview, where a call costs more than
// the work.
#if defined(__GNUC__)
#define QUORRIN_INLINE inline __attribute__((always_inline))
#else
#define QUORRIN_INLINE inline
#endif

namespace quorrin {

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
// One positioned read is at most this long, so a very wide row costs no more
// memory than a narrow one.
constexpr std::uint64_t kMaxRead = 1u << 20;
// What one thread reads at a time while several reduce a picture: small
// enough that, taken in file order by several threads, the reads form one
// stream the kernel's read-ahead keeps ahead of (1 MB steps halved the
// disk's speed about half the time, here).
constexpr std::uint64_t kPieceBytes = 256u << 10;
// What the toolkit's reader may take for an embedded PNG or JPEG: with the
// reduced copy it makes afterwards, a preview stays well under 64 MB.
constexpr std::uint64_t kEmbeddedBudget = std::uint64_t{40} << 20;
// Index colours past the palette: opaque black, the same every time.
constexpr std::uint32_t kOutsidePalette = 0xFF000000u;
// Pixels the file does not hold: transparent, shown over the checkerboard.
constexpr std::uint32_t kMissing = 0;

std::uint32_t U16(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
}
std::uint32_t U32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
std::uint32_t B32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::int64_t I32(const unsigned char* p) {
  return static_cast<std::int32_t>(U32(p));
}

[[noreturn]] void Refuse(const std::string& reason) {
  throw Error(ErrorNumber::PictureUnreadable, "The picture cannot be shown: " + reason);
}

std::string Dimensions(std::uint64_t width, std::uint64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// Palette kinds and the standard masks have loops of their own; everything
// else is converted to 0xAARRGGBB a piece of a row at a time.
enum class PixelKind {
  Palette1,
  Palette4,
  Palette8,
  Rgb555,
  Rgb565,
  Bgr24,
  Bgrx32,
  Bgra32,
  Converted
};
enum class Coding { Plain, Rle4, Rle8, Rle24, Png, Jpeg };

// One channel of a bit-field pixel: which bits, and how to widen them.
struct Channel {
  std::uint32_t mask = 0;
  unsigned shift = 0;
  unsigned bits = 0;
  bool contiguous = true;
};

Channel ChannelOf(std::uint32_t mask) {
  Channel c;
  c.mask = mask;
  if (mask == 0) return c;
  while (((mask >> c.shift) & 1) == 0) ++c.shift;
  for (std::uint32_t m = mask; m != 0; m &= m - 1) ++c.bits;
  c.contiguous = (mask >> c.shift) == (c.bits == 32 ? ~0u : (1u << c.bits) - 1);
  return c;
}

// The channel's value, widened exactly (rounded) to 0..255; `empty` for a
// mask of zero.
std::uint32_t Extract(const Channel& c, std::uint32_t word, std::uint32_t empty) {
  if (c.bits == 0) return empty;
  std::uint64_t v;
  if (c.contiguous) {
    v = (word & c.mask) >> c.shift;
  } else {
    // The mask's bits gathered, lowest first.
    v = 0;
    unsigned out = 0;
    for (std::uint32_t m = c.mask; m != 0; m &= m - 1, ++out)
      if (word & (m & (~m + 1))) v |= std::uint64_t{1} << out;
  }
  if (c.bits == 8) return static_cast<std::uint32_t>(v);
  const std::uint64_t max = (std::uint64_t{1} << c.bits) - 1;
  return static_cast<std::uint32_t>((v * 255 + max / 2) / max);
}

struct Widen {
  std::array<unsigned char, 32> five{};
  std::array<unsigned char, 64> six{};
  Widen() {
    for (unsigned v = 0; v < 32; ++v) five[v] = static_cast<unsigned char>((v * 255 + 15) / 31);
    for (unsigned v = 0; v < 64; ++v) six[v] = static_cast<unsigned char>((v * 255 + 31) / 63);
  }
};
const Widen kWiden;

// Everything the decoder needs, checked against the file's real size.
struct Plan {
  BitmapLayout layout;
  bool legacy = false;  // one of the layouts DecodePreview has always handled
  Coding coding = Coding::Plain;
  PixelKind kind = PixelKind::Bgr24;
  std::uint64_t fileSize = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool topDown = false;
  bool alpha = false;  // the pixels carry alpha
  std::uint64_t bitsPerPixel = 0;
  std::uint64_t stride = 0;    // bytes from one row to the next
  std::uint64_t rowBytes = 0;  // bytes that hold pixels in a row
  std::uint64_t dataStart = 0;
  std::uint64_t dataLength = 0;              // embedded streams only
  std::array<std::uint32_t, 256> palette{};  // 0xFFRRGGBB, kOutsidePalette past the table
  std::array<Channel, 4> channels{};         // red, green, blue, alpha
  std::string refusal;                       // why nothing can be shown
};

Plan Refused(Plan plan, std::string reason) {
  plan.refusal = std::move(reason);
  return plan;
}

bool IsWindowsInfoHeader(std::uint32_t size) {
  return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

bool StartsJpeg(const unsigned char* p, std::uint64_t n) {
  return n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF;
}
bool StartsPng(const unsigned char* p, std::uint64_t n) {
  static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return n >= 8 && std::memcmp(p, kSignature, 8) == 0;
}

const char* const kNotAPicture = "this is not a picture in a format this program can read";
const char* const kDamaged = "its picture data is damaged or incomplete";

Plan MakePlan(const File& file) {
  Plan plan;
  const std::uint64_t fileSize = file.Size();
  plan.fileSize = fileSize;
  if (fileSize == 0) return Refused(plan, "the file is empty");
  std::array<unsigned char, kFileHeaderSize + kLargestInfoHeader> head{};
  const std::uint64_t headBytes = std::min<std::uint64_t>(fileSize, head.size());
  file.ReadAt(0, head.data(), static_cast<std::size_t>(headBytes));
  // A PNG or JPEG renamed .bmp is handed on whole.
  if (StartsPng(head.data(), headBytes) || StartsJpeg(head.data(), headBytes)) {
    plan.coding = StartsPng(head.data(), headBytes) ? Coding::Png : Coding::Jpeg;
    plan.dataLength = fileSize;
    return plan;
  }
  if (headBytes < 2 || head[0] != 'B' || head[1] != 'M') return Refused(plan, kNotAPicture);
  if (headBytes < kFileHeaderSize + 4) return Refused(plan, kDamaged);

  BitmapLayout& layout = plan.layout;
  const std::uint32_t headerSize = U32(&head[14]);
  layout.infoHeaderSize = headerSize;
  // 12 bytes: the OS/2 1.x and Windows core header, 16-bit sizes, bottom-up.
  // 16 to 64 bytes other than Windows' own: OS/2 2.x, unsigned sizes,
  // bottom-up, fields past its end zero.
  const bool core = headerSize == 12;
  const bool windows = IsWindowsInfoHeader(headerSize);
  const bool os2 = !windows && headerSize >= 16 && headerSize <= 64;
  if (!core && !windows && !os2)
    return Refused(plan, "its header is of a kind this program does not know (" +
                             std::to_string(headerSize) + " bytes)");
  if (headBytes < kFileHeaderSize + headerSize) return Refused(plan, kDamaged);
  std::array<unsigned char, kLargestInfoHeader> info{};
  std::memcpy(info.data(), &head[kFileHeaderSize], headerSize);

  std::uint32_t planes = 1, compression = 0, coloursUsed = 0, imageSize = 0;
  if (core) {
    layout.width = U16(&info[4]);
    layout.height = U16(&info[6]);
    planes = U16(&info[8]);
    layout.bitCount = U16(&info[10]);
  } else {
    layout.width = os2 ? std::int64_t{U32(&info[4])} : I32(&info[4]);
    layout.height = os2 ? std::int64_t{U32(&info[8])} : I32(&info[8]);
    planes = U16(&info[12]);
    layout.bitCount = U16(&info[14]);
    compression = U32(&info[16]);
    imageSize = U32(&info[20]);
    coloursUsed = U32(&info[32]);
  }
  layout.compression = compression;
  layout.valid = true;
  const std::uint32_t bits = layout.bitCount;

  if (layout.width <= 0 || layout.height == 0 || layout.width > 0x7FFFFFFF ||
      layout.height > 0x7FFFFFFF || layout.height < -0x7FFFFFFF)
    return Refused(plan, "its header declares no usable size (" + std::to_string(layout.width) +
                             " x " + std::to_string(layout.height) + " pixels)");
  plan.width = static_cast<std::uint64_t>(layout.width);
  plan.topDown = layout.height < 0;
  plan.height = static_cast<std::uint64_t>(plan.topDown ? -layout.height : layout.height);
  plan.bitsPerPixel = bits;

  // What the compression field means depends on the header's family; OS/2
  // writers put 24-bit run-length data under Windows headers too, told apart
  // from JPEG by its first bytes.
  const std::uint64_t headersEnd = kFileHeaderSize + headerSize;
  const std::uint64_t offset = U32(&head[10]);
  bool fields = false;
  switch (compression) {
    case kBiRgb: break;
    case kBiRle8: plan.coding = Coding::Rle8; break;
    case kBiRle4: plan.coding = Coding::Rle4; break;
    case kBiBitfields:
      if (os2 || bits == 1)
        return Refused(plan,
                       "it is compressed with OS/2's Huffman coding, which this program "
                       "cannot read");
      fields = true;
      break;
    case kBiJpeg: {
      std::array<unsigned char, 3> start{};
      const bool hasStart = offset + 3 <= fileSize;
      if (hasStart) file.ReadAt(offset, start.data(), 3);
      if (os2 || (bits == 24 && !(hasStart && StartsJpeg(start.data(), 3))))
        plan.coding = Coding::Rle24;
      else
        plan.coding = Coding::Jpeg;
      break;
    }
    case kBiPng: plan.coding = Coding::Png; break;
    case kBiAlphaBitfields: fields = !os2; break;
    default: break;
  }
  if (compression > kBiAlphaBitfields || (compression == kBiAlphaBitfields && os2) ||
      (compression == kBiPng && os2))
    return Refused(plan, "it uses a compression this program cannot read (" +
                             std::to_string(compression) + ")");
  if (plan.coding == Coding::Png || plan.coding == Coding::Jpeg) {
    plan.dataStart = std::max(offset, headersEnd);
    if (plan.dataStart >= fileSize)
      return Refused(plan, "the file ends before the pixels its header declares (" +
                               Dimensions(plan.width, plan.height) + ")");
    const std::uint64_t rest = fileSize - plan.dataStart;
    plan.dataLength = imageSize != 0 && imageSize <= rest ? imageSize : rest;
    return plan;
  }
  if (plan.coding == Coding::Plain && !(bits == 1 || bits == 2 || bits == 4 || bits == 8 ||
                                        bits == 16 || bits == 24 || bits == 32 || bits == 64))
    return Refused(plan, "its header declares " + std::to_string(bits) + " bits a pixel");
  if (fields && !(bits == 16 || bits == 24 || bits == 32))
    return Refused(plan,
                   "its header declares bit fields for " + std::to_string(bits) + "-bit pixels");

  // Masks: after a 40-byte header (three, or four with alpha), inside the
  // larger ones at the same offset.
  std::uint64_t paletteStart = headersEnd;
  std::array<std::uint32_t, 4> masks{};
  if (windows && headerSize >= 52) {
    for (int i = 0; i < 4; ++i) masks[i] = U32(&info[40 + 4 * i]);
    if (headerSize < 56) masks[3] = 0;
  }
  if (fields && headerSize == 40) {
    const std::uint64_t count = compression == kBiAlphaBitfields ? 4 : 3;
    paletteStart += count * 4;
    if (fileSize < paletteStart) return Refused(plan, kDamaged);
    std::array<unsigned char, 16> raw{};
    file.ReadAt(headersEnd, raw.data(), static_cast<std::size_t>(count * 4));
    masks = {U32(&raw[0]), U32(&raw[4]), U32(&raw[8]), count == 4 ? U32(&raw[12]) : 0};
  }
  const auto isStandardRgb = [&masks] {
    return masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF;
  };
  bool legacy = windows && planes == 1 && (compression == kBiRgb || compression == kBiBitfields) &&
                bits != 2 && bits != 64;
  if (!fields) {
    // Without bit fields the masks are the defaults; of the larger headers'
    // masks only a 32-bit alpha mask counts, as image readers have it.
    const bool alphaMask = windows && headerSize >= 108 && bits == 32 && masks[3] == 0xFF000000u;
    if (windows && headerSize >= 108 && bits >= 16) {
      const bool none = masks == std::array<std::uint32_t, 4>{};
      if (!none && !(bits == 32 && isStandardRgb() && (masks[3] == 0 || alphaMask))) legacy = false;
    }
    masks = bits == 16 ? std::array<std::uint32_t, 4>{0x7C00, 0x3E0, 0x1F, 0}
                       : std::array<std::uint32_t, 4>{0xFF0000, 0xFF00, 0xFF, 0};
    if (alphaMask) masks[3] = 0xFF000000u;
  } else if (masks[0] == 0 && masks[1] == 0 && masks[2] == 0) {
    // No colour bits at all would be a black picture; readers take the
    // default layout instead.
    masks[0] = bits == 16 ? 0x7C00 : 0xFF0000;
    masks[1] = bits == 16 ? 0x3E0 : 0xFF00;
    masks[2] = bits == 16 ? 0x1F : 0xFF;
    legacy = false;
  }
  const bool standardRgb = isStandardRgb();
  for (int i = 0; i < 4; ++i) plan.channels[i] = ChannelOf(masks[i]);
  // 64-bit pixels always carry alpha.
  plan.alpha = masks[3] != 0 || bits == 64;

  switch (bits) {
    case 1: plan.kind = PixelKind::Palette1; break;
    case 4: plan.kind = PixelKind::Palette4; break;
    case 8: plan.kind = PixelKind::Palette8; break;
    case 16:
      if (masks == std::array<std::uint32_t, 4>{0x7C00, 0x3E0, 0x1F, 0})
        plan.kind = PixelKind::Rgb555;
      else if (masks == std::array<std::uint32_t, 4>{0xF800, 0x7E0, 0x1F, 0})
        plan.kind = PixelKind::Rgb565;
      else
        plan.kind = PixelKind::Converted;
      break;
    case 24: plan.kind = fields ? PixelKind::Converted : PixelKind::Bgr24; break;
    case 32:
      if (standardRgb && masks[3] == 0)
        plan.kind = PixelKind::Bgrx32;
      else if (standardRgb && masks[3] == 0xFF000000u)
        plan.kind = PixelKind::Bgra32;
      else
        plan.kind = PixelKind::Converted;
      break;
    default: plan.kind = PixelKind::Converted;
  }
  if (plan.kind == PixelKind::Converted) legacy = false;

  // The palette: as many entries as declared, at most 256, and only those
  // the file holds before the pixel data; the rest show kOutsidePalette.
  const std::uint64_t entry = core ? 3 : 4;
  std::uint64_t paletteEnd = paletteStart;
  plan.palette.fill(kOutsidePalette);
  const bool indexed = bits <= 8 || plan.coding == Coding::Rle8 || plan.coding == Coding::Rle4;
  if (indexed) {
    const std::uint64_t declared =
        core || coloursUsed == 0 ? std::uint64_t{1} << std::min(bits, 8u) : coloursUsed;
    if (declared > 256) legacy = false;
    paletteEnd = paletteStart + std::min<std::uint64_t>(declared, 256) * entry;
    if (paletteEnd > fileSize) legacy = false;
    std::uint64_t limit = std::min(paletteEnd, fileSize);
    if (offset >= paletteStart && offset < limit) {
      limit = offset;
      legacy = false;
    }
    const std::uint64_t present = limit > paletteStart ? (limit - paletteStart) / entry : 0;
    std::array<unsigned char, 256 * 4> table{};
    if (present > 0)
      file.ReadAt(paletteStart, table.data(), static_cast<std::size_t>(present * entry));
    for (std::uint64_t i = 0; i < present; ++i)
      plan.palette[i] = 0xFF000000u | std::uint32_t{table[i * entry + 2]} << 16 |
                        std::uint32_t{table[i * entry + 1]} << 8 | table[i * entry];
  }

  // An offset that points into the headers is ignored, as image readers do.
  plan.dataStart = offset >= paletteStart ? offset : paletteEnd;
  if (plan.coding != Coding::Plain) {
    if (plan.dataStart >= fileSize)
      return Refused(plan, "the file ends before the pixels its header declares (" +
                               Dimensions(plan.width, plan.height) + ")");
    return plan;
  }

  // Below 2^31 pixels times 64 bits nothing here can overflow 64 bits.
  plan.stride = (plan.width * bits + 31) / 32 * 4;
  plan.rowBytes = (plan.width * bits + 7) / 8;
  // The last row may lack its padding; every other row must be whole. Checked
  // by division, since rows times stride can exceed 64 bits.
  const std::uint64_t available = fileSize > plan.dataStart ? fileSize - plan.dataStart : 0;
  const std::uint64_t fullRows = plan.height - 1;
  if (available < plan.rowBytes ||
      (fullRows > 0 && (available - plan.rowBytes) / fullRows < plan.stride)) {
    // Shown as far as it goes, the rest missing.
    layout.truncated = true;
    plan.kind = PixelKind::Converted;
    legacy = false;
  }
  plan.legacy = legacy;
  return plan;
}

constexpr bool IsPalette(PixelKind kind) {
  return kind == PixelKind::Palette1 || kind == PixelKind::Palette4 || kind == PixelKind::Palette8;
}
constexpr bool WithAlpha(PixelKind kind) {
  return kind == PixelKind::Bgra32 || kind == PixelKind::Converted;
}

// Lookup tables built once per picture for the converted formats.
struct Tables {
  std::vector<std::uint32_t> word16;  // 16-bit pixel -> 0xAARRGGBB
  std::vector<unsigned char> linear;  // 64-bit pixels' 0..8192 linear -> sRGB
};

Tables MakeTables(const Plan& plan, bool always = false) {
  Tables tables;
  if (plan.kind != PixelKind::Converted && !always) return tables;
  if (plan.bitsPerPixel == 16) {
    tables.word16.resize(65536);
    for (std::uint32_t v = 0; v < 65536; ++v)
      tables.word16[v] = Extract(plan.channels[3], v, 255) << 24 |
                         Extract(plan.channels[0], v, 0) << 16 |
                         Extract(plan.channels[1], v, 0) << 8 | Extract(plan.channels[2], v, 0);
  } else if (plan.bitsPerPixel == 64) {
    // 64-bit pixels hold linear light in 2.13 fixed point (8192 is 1.0):
    // encoded for the screen with the sRGB curve, alpha as it is.
    tables.linear.resize(8193);
    for (std::size_t i = 0; i <= 8192; ++i) {
      const double l = static_cast<double>(i) / 8192.0;
      const double s = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
      tables.linear[i] = static_cast<unsigned char>(s * 255.0 + 0.5);
    }
  }
  return tables;
}

// 0xAARRGGBB of `count` pixels from pixel `first` of a row held in `bytes`,
// the first `valid` of them present in the file, the rest kMissing.
void ConvertPixels(const Plan& plan, const Tables& tables, const unsigned char* bytes,
                   std::uint64_t first, std::size_t count, std::size_t valid, std::uint32_t* out) {
  const std::uint64_t bits = plan.bitsPerPixel;
  valid = std::min(valid, count);
  if (bits <= 8) {
    const unsigned b = static_cast<unsigned>(bits);
    std::uint64_t bit = first * b % 8;
    for (std::size_t i = 0; i < valid; ++i, bit += b) {
      const unsigned shift = 8 - b - static_cast<unsigned>(bit % 8);
      out[i] = plan.palette[(bytes[bit / 8] >> shift) & ((1u << b) - 1)];
    }
  } else if (bits == 16) {
    for (std::size_t i = 0; i < valid; ++i) out[i] = tables.word16[U16(bytes + 2 * i)];
  } else if (bits == 64) {
    const auto channel = [&](const unsigned char* p) {
      // Negative values are below black, values past 1.0 beyond white.
      const auto v = static_cast<std::int16_t>(U16(p));
      return std::uint32_t{tables.linear[static_cast<std::size_t>(std::clamp<int>(v, 0, 8192))]};
    };
    for (std::size_t i = 0; i < valid; ++i) {
      const unsigned char* p = bytes + 8 * i;
      const auto a = static_cast<std::int16_t>(U16(p + 6));
      const std::uint32_t alpha =
          static_cast<std::uint32_t>(std::clamp<int>(a, 0, 8192) * 255 + 4096) / 8192;
      out[i] = alpha << 24 | channel(p + 4) << 16 | channel(p + 2) << 8 | channel(p);
    }
  } else if (plan.kind == PixelKind::Bgr24 || plan.kind == PixelKind::Bgrx32 ||
             plan.kind == PixelKind::Bgra32) {
    const std::size_t size = static_cast<std::size_t>(bits / 8);
    const std::uint32_t alpha = plan.kind == PixelKind::Bgra32 ? 0 : 0xFF000000u;
    for (std::size_t i = 0; i < valid; ++i) {
      const unsigned char* p = bytes + size * i;
      const std::uint32_t a = size == 4 ? std::uint32_t{p[3]} << 24 : 0;
      out[i] = (alpha | a) | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
    }
  } else {
    const std::size_t size = static_cast<std::size_t>(bits / 8);
    for (std::size_t i = 0; i < valid; ++i) {
      const unsigned char* p = bytes + size * i;
      const std::uint32_t word =
          size == 3 ? (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16)
                    : U32(p);
      out[i] = Extract(plan.channels[3], word, 255) << 24 |
               Extract(plan.channels[0], word, 0) << 16 | Extract(plan.channels[1], word, 0) << 8 |
               Extract(plan.channels[2], word, 0);
    }
  }
  std::fill(out + valid, out + count, kMissing);
}

// Accumulator slots per source pixel, blue first: 32-bit and converted pixels
// keep four (the fourth is ignored unless it is alpha), the others are
// widened to blue, green and red.
template <PixelKind Kind>
constexpr std::size_t kSlots = Kind == PixelKind::Bgrx32 || WithAlpha(Kind) ? 4 : 3;

// What one thread's rows share.
struct RowContext {
  const Plan& plan;
  const Tables& tables;
  std::vector<std::uint32_t> converted;  // one group's converted pixels
};

// Adds `count` pixels of one row, held in `bytes` from pixel `first` on (the
// first `valid` of them present), to the per-pixel accumulator `acc`, each
// weighted by `weight`; alpha pixels add premultiplied colour.
template <PixelKind Kind, typename Acc>
void AccumulateRow(const unsigned char* bytes, std::uint64_t first, std::size_t count,
                   std::size_t valid, Acc weight, RowContext& context, Acc* acc) {
  if constexpr (Kind == PixelKind::Converted) {
    ConvertPixels(context.plan, context.tables, bytes, first, count, valid,
                  context.converted.data());
    AccumulateRow<PixelKind::Bgra32, Acc>(
        reinterpret_cast<const unsigned char*>(context.converted.data()), 0, count, count, weight,
        context, acc);
  } else if constexpr (Kind == PixelKind::Bgr24 || Kind == PixelKind::Bgrx32) {
    // The bytes are the channels: plain loops that GCC 12 vectorises with
    // SSE2 in the -O3 release build (checked in the generated code: packed
    // byte-to-word widening, paddw, and pmullw with pmulhuw for the 16-bit
    // weights; at -O2 it mostly does not), the most common one without a
    // multiplication.
    const std::size_t slots = count * kSlots<Kind>;
    if (weight == 1) {
      for (std::size_t i = 0; i < slots; ++i) acc[i] = static_cast<Acc>(acc[i] + bytes[i]);
    } else if (weight <= 0xFFFF) {
      // A 16-bit weight times a byte: SSE2 multiplies 16-bit lanes eight at a
      // time, where a 32-bit product takes pmuludq's two.
      const auto w = static_cast<std::uint16_t>(weight);
      for (std::size_t i = 0; i < slots; ++i)
        acc[i] = static_cast<Acc>(acc[i] + Acc(static_cast<std::uint16_t>(bytes[i]) * w));
    } else {
      for (std::size_t i = 0; i < slots; ++i) acc[i] = static_cast<Acc>(acc[i] + bytes[i] * weight);
    }
  } else if constexpr (Kind == PixelKind::Bgra32) {
    for (std::size_t i = 0; i < count; ++i, bytes += 4, acc += 4) {
      const Acc alphaWeight = static_cast<Acc>(bytes[3] * weight);
      acc[0] = static_cast<Acc>(acc[0] + bytes[0] * alphaWeight);
      acc[1] = static_cast<Acc>(acc[1] + bytes[1] * alphaWeight);
      acc[2] = static_cast<Acc>(acc[2] + bytes[2] * alphaWeight);
      acc[3] = static_cast<Acc>(acc[3] + alphaWeight);
    }
  } else if constexpr (Kind == PixelKind::Rgb555 || Kind == PixelKind::Rgb565) {
    for (std::size_t i = 0; i < count; ++i, bytes += 2, acc += 3) {
      const unsigned v = bytes[0] | unsigned{bytes[1]} << 8;
      unsigned g, r;
      if constexpr (Kind == PixelKind::Rgb555)
        g = kWiden.five[(v >> 5) & 31], r = kWiden.five[(v >> 10) & 31];
      else
        g = kWiden.six[(v >> 5) & 63], r = kWiden.five[(v >> 11) & 31];
      acc[0] = static_cast<Acc>(acc[0] + kWiden.five[v & 31] * weight);
      acc[1] = static_cast<Acc>(acc[1] + g * weight);
      acc[2] = static_cast<Acc>(acc[2] + r * weight);
    }
  } else {
    static_assert(IsPalette(Kind));
    constexpr unsigned kBits = Kind == PixelKind::Palette1   ? 1
                               : Kind == PixelKind::Palette4 ? 4
                                                             : 8;
    const std::array<std::uint32_t, 256>& palette = context.plan.palette;
    std::uint64_t bit = first * kBits % 8;
    for (std::size_t i = 0; i < count; ++i, bit += kBits, acc += 3) {
      const unsigned shift = 8 - kBits - static_cast<unsigned>(bit % 8);
      const std::uint32_t c = palette[(bytes[bit / 8] >> shift) & ((1u << kBits) - 1)];
      acc[0] = static_cast<Acc>(acc[0] + (c & 0xFF) * weight);
      acc[1] = static_cast<Acc>(acc[1] + ((c >> 8) & 0xFF) * weight);
      acc[2] = static_cast<Acc>(acc[2] + ((c >> 16) & 0xFF) * weight);
    }
  }
}

// The source pixels behind one preview pixel along one axis, with their
// weights: measured in units of 1 / (source size x preview size), source
// pixel x covers [x * out, (x + 1) * out) and preview pixel d covers
// [d * in, (d + 1) * in), so the weights of one preview pixel add up to `in`
// and those strictly inside it weigh `out` each.
struct Span {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  std::uint64_t firstWeight = 0;
  std::uint64_t lastWeight = 0;
};

Span SpanOf(std::uint64_t d, std::uint64_t in, std::uint64_t out) {
  const std::uint64_t lo = d * in, hi = (d + 1) * in;
  Span span;
  span.first = lo / out;
  span.last = (hi - 1) / out;
  span.firstWeight = span.first == span.last ? hi - lo : (span.first + 1) * out - lo;
  span.lastWeight = span.first == span.last ? hi - lo : hi - span.last * out;
  return span;
}

// The source rows behind preview row dy: a band of at most `k` rows is
// averaged whole, edges weighted by how much of them it covers; a taller one
// by its central k rows, each weighing 1, which keeps the reads to a
// fraction of the file.
struct Band {
  Span rows;
  std::uint64_t total = 0;  // the row weights' sum
  bool weighted = true;
  std::uint64_t Weight(std::uint64_t y, std::uint64_t outHeight) const {
    if (!weighted) return 1;
    if (y == rows.first) return rows.firstWeight;
    if (y == rows.last) return rows.lastWeight;
    return outHeight;
  }
};

Band BandOf(std::uint64_t dy, std::uint64_t h, std::uint64_t outHeight, std::uint64_t k) {
  Band band;
  band.rows = SpanOf(dy, h, outHeight);
  band.total = h;
  if (k != 0 && h > k * outHeight) {
    band.rows.first = ((2 * dy + 1) * h - k * outHeight) / (2 * outHeight);
    band.rows.last = band.rows.first + k - 1;
    band.total = k;
    band.weighted = false;
  }
  return band;
}

// Rounds sum / divisor to the nearest whole number for quotients up to 255,
// a dozen million times per preview, where a 64-bit division each time
// would cost more than the reading. Two exact shortcuts:
// - below 2^20, multiplying by ceil(2^48 / divisor) and shifting: the excess,
//   at most 256 x divisor / 2^48, stays below the 1 / divisor that separates
//   a quotient from the next whole number;
// - below 2^40, multiplying by the reciprocal raised by 2^-50: the raise
//   outweighs every rounding error of the double arithmetic, so the product
//   never falls short of a whole quotient, and it is too small to carry one
//   past the next whole number, which lies at least 1 / divisor away.
class Divider {
 public:
  explicit Divider(std::uint64_t divisor)
      : divisor_(divisor),
        magic_(divisor < (std::uint64_t{1} << 20)
                   ? ((std::uint64_t{1} << 48) + divisor - 1) / divisor
                   : 0),
        inverse_(divisor < (std::uint64_t{1} << 40) ? (1.0 + 0x1p-50) / static_cast<double>(divisor)
                                                    : 0.0) {}
  QUORRIN_INLINE std::uint64_t Round(std::uint64_t sum) const {
    const std::uint64_t half = sum + divisor_ / 2;
    if (magic_ != 0) return (half * magic_) >> 48;
    // Through the signed type both ways: the quotient is far below 2^63, and
    // the unsigned conversions cost a compare and a branch each.
    if (inverse_ != 0.0)
      return static_cast<std::uint64_t>(static_cast<std::int64_t>(
          static_cast<double>(static_cast<std::int64_t>(half)) * inverse_));
    return half / divisor_;
  }

 private:
  std::uint64_t divisor_;
  std::uint64_t magic_;
  double inverse_;
};

// The premultiplied pixel of channel sums `s` (blue, green, red, alpha or
// unused) whose weights add up to n.
template <bool Alpha>
QUORRIN_INLINE std::uint32_t PixelOf(const std::uint64_t* s, const Divider& total,
                                     const Divider& colour) {
  std::uint64_t r, g, b, alpha = 255;
  if constexpr (Alpha) {
    b = colour.Round(s[0]), g = colour.Round(s[1]), r = colour.Round(s[2]);
    alpha = total.Round(s[3]);
  } else {
    b = total.Round(s[0]), g = total.Round(s[1]), r = total.Round(s[2]);
  }
  return static_cast<std::uint32_t>(alpha << 24 | r << 16 | g << 8 | b);
}

// A run of preview columns whose source pixels are read and accumulated
// together; bounded so that the read and the accumulator stay small however
// wide the picture (only one preview column wider than the bound, in a
// picture over a hundred million pixels wide, makes a larger group).
struct ColumnGroup {
  std::uint32_t firstColumn;
  std::uint32_t endColumn;
  std::uint64_t firstPixel;
  std::uint64_t pixelCount;
  std::uint64_t byteOffset;  // within the row
  std::uint64_t byteCount;
};
constexpr std::uint64_t kMaxGroupPixels = 1u << 16;

struct Geometry {
  std::uint32_t outWidth = 0;
  std::uint32_t outHeight = 0;
  std::uint32_t rowsPerPreviewRow = 0;
  std::uint32_t threads = 1;
};

// Reads `count` bytes at `offset`, as many as the file holds; the rest are
// zero. Returns how many were read.
std::uint64_t ReadAvailable(const File& file, std::uint64_t fileSize, std::uint64_t offset,
                            unsigned char* data, std::uint64_t count) {
  const std::uint64_t got = offset >= fileSize ? 0 : std::min(count, fileSize - offset);
  if (got > 0) file.ReadAt(offset, data, static_cast<std::size_t>(got));
  std::fill(data + got, data + count, 0);
  return got;
}

// The rows, from the file's first, of which a short file holds at least one
// pixel.
std::uint64_t PresentRows(const Plan& plan) {
  const std::uint64_t available =
      plan.fileSize > plan.dataStart ? plan.fileSize - plan.dataStart : 0;
  const std::uint64_t pixelBytes = (plan.bitsPerPixel + 7) / 8;
  if (available < pixelBytes) return 0;
  return std::min(plan.height, (available - pixelBytes) / plan.stride + 1);
}

// Consecutive preview rows [first, end) whose source rows are read together.
struct Piece {
  std::uint32_t first;
  std::uint32_t end;
};

// Runs the reduction of a picture's pieces in the order given, so that the
// threads together read the file front to back. Threads that both read and
// reduce leave the disk idle while they all reduce, and crowd it while they
// all wait; so, with more than one reducing thread, `readers` threads run
// ahead of them in the same order with readAhead(piece, scratch), at most
// `lead` pieces ahead, bringing the pieces into the page cache before they
// are taken. They start at once, so the disk is busy while the caller
// prepares; reading ahead is a hint, its errors left to the reducing threads'
// own reads to report.
template <typename ReadAhead>
class InFileOrder {
 public:
  InFileOrder(const std::vector<Piece>& pieces, std::uint32_t threads, std::uint32_t readers,
              std::size_t lead, const ReadAhead& readAhead)
      : pieces_(pieces),
        threads_(static_cast<std::uint32_t>(
            std::max<std::size_t>(1, std::min<std::size_t>(threads, pieces.size())))),
        lead_(lead),
        readAhead_(readAhead) {
    if (threads_ == 1) readers = 0;
    readers_.reserve(readers);
    try {
      for (std::uint32_t i = 0; i < readers; ++i)
        readers_.emplace_back([this] { ReadAheadLoop(); });
    } catch (...) {
      StopReaders();
      throw;
    }
  }
  InFileOrder(const InFileOrder&) = delete;
  InFileOrder& operator=(const InFileOrder&) = delete;
  ~InFileOrder() { StopReaders(); }

  // Runs work(next) on the reducing threads, where next(piece) hands out the
  // pieces one at a time to whichever thread asks first. Passes on the first
  // exception any of them raised.
  template <typename Work>
  void Run(const Work& work) {
    const auto next = [&](Piece& piece) {
      if (stop_.load(std::memory_order_relaxed)) return false;
      const std::size_t i = taken_.fetch_add(1, std::memory_order_relaxed);
      if (!readers_.empty()) progressed_.notify_all();
      if (i >= pieces_.size()) return false;
      piece = pieces_[i];
      return true;
    };
    std::vector<std::exception_ptr> failures(threads_);
    const auto run = [&](std::uint32_t i) {
      try {
        work(next);
      } catch (...) {
        failures[i] = std::current_exception();
        stop_ = true;
      }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads_ - 1);
    try {
      for (std::uint32_t i = 1; i < threads_; ++i) pool.emplace_back(run, i);
    } catch (...) {
      // No thread to be had: those started stop at their next piece.
      stop_ = true;
      for (std::thread& t : pool) t.join();
      throw;
    }
    run(0);
    for (std::thread& t : pool) t.join();
    StopReaders();
    for (const std::exception_ptr& failure : failures)
      if (failure) std::rethrow_exception(failure);
  }

 private:
  void ReadAheadLoop() {
    std::vector<unsigned char> scratch;
    for (std::size_t j; (j = ahead_.fetch_add(1)) < pieces_.size();) {
      {
        // A lost wake-up costs a millisecond at most.
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_ && j > taken_.load() + lead_)
          progressed_.wait_for(lock, std::chrono::milliseconds(1));
      }
      if (stop_) return;
      if (j < taken_.load()) continue;  // already being reduced
      try {
        readAhead_(pieces_[j], scratch);
      } catch (...) {
      }
    }
  }

  void StopReaders() {
    stop_ = true;
    progressed_.notify_all();
    for (std::thread& t : readers_) t.join();
    readers_.clear();
  }

  const std::vector<Piece>& pieces_;
  const std::uint32_t threads_;
  const std::size_t lead_;
  const ReadAhead& readAhead_;
  std::atomic<std::size_t> taken_{0}, ahead_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable progressed_;
  std::vector<std::thread> readers_;
};

// `Acc` holds the weighted sum of one channel over the rows of a band.
template <PixelKind Kind, typename Acc>
PreviewPicture Reduce(const File& file, const Plan& plan, const Tables& tables,
                      const Geometry& geometry) {
  constexpr std::size_t kC = kSlots<Kind>;
  const std::uint32_t outWidth = geometry.outWidth, outHeight = geometry.outHeight;
  const std::uint64_t w = plan.width, h = plan.height, bits = plan.bitsPerPixel;
  std::vector<Span> columns(outWidth);
  for (std::uint32_t dx = 0; dx < outWidth; ++dx) columns[dx] = SpanOf(dx, w, outWidth);

  const auto byteOf = [bits](std::uint64_t pixel) { return pixel * bits / 8; };
  const auto byteEnd = [bits](std::uint64_t pixel) { return (pixel * bits + 7) / 8; };
  std::vector<ColumnGroup> groups;
  std::uint64_t widestGroup = 0;
  for (std::uint32_t dx = 0; dx < outWidth;) {
    ColumnGroup group{dx, dx + 1, columns[dx].first, 0, byteOf(columns[dx].first), 0};
    while (group.endColumn < outWidth &&
           columns[group.endColumn].last + 1 - group.firstPixel <= kMaxGroupPixels &&
           byteEnd(columns[group.endColumn].last + 1) - group.byteOffset <= kMaxRead)
      ++group.endColumn;
    const std::uint64_t endPixel = columns[group.endColumn - 1].last + 1;
    group.pixelCount = endPixel - group.firstPixel;
    group.byteCount = byteEnd(endPixel) - group.byteOffset;
    widestGroup = std::max(widestGroup, group.pixelCount);
    groups.push_back(group);
    dx = group.endColumn;
  }

  const auto fileRowOffset = [&](std::uint64_t y) {
    const std::uint64_t fileRow = plan.topDown ? y : h - 1 - y;
    return plan.dataStart + fileRow * plan.stride;
  };
  const bool truncated = plan.layout.truncated;
  const std::uint64_t presentRows = PresentRows(plan);
  // Whole pixels of a piece read at `offset` of which `got` bytes exist.
  const auto validPixels = [&](const ColumnGroup& group, std::uint64_t got) -> std::size_t {
    if (got >= group.byteCount) return static_cast<std::size_t>(group.pixelCount);
    const std::uint64_t end = (group.byteOffset + got) * 8 / bits;
    return end > group.firstPixel ? static_cast<std::size_t>(end - group.firstPixel) : 0;
  };

  // Pieces of consecutive preview rows whose source rows make one read of
  // about kPieceBytes, listed in the file's order: bottom-up files from their
  // last preview row.
  const std::uint64_t sample = geometry.rowsPerPreviewRow;
  const std::uint64_t bandRows = std::max<std::uint64_t>(1, h / outHeight);
  const std::uint64_t rowsPerPiece =
      std::max<std::uint64_t>(1, (kPieceBytes / plan.stride) / (bandRows + 1));
  std::vector<Piece> pieces;
  for (std::uint64_t first = 0; first < outHeight; first += rowsPerPiece)
    pieces.push_back(
        {static_cast<std::uint32_t>(first),
         static_cast<std::uint32_t>(std::min<std::uint64_t>(first + rowsPerPiece, outHeight))});
  if (!plan.topDown) std::reverse(pieces.begin(), pieces.end());
  // Rows read whole, several at once, when one group covers the row.
  const bool wholeRows = groups.size() == 1 && !truncated;

  // The whole span of a piece's rows, read in the pieces' own size.
  // The file bytes [from, to) from a piece's first row to the end of its last.
  const auto spanOf = [&](const Piece& piece) {
    const std::uint64_t top = fileRowOffset(BandOf(piece.first, h, outHeight, sample).rows.first);
    const std::uint64_t bottom =
        fileRowOffset(BandOf(piece.end - 1, h, outHeight, sample).rows.last);
    return std::pair{std::min(top, bottom), std::max(top, bottom) + plan.rowBytes};
  };
  const auto readAhead = [&](const Piece& piece, std::vector<unsigned char>& scratch) {
    if (!wholeRows) return;
    const auto [from, to] = spanOf(piece);
    for (std::uint64_t at = from; at < to; at += kPieceBytes) {
      scratch.resize(static_cast<std::size_t>(std::min(kPieceBytes, to - at)));
      file.ReadAt(at, scratch.data(), scratch.size());
    }
  };

  // Where every row is averaged, reducing costs about as much as reading,
  // and two threads reading ahead keep the disk busy. Sampled bands leave
  // most of the work to the disk, and the reducing threads' own reads keep
  // up with it: more readers there only made it slower.
  const bool everyRow = sample == 0 || h <= sample * outHeight;
  // Sampled bands leave rows out between them. Skipped, they make small
  // reads with holes between them, which this disk served at a third of the
  // speed of one stream: so while a band's rows are at least a third of it,
  // the rows between are read too, and the pieces follow on one another.
  const bool readGaps = !everyRow && h <= 3 * sample * outHeight;
  // At most 32 MB in the page cache ahead of the reducing threads: enough for
  // the disk to keep busy while the picture is allocated (a quarter of that
  // left it idle for several milliseconds of a 35 ms read).
  const std::uint64_t pieceBytes = rowsPerPiece * (bandRows + 1) * plan.stride;
  const auto lead = static_cast<std::size_t>(std::max<std::uint64_t>(1, (32u << 20) / pieceBytes));
  InFileOrder<decltype(readAhead)> order(pieces, geometry.threads, everyRow ? 2 : 0, lead,
                                         readAhead);
  // Made while the first pieces come from the disk.
  PreviewPicture picture;
  picture.width = outWidth;
  picture.height = outHeight;
  picture.hasAlpha = plan.alpha || plan.layout.truncated;
  picture.pixels.resize(std::size_t{outWidth} * outHeight);
  order.Run([&](const auto& nextPiece) {
    RowContext context{plan, tables, {}};
    if constexpr (Kind == PixelKind::Converted)
      context.converted.resize(static_cast<std::size_t>(widestGroup));
    const auto slots = static_cast<std::size_t>(widestGroup) * kC;
    // `next` holds the share of the coming band (in file order) of a row the
    // two bands have in common, so that no row is read or added twice.
    std::vector<Acc> acc(slots), next(slots);
    // For byte channels, rows a weighted band holds whole are summed plainly
    // and weighed once per band, while at most 257 of them cannot overflow
    // 16 bits; the vectorised adds cost far less than a product a row.
    constexpr bool kByteChannels = Kind == PixelKind::Bgr24 || Kind == PixelKind::Bgrx32;
    const bool split =
        kByteChannels && (h + outHeight - 1) / outHeight + 1 <= 257 && outHeight <= 0xFFFF;
    std::vector<std::uint16_t> whole(split ? slots : 0), nextWhole(split ? slots : 0);
    std::uint64_t heldRow = ~std::uint64_t{0};
    std::vector<unsigned char> buffer;
    const std::uint64_t rowsPerRead = std::max<std::uint64_t>(1, kMaxRead / plan.stride);

    const auto finish = [&](const ColumnGroup& group, std::uint32_t* out, const Divider& total,
                            const Divider& colour) {
      for (std::uint32_t dx = group.firstColumn; dx < group.endColumn; ++dx) {
        const Span& span = columns[dx];
        const Acc* a = &acc[static_cast<std::size_t>(span.first - group.firstPixel) * kC];
        std::uint64_t s[4] = {};
        for (std::size_t c = 0; c < kC; ++c) s[c] = a[c] * span.firstWeight;
        if (span.last != span.first) {
          std::uint64_t inner[4] = {};
          const std::uint64_t interior = span.last - span.first - 1;
          for (std::uint64_t x = 1; x <= interior; ++x)
            for (std::size_t c = 0; c < kC; ++c) inner[c] += a[x * kC + c];
          const Acc* lastPixel = a + (span.last - span.first) * kC;
          for (std::size_t c = 0; c < kC; ++c)
            s[c] += inner[c] * outWidth + lastPixel[c] * span.lastWeight;
        }
        out[dx] = PixelOf<WithAlpha(Kind)>(s, total, colour);
      }
    };

    // A piece's rows are read in one go where every row is read, and with
    // the gaps up to the next piece where those are read too; other sampled
    // bands are read one at a time.
    std::uint64_t pieceEnd = 0;
    std::uint64_t windowStart = 0, windowEnd = 0;
    const auto fetch = [&](std::uint64_t at, std::uint64_t bytes, bool dense) {
      if (at < windowStart || at + bytes > windowEnd) {
        const std::uint64_t length =
            dense ? std::max(bytes, std::min<std::uint64_t>(kMaxRead, pieceEnd - at)) : bytes;
        buffer.resize(static_cast<std::size_t>(length));
        file.ReadAt(at, buffer.data(), buffer.size());
        windowStart = at, windowEnd = at + length;
      }
      return buffer.data() + (at - windowStart);
    };
    Piece piece{};
    while (nextPiece(piece)) {
      const std::uint32_t firstRow = piece.first, endRow = piece.end;
      pieceEnd = spanOf(piece).second;
      // The next piece in file order starts at the nearer end of the band
      // beyond this piece's last.
      if (readGaps && (plan.topDown ? endRow < outHeight : firstRow > 0)) {
        const Span beyond = BandOf(plan.topDown ? endRow : firstRow - 1, h, outHeight, sample).rows;
        pieceEnd = std::min(fileRowOffset(beyond.first), fileRowOffset(beyond.last));
      }
      for (std::uint32_t i = firstRow; i < endRow; ++i) {
        const std::uint32_t dy = plan.topDown ? i : firstRow + endRow - 1 - i;
        const Band band = BandOf(dy, h, outHeight, geometry.rowsPerPreviewRow);
        const Span& rows = band.rows;
        // Every preview pixel's weights add up to w x the band's total.
        const std::uint64_t n = w * band.total;
        const Divider total(n), colour(n * 255);
        const std::uint64_t count = rows.last - rows.first + 1;
        std::uint32_t* out = &picture.pixels[std::size_t{dy} * outWidth];
        // The j-th row of the band in file order.
        const auto inFileOrder = [&](std::uint64_t j) {
          return plan.topDown ? rows.first + j : rows.last - j;
        };

        if (wholeRows) {
          const ColumnGroup& group = groups.front();
          const auto pixels = static_cast<std::size_t>(group.pixelCount);
          // The band's last row in file order may open the next band too.
          const std::uint64_t lastRow = inFileOrder(count - 1);
          Band following;
          bool shared = false;
          if (i + 1 < endRow && band.weighted) {
            following =
                BandOf(plan.topDown ? dy + 1 : dy - 1, h, outHeight, geometry.rowsPerPreviewRow);
            shared = lastRow >= following.rows.first && lastRow <= following.rows.last;
          }
          for (std::uint64_t j = heldRow == inFileOrder(0) ? 1 : 0; j < count;) {
            const std::uint64_t m = std::min(rowsPerRead, count - j);
            const unsigned char* block =
                fetch(fileRowOffset(inFileOrder(j)), (m - 1) * plan.stride + plan.rowBytes,
                      band.weighted || readGaps);
            for (std::uint64_t r = 0; r < m; ++r, ++j) {
              const std::uint64_t y = inFileOrder(j);
              const unsigned char* bytes = block + r * plan.stride;
              const auto weight = static_cast<Acc>(band.Weight(y, outHeight));
              if constexpr (kByteChannels) {
                if (split && band.weighted) {
                  if (shared && y == lastRow) {
                    // Its shares of this band and the next add up to a whole
                    // row: one product serves both.
                    const auto w = static_cast<std::uint16_t>(weight);
                    for (std::size_t k = 0; k < slots; ++k) {
                      const auto share = static_cast<Acc>(static_cast<std::uint16_t>(bytes[k]) * w);
                      acc[k] = static_cast<Acc>(acc[k] + share);
                      next[k] = static_cast<Acc>(next[k] - share);
                      nextWhole[k] = static_cast<std::uint16_t>(nextWhole[k] + bytes[k]);
                    }
                  } else if (weight == outHeight) {
                    for (std::size_t k = 0; k < slots; ++k)
                      whole[k] = static_cast<std::uint16_t>(whole[k] + bytes[k]);
                  } else {
                    AccumulateRow<Kind>(bytes, group.firstPixel, pixels, pixels, weight, context,
                                        acc.data());
                  }
                  continue;
                }
              }
              AccumulateRow<Kind>(bytes, group.firstPixel, pixels, pixels, weight, context,
                                  acc.data());
              if (shared && y == lastRow)
                AccumulateRow<Kind>(bytes, group.firstPixel, pixels, pixels,
                                    static_cast<Acc>(following.Weight(y, outHeight)), context,
                                    next.data());
            }
          }
          if constexpr (kByteChannels) {
            if (split && band.weighted) {
              for (std::size_t k = 0; k < slots; ++k)
                acc[k] = static_cast<Acc>(acc[k] + whole[k] * static_cast<Acc>(outHeight));
              whole.swap(nextWhole);
              std::fill(nextWhole.begin(), nextWhole.end(), std::uint16_t{0});
            }
          }
          heldRow = shared ? lastRow : ~std::uint64_t{0};
          finish(group, out, total, colour);
          acc.swap(next);
          std::fill(next.begin(), next.end(), Acc{0});
          continue;
        }

        // Of a short file, only the rows it holds are read; the rest add nothing.
        std::uint64_t readable = count;
        if (truncated) {
          const std::uint64_t firstFileRow = plan.topDown ? rows.first : h - 1 - rows.last;
          readable = presentRows > firstFileRow ? std::min(count, presentRows - firstFileRow) : 0;
        }
        for (const ColumnGroup& group : groups) {
          // Wholly past the end of a short file: missing, as the picture starts.
          if (readable == 0 || fileRowOffset(inFileOrder(0)) + group.byteOffset >= plan.fileSize)
            continue;
          const auto pixels = static_cast<std::size_t>(group.pixelCount);
          std::fill(acc.begin(), acc.begin() + static_cast<std::ptrdiff_t>(pixels * kC), Acc{0});
          buffer.resize(static_cast<std::size_t>(group.byteCount));
          for (std::uint64_t j = 0; j < readable; ++j) {
            const std::uint64_t y = inFileOrder(j);
            const std::uint64_t at = fileRowOffset(y) + group.byteOffset;
            std::size_t valid = pixels;
            if (truncated)
              valid = validPixels(
                  group, ReadAvailable(file, plan.fileSize, at, buffer.data(), buffer.size()));
            else
              file.ReadAt(at, buffer.data(), buffer.size());
            AccumulateRow<Kind>(buffer.data(), group.firstPixel, pixels, valid,
                                static_cast<Acc>(band.Weight(y, outHeight)), context, acc.data());
          }
          finish(group, out, total, colour);
        }
      }
    }
  });
  return picture;
}

template <typename Acc>
PreviewPicture ReduceAs(const File& file, const Plan& plan, const Tables& t, const Geometry& g) {
  switch (plan.kind) {
    case PixelKind::Palette1: return Reduce<PixelKind::Palette1, Acc>(file, plan, t, g);
    case PixelKind::Palette4: return Reduce<PixelKind::Palette4, Acc>(file, plan, t, g);
    case PixelKind::Palette8: return Reduce<PixelKind::Palette8, Acc>(file, plan, t, g);
    case PixelKind::Rgb555: return Reduce<PixelKind::Rgb555, Acc>(file, plan, t, g);
    case PixelKind::Rgb565: return Reduce<PixelKind::Rgb565, Acc>(file, plan, t, g);
    case PixelKind::Bgr24: return Reduce<PixelKind::Bgr24, Acc>(file, plan, t, g);
    case PixelKind::Bgrx32: return Reduce<PixelKind::Bgrx32, Acc>(file, plan, t, g);
    case PixelKind::Bgra32: return Reduce<PixelKind::Bgra32, Acc>(file, plan, t, g);
    case PixelKind::Converted: break;
  }
  return Reduce<PixelKind::Converted, Acc>(file, plan, t, g);
}

// The preview's size: the picture's, or reduced to maxSide on its longer
// side, keeping the proportions.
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

Geometry GeometryOf(const Plan& plan, const PreviewOptions& options) {
  Geometry g;
  FitInto(plan.width, plan.height, options.maxSide, g.outWidth, g.outHeight);
  g.rowsPerPreviewRow = options.rowsPerPreviewRow;
  // Threads pay off only for a few megabytes of pixels: each costs tens of
  // microseconds to start, and each holds an accumulator and a read buffer.
  constexpr std::uint32_t kMostThreads = 8;
  std::uint32_t threads = options.threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const std::uint64_t k = g.rowsPerPreviewRow;
  const std::uint64_t sampledRows =
      k != 0 && plan.height > k * g.outHeight ? k * g.outHeight : plan.height;
  const std::uint64_t work = sampledRows * std::max<std::uint64_t>(plan.rowBytes, plan.width / 8);
  const std::uint64_t byWork = work / (std::uint64_t{2} << 20);
  g.threads = static_cast<std::uint32_t>(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>({threads, kMostThreads, byWork})));
  return g;
}

// ---------------------------------------------------------------------------
// Run-length data: decoded once, in file order, each source row reduced to
// the preview's width as it is decoded and added to the one or two preview
// rows it belongs to. Pixels the codes skip are kMissing, and add nothing.

// The stream's bytes, read ahead in blocks of the file's order.
class ByteStream {
 public:
  ByteStream(const File& file, std::uint64_t start, std::uint64_t end)
      : file_(file), next_(start), end_(end), buffer_(64 * 1024) {}
  // The next byte, or false at the end of the data.
  bool Next(unsigned& value) {
    if (at_ == filled_) {
      if (next_ >= end_) return false;
      filled_ = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), end_ - next_));
      file_.ReadAt(next_, buffer_.data(), filled_);
      next_ += filled_;
      at_ = 0;
    }
    value = buffer_[at_++];
    return true;
  }

 private:
  const File& file_;
  std::uint64_t next_;
  std::uint64_t end_;
  std::vector<unsigned char> buffer_;
  std::size_t filled_ = 0;
  std::size_t at_ = 0;
};

class RunLengthReducer {
 public:
  RunLengthReducer(const Plan& plan, const Geometry& geometry)
      : plan_(plan),
        outWidth_(geometry.outWidth),
        outHeight_(geometry.outHeight),
        k_(geometry.rowsPerPreviewRow),
        row_(std::size_t{geometry.outWidth} * 4) {
    // Averaging every row of a tall band could overflow the sums for the
    // sizes a few bytes of codes can claim; such pictures average k rows.
    if (k_ == 0 && plan.width * plan.height > (std::uint64_t{1} << 36)) k_ = 4;
    picture_.width = outWidth_;
    picture_.height = outHeight_;
    picture_.hasAlpha = true;
    picture_.pixels.assign(std::size_t{outWidth_} * outHeight_, kMissing);
  }

  // Starts source row y (0 at the top), or says it is not needed.
  void StartRow(std::uint64_t y) {
    y_ = y;
    targets_ = 0;
    const std::uint64_t h = plan_.height;
    const std::uint64_t dy = y * outHeight_ / h;
    for (std::uint64_t d = dy > 0 ? dy - 1 : 0; d <= dy + 1 && d < outHeight_; ++d) {
      const Band band = BandOf(d, h, outHeight_, k_);
      if (y >= band.rows.first && y <= band.rows.last)
        target_[targets_++] = {d, band.Weight(y, outHeight_)};
    }
    dirtyFirst_ = outWidth_, dirtyEnd_ = 0;
    Seek(0);
  }
  bool Needed() const { return targets_ > 0; }
  std::uint64_t RowsPerBand() const { return k_; }

  // Moves to column x of the current row.
  void Seek(std::uint64_t x) {
    x_ = x;
    if (x_ >= plan_.width) return;
    d_ = x_ * outWidth_ / plan_.width;
    boundary_ = (d_ + 1) * plan_.width;
  }
  std::uint64_t Column() const { return x_; }

  // `count` pixels of one colour from the current column on, cut at the
  // row's end.
  void Add(std::uint64_t count, std::uint32_t colour) {
    if (x_ >= plan_.width) return;
    count = std::min(count, plan_.width - x_);
    if (targets_ == 0 || colour == kMissing) return Seek(x_ + count);
    const std::uint64_t a = colour >> 24;
    const std::uint64_t c[4] = {(colour & 0xFF) * a, (colour >> 8 & 0xFF) * a,
                                (colour >> 16 & 0xFF) * a, a};
    std::uint64_t lo = x_ * outWidth_;
    const std::uint64_t hi = (x_ + count) * outWidth_;
    dirtyFirst_ = std::min<std::uint64_t>(dirtyFirst_, d_);
    while (lo < hi) {
      const std::uint64_t stop = std::min(hi, boundary_);
      std::uint64_t* slot = &row_[static_cast<std::size_t>(d_) * 4];
      const std::uint64_t weight = stop - lo;
      for (int i = 0; i < 4; ++i) slot[i] += c[i] * weight;
      dirtyEnd_ = std::max<std::uint64_t>(dirtyEnd_, d_ + 1);
      lo = stop;
      if (lo == boundary_) ++d_, boundary_ += plan_.width;
    }
    x_ += count;
  }

  // Adds the finished row to its preview rows.
  void EndRow() {
    if (dirtyEnd_ <= dirtyFirst_) return;
    for (std::uint32_t t = 0; t < targets_; ++t) {
      std::vector<std::uint64_t>& band = BandSums(target_[t].dy);
      const std::uint64_t weight = target_[t].weight;
      for (std::size_t i = static_cast<std::size_t>(dirtyFirst_) * 4; i < dirtyEnd_ * 4; ++i)
        band[i] += row_[i] * weight;
    }
    std::fill(row_.begin() + static_cast<std::ptrdiff_t>(dirtyFirst_ * 4),
              row_.begin() + static_cast<std::ptrdiff_t>(dirtyEnd_ * 4), 0);
    dirtyFirst_ = outWidth_, dirtyEnd_ = 0;
  }

  PreviewPicture Finish() {
    for (Open& open : open_)
      if (open.used) Flush(open);
    return std::move(picture_);
  }

 private:
  struct Target {
    std::uint64_t dy;
    std::uint64_t weight;
  };
  struct Open {
    bool used = false;
    std::uint64_t dy = 0;
    std::vector<std::uint64_t> sums;
  };

  // The sums of preview row dy. Rows arrive in order, so a preview row that
  // is not among the current row's is finished and written out.
  std::vector<std::uint64_t>& BandSums(std::uint64_t dy) {
    for (Open& open : open_)
      if (open.used && open.dy == dy) return open.sums;
    for (Open& open : open_) {
      if (open.used && open.dy != target_[0].dy && (targets_ < 2 || open.dy != target_[1].dy))
        Flush(open);
    }
    for (Open& open : open_) {
      if (!open.used) {
        open.used = true;
        open.dy = dy;
        open.sums.assign(std::size_t{outWidth_} * 4, 0);
        return open.sums;
      }
    }
    return open_[0].sums;  // unreachable: at most two rows are open
  }

  void Flush(Open& open) {
    const Band band = BandOf(open.dy, plan_.height, outHeight_, k_);
    const std::uint64_t n = plan_.width * band.total;
    const Divider total(n), colour(n * 255);
    std::uint32_t* out = &picture_.pixels[static_cast<std::size_t>(open.dy) * outWidth_];
    for (std::uint32_t dx = 0; dx < outWidth_; ++dx)
      out[dx] = PixelOf<true>(&open.sums[std::size_t{dx} * 4], total, colour);
    open.used = false;
  }

  const Plan& plan_;
  std::uint32_t outWidth_, outHeight_;
  std::uint64_t k_;
  PreviewPicture picture_;
  std::vector<std::uint64_t> row_;
  std::array<Open, 2> open_;
  std::array<Target, 2> target_{};
  std::uint32_t targets_ = 0;
  std::uint64_t y_ = 0, x_ = 0, d_ = 0, boundary_ = 0;
  std::uint64_t dirtyFirst_ = 0, dirtyEnd_ = 0;
};

// Decodes RLE8, RLE4 and OS/2's 24-bit RLE. Runs past a row's end are cut
// there; codes past the picture's last row, and a stream that stops early,
// leave the rest missing.
PreviewPicture ReduceRunLength(const File& file, const Plan& plan, const Geometry& geometry) {
  RunLengthReducer reducer(plan, geometry);
  ByteStream in(file, plan.dataStart, plan.fileSize);
  const std::uint64_t h = plan.height;
  const auto rowOf = [&](std::uint64_t fileRow) {
    return plan.topDown ? fileRow : h - 1 - fileRow;
  };
  const Coding coding = plan.coding;
  const auto paletteColour = [&](unsigned index) { return plan.palette[index & 0xFF]; };
  const auto readRgb = [&](std::uint32_t& colour) {
    unsigned b, g, r;
    if (!in.Next(b) || !in.Next(g) || !in.Next(r)) return false;
    colour = 0xFF000000u | r << 16 | g << 8 | b;
    return true;
  };

  std::uint64_t fileRow = 0;
  reducer.StartRow(rowOf(0));
  unsigned first, second;
  while (fileRow < h && in.Next(first) && in.Next(second)) {
    if (first != 0) {
      // A run of `first` pixels.
      if (coding == Coding::Rle8) {
        reducer.Add(first, paletteColour(second));
      } else if (coding == Coding::Rle4) {
        const std::uint32_t high = paletteColour(second >> 4), low = paletteColour(second & 15);
        if (high == low) {
          reducer.Add(first, high);
        } else {
          for (unsigned i = 0; i < first; ++i) reducer.Add(1, i % 2 ? low : high);
        }
      } else {
        unsigned g, r;
        if (!in.Next(g) || !in.Next(r)) break;
        reducer.Add(first, 0xFF000000u | r << 16 | g << 8 | second);
      }
      continue;
    }
    if (second == 0 || second == 1) {
      // End of line, end of picture.
      reducer.EndRow();
      if (second == 1) break;
      if (++fileRow < h) reducer.StartRow(rowOf(fileRow));
    } else if (second == 2) {
      // Delta: right and further rows on; the pixels passed over stay missing.
      unsigned right, down;
      if (!in.Next(right) || !in.Next(down)) break;
      const std::uint64_t column = reducer.Column() + right;
      if (down > 0) {
        reducer.EndRow();
        fileRow += down;
        if (fileRow >= h) break;
        reducer.StartRow(rowOf(fileRow));
      }
      reducer.Seek(column);
    } else {
      // `second` literal pixels, padded to an even number of bytes.
      const unsigned count = second;
      std::uint64_t bytes = 0;
      bool whole = true;
      if (coding == Coding::Rle8) {
        for (unsigned i = 0; i < count && whole; ++i) {
          unsigned index;
          whole = in.Next(index);
          if (whole) reducer.Add(1, paletteColour(index));
        }
        bytes = count;
      } else if (coding == Coding::Rle4) {
        unsigned pair = 0;
        for (unsigned i = 0; i < count && whole; ++i) {
          if (i % 2 == 0) whole = in.Next(pair);
          if (whole) reducer.Add(1, paletteColour(i % 2 ? pair & 15 : pair >> 4));
        }
        bytes = (count + 1) / 2;
      } else {
        for (unsigned i = 0; i < count && whole; ++i) {
          std::uint32_t colour;
          whole = readRgb(colour);
          if (whole) reducer.Add(1, colour);
        }
        bytes = std::uint64_t{count} * 3;
      }
      unsigned pad;
      if (!whole || (bytes % 2 == 1 && !in.Next(pad))) break;
    }
  }
  reducer.EndRow();
  return reducer.Finish();
}

// Pictures so wide that one preview column stands for more source pixels
// than an accumulator may hold: each sampled row is read in pieces, its
// pixels reduced to the preview's width as they come, as run-length data is.
PreviewPicture ReduceWide(const File& file, const Plan& plan, const Geometry& geometry) {
  const Tables tables = MakeTables(plan, true);
  RunLengthReducer reducer(plan, geometry);
  const std::uint64_t w = plan.width, h = plan.height, bits = plan.bitsPerPixel;
  const std::uint64_t present = plan.layout.truncated ? PresentRows(plan) : h;
  const std::uint64_t piece = std::max<std::uint64_t>(1, kMaxRead * 8 / bits);
  std::vector<unsigned char> buffer;
  std::vector<std::uint32_t> colours;
  std::uint64_t previous = ~std::uint64_t{0};
  for (std::uint32_t i = 0; i < geometry.outHeight; ++i) {
    const std::uint32_t dy = plan.topDown ? i : geometry.outHeight - 1 - i;
    const Band band = BandOf(dy, h, geometry.outHeight, reducer.RowsPerBand());
    const std::uint64_t count = band.rows.last - band.rows.first + 1;
    for (std::uint64_t j = 0; j < count; ++j) {
      const std::uint64_t y = plan.topDown ? band.rows.first + j : band.rows.last - j;
      const std::uint64_t fileRow = plan.topDown ? y : h - 1 - y;
      // A row two bands share comes once, and adds to both.
      if (y == previous || fileRow >= present) continue;
      previous = y;
      reducer.StartRow(y);
      const std::uint64_t rowStart = plan.dataStart + fileRow * plan.stride;
      for (std::uint64_t x = 0; x < w; x += piece) {
        const std::uint64_t n = std::min(piece, w - x);
        const std::uint64_t from = x * bits / 8, to = ((x + n) * bits + 7) / 8;
        buffer.resize(static_cast<std::size_t>(to - from));
        colours.resize(static_cast<std::size_t>(n));
        const std::uint64_t got =
            ReadAvailable(file, plan.fileSize, rowStart + from, buffer.data(), to - from);
        const std::uint64_t end = (from + got) * 8 / bits;
        const auto valid = static_cast<std::size_t>(end > x ? std::min(end - x, n) : 0);
        // Past the end of a short file nothing more is added.
        if (valid == 0) break;
        colours.resize(valid);
        ConvertPixels(plan, tables, buffer.data(), x, valid, valid, colours.data());
        for (std::size_t k = 0; k < colours.size();) {
          std::size_t run = 1;
          while (k + run < colours.size() && colours[k + run] == colours[k]) ++run;
          reducer.Add(run, colours[k]);
          k += run;
        }
      }
      reducer.EndRow();
    }
  }
  PreviewPicture picture = reducer.Finish();
  picture.hasAlpha = plan.alpha || plan.layout.truncated;
  return picture;
}

// A picture no larger than the preview: every pixel as it is, whole rows
// read several at a time in file order.
PreviewPicture CopyPlain(const File& file, const Plan& plan) {
  const Tables tables = MakeTables(plan, true);
  const auto w = static_cast<std::uint32_t>(plan.width),
             h = static_cast<std::uint32_t>(plan.height);
  PreviewPicture picture;
  picture.width = w;
  picture.height = h;
  picture.hasAlpha = plan.alpha || plan.layout.truncated;
  picture.pixels.resize(std::size_t{w} * h);
  // Read in pieces, so that converting one overlaps the kernel's reading
  // of the next.
  const std::uint64_t rowsPerRead = std::max<std::uint64_t>(1, kPieceBytes / plan.stride);
  std::vector<unsigned char> buffer;
  for (std::uint64_t fileRow = 0; fileRow < h;) {
    const std::uint64_t m = std::min<std::uint64_t>(rowsPerRead, h - fileRow);
    const std::uint64_t at = plan.dataStart + fileRow * plan.stride;
    buffer.resize(static_cast<std::size_t>((m - 1) * plan.stride + plan.rowBytes));
    const std::uint64_t got = ReadAvailable(file, plan.fileSize, at, buffer.data(), buffer.size());
    for (std::uint64_t r = 0; r < m; ++r, ++fileRow) {
      const std::uint64_t start = r * plan.stride;
      const std::uint64_t present = got > start ? (got - start) * 8 / plan.bitsPerPixel : 0;
      if (present == 0) return picture;  // the rest of a short file is missing
      const std::uint64_t y = plan.topDown ? fileRow : h - 1 - fileRow;
      std::uint32_t* out = &picture.pixels[static_cast<std::size_t>(y) * w];
      ConvertPixels(plan, tables, buffer.data() + start, 0, w,
                    static_cast<std::size_t>(std::min<std::uint64_t>(present, w)), out);
      if (picture.hasAlpha) {
        for (std::uint32_t x = 0; x < w; ++x) {
          const std::uint32_t px = out[x], a = px >> 24;
          const auto premultiply = [&](unsigned shift) {
            return ((px >> shift & 0xFF) * a + 127) / 255 << shift;
          };
          out[x] = a << 24 | premultiply(16) | premultiply(8) | premultiply(0);
        }
      }
    }
  }
  return picture;
}

PreviewPicture ReducePlain(const File& file, const Plan& plan, const Geometry& geometry) {
  if (geometry.outWidth == plan.width && geometry.outHeight == plan.height)
    return CopyPlain(file, plan);
  if (plan.width / geometry.outWidth >= kMaxGroupPixels) return ReduceWide(file, plan, geometry);
  const Tables tables = MakeTables(plan);
  // The weights of a band add up to k when only k of its rows are averaged,
  // otherwise to the picture's height. Narrow sums are faster; each is used
  // while 255 (255 x 255 with alpha) times that cannot overflow it.
  const std::uint64_t k = geometry.rowsPerPreviewRow;
  const std::uint64_t bandWeight = k != 0 && plan.height > k * geometry.outHeight ? k : plan.height;
  const std::uint64_t largest = bandWeight * 255 * (WithAlpha(plan.kind) ? 255 : 1);
  if (largest <= 0xFFFF) return ReduceAs<std::uint16_t>(file, plan, tables, geometry);
  if (largest <= 0xFFFFFFFFu) return ReduceAs<std::uint32_t>(file, plan, tables, geometry);
  return ReduceAs<std::uint64_t>(file, plan, tables, geometry);
}

// ---------------------------------------------------------------------------
// Embedded streams: their own size, read from their headers, decides what
// the toolkit's reader may allocate.

bool StreamSize(const File& file, const Plan& plan, std::uint32_t& width, std::uint32_t& height,
                std::uint32_t& bytesPerPixel) {
  const std::uint64_t start = plan.dataStart, end = plan.dataStart + plan.dataLength;
  bytesPerPixel = 4;
  if (plan.coding == Coding::Png) {
    std::array<unsigned char, 26> ihdr{};
    if (plan.dataLength < ihdr.size()) return false;
    file.ReadAt(start, ihdr.data(), ihdr.size());
    if (!StartsPng(ihdr.data(), 8) || std::memcmp(&ihdr[12], "IHDR", 4) != 0) return false;
    width = B32(&ihdr[16]);
    height = B32(&ihdr[20]);
    if (ihdr[24] == 16) bytesPerPixel = 8;
    return width != 0 && height != 0;
  }
  // JPEG: markers and their segments up to the first frame header.
  std::uint64_t at = start + 2;
  for (int segments = 0; segments < 10000 && at + 4 <= end; ++segments) {
    std::array<unsigned char, 9> marker{};
    file.ReadAt(at, marker.data(), static_cast<std::size_t>(std::min<std::uint64_t>(9, end - at)));
    if (marker[0] != 0xFF) return false;
    const unsigned type = marker[1];
    if (type == 0xFF) {
      ++at;  // fill byte
      continue;
    }
    if (type == 0x01 || (type >= 0xD0 && type <= 0xD8)) {
      at += 2;
      continue;
    }
    const bool frame = type >= 0xC0 && type <= 0xCF && type != 0xC4 && type != 0xC8 && type != 0xCC;
    if (frame) {
      if (at + 9 > end) return false;
      height = marker[5] << 8 | marker[6];
      width = marker[7] << 8 | marker[8];
      return width != 0 && height != 0;
    }
    at += 2 + (std::uint64_t{marker[2]} << 8 | marker[3]);
  }
  return false;
}

EmbeddedStream EmbeddedOf(const File& file, const Plan& plan, const PreviewOptions& options) {
  EmbeddedStream stream;
  stream.format =
      plan.coding == Coding::Png ? EmbeddedStream::Format::Png : EmbeddedStream::Format::Jpeg;
  const char* name = plan.coding == Coding::Png ? "PNG" : "JPEG";
  stream.offset = plan.dataStart;
  stream.length = plan.dataLength;
  std::uint32_t bytesPerPixel = 4;
  if (!StreamSize(file, plan, stream.width, stream.height, bytesPerPixel))
    Refuse(std::string("its ") + name + " picture is damaged or incomplete");
  FitInto(stream.width, stream.height, options.maxSide, stream.outWidth, stream.outHeight);
  stream.maxBytes = kEmbeddedBudget;
  // What the reader needs: the whole picture for PNG; for JPEG the picture
  // at the smallest of 1/1, 1/2, 1/4 and 1/8 that still covers the preview.
  std::uint64_t w = stream.width, h = stream.height;
  if (plan.coding == Coding::Jpeg) {
    const std::uint64_t ratio = std::min(w / stream.outWidth, h / stream.outHeight);
    const std::uint64_t scale = ratio >= 8 ? 8 : ratio >= 4 ? 4 : ratio >= 2 ? 2 : 1;
    w = (w + scale - 1) / scale, h = (h + scale - 1) / scale;
  }
  if (w * h * bytesPerPixel > stream.maxBytes)
    Refuse(std::string("its ") + name + " picture of " + Dimensions(stream.width, stream.height) +
           " pixels needs more than the " + std::to_string(kEmbeddedBudget >> 20) +
           " MB a preview may take");
  return stream;
}

// Whether any row the preview samples holds a pixel of a short file.
bool ShowsAnything(const Plan& plan, const Geometry& geometry) {
  const std::uint64_t present = PresentRows(plan);
  // The preview row nearest the file's start samples its file-first rows.
  const Band band = BandOf(plan.topDown ? 0 : geometry.outHeight - 1, plan.height,
                           geometry.outHeight, geometry.rowsPerPreviewRow);
  const std::uint64_t nearest = plan.topDown ? band.rows.first : plan.height - 1 - band.rows.last;
  return nearest < present;
}

}  // namespace

BitmapLayout ReadLayout(const File& file) {
  return MakePlan(file).layout;
}

Preview MakePreview(const File& file, const PreviewOptions& options) {
  const Plan plan = MakePlan(file);
  if (!plan.refusal.empty()) Refuse(plan.refusal);
  Preview preview;
  if (plan.coding == Coding::Png || plan.coding == Coding::Jpeg) {
    preview.embedded = EmbeddedOf(file, plan, options);
    return preview;
  }
  const Geometry geometry = GeometryOf(plan, options);
  if (plan.coding == Coding::Plain) {
    if (plan.layout.truncated && !ShowsAnything(plan, geometry))
      Refuse("the file ends before the pixels its header declares (" +
             Dimensions(plan.width, plan.height) + ")");
    preview.picture = ReducePlain(file, plan, geometry);
  } else {
    preview.picture = ReduceRunLength(file, plan, geometry);
  }
  FlattenOverCheckerboard(*preview.picture);
  return preview;
}

void FlattenOverCheckerboard(PreviewPicture& picture) {
  if (!picture.hasAlpha) return;
  constexpr std::uint32_t kLight = 0xFF, kDark = 0xCC;
  constexpr std::uint32_t kSquare = 8;
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    std::uint32_t* row = &picture.pixels[std::size_t{y} * picture.width];
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      const std::uint32_t px = row[x];
      const std::uint32_t a = px >> 24;
      const std::uint32_t ground = ((x / kSquare + y / kSquare) % 2 ? kDark : kLight);
      const std::uint32_t add = (ground * (255 - a) + 127) / 255;
      const auto channel = [&](unsigned shift) {
        return std::min<std::uint32_t>(255, (px >> shift & 0xFF) + add) << shift;
      };
      row[x] = 0xFF000000u | channel(16) | channel(8) | channel(0);
    }
  }
  picture.hasAlpha = false;
}

std::optional<PreviewPicture> DecodePreview(const File& file, const PreviewOptions& options) {
  const Plan plan = MakePlan(file);
  if (!plan.refusal.empty() || !plan.legacy || plan.coding != Coding::Plain) return std::nullopt;
  return ReducePlain(file, plan, GeometryOf(plan, options));
}

}  // namespace quorrin
