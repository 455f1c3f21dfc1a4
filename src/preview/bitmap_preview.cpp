#include "preview/bitmap_preview.h"

#include <algorithm>
#include <array>
#include <limits>

namespace quorrin {

namespace {

constexpr std::uint64_t kFileHeaderSize = 14;
constexpr std::uint64_t kLargestInfoHeader = 124;
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;
// One positioned read is at most this long, so a very wide row costs no more
// memory than a narrow one.
constexpr std::uint64_t kMaxRead = 1u << 20;

std::uint32_t U16(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
}
std::uint32_t U32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
std::int64_t I32(const unsigned char* p) {
  return static_cast<std::int32_t>(U32(p));
}

enum class PixelKind { Palette1, Palette4, Palette8, Rgb555, Rgb565, Bgr24, Bgrx32, Bgra32 };

// Everything the decoder needs, checked against the file's real size.
struct Plan {
  BitmapLayout layout;
  bool handled = false;
  PixelKind kind = PixelKind::Bgr24;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool topDown = false;
  std::uint64_t bitsPerPixel = 0;
  std::uint64_t stride = 0;    // bytes from one row to the next
  std::uint64_t rowBytes = 0;  // bytes that hold pixels in a row
  std::uint64_t dataStart = 0;
  std::array<std::uint32_t, 256> palette{};  // 0xFFRRGGBB, black past the table
};

bool IsWindowsInfoHeader(std::uint32_t size) {
  return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

Plan MakePlan(const File& file) {
  Plan plan;
  const std::uint64_t fileSize = file.Size();
  std::array<unsigned char, kFileHeaderSize + kLargestInfoHeader> head{};
  const std::uint64_t headBytes = std::min<std::uint64_t>(fileSize, head.size());
  if (headBytes < kFileHeaderSize + 4) return plan;
  file.ReadAt(0, head.data(), static_cast<std::size_t>(headBytes));
  if (head[0] != 'B' || head[1] != 'M') return plan;

  BitmapLayout& layout = plan.layout;
  layout.infoHeaderSize = U32(&head[14]);
  if (layout.infoHeaderSize == 12) {
    // The OS/2 core header: 16-bit sizes, never compressed.
    if (headBytes < kFileHeaderSize + 12) return plan;
    layout.width = static_cast<std::int16_t>(U16(&head[18]));
    layout.height = static_cast<std::int16_t>(U16(&head[20]));
    layout.bitCount = U16(&head[24]);
    layout.valid = true;
    return plan;
  }
  if (layout.infoHeaderSize < 40 || headBytes < kFileHeaderSize + 40) return plan;
  layout.width = I32(&head[18]);
  layout.height = I32(&head[22]);
  layout.bitCount = U16(&head[28]);
  layout.compression = U32(&head[30]);
  layout.valid = true;

  const std::uint32_t headerSize = layout.infoHeaderSize;
  const std::uint32_t planes = U16(&head[26]);
  const std::uint32_t bits = layout.bitCount;
  const std::uint32_t compression = layout.compression;
  if (!IsWindowsInfoHeader(headerSize) || headBytes < kFileHeaderSize + headerSize) return plan;
  if (planes != 1 || layout.width <= 0 || layout.height == 0 ||
      layout.height == std::numeric_limits<std::int32_t>::min())
    return plan;

  // The bit fields follow a 40-byte header and sit inside the larger ones, at
  // the same offset either way.
  std::uint64_t paletteStart = kFileHeaderSize + headerSize;
  if (compression == kBiRgb) {
    switch (bits) {
      case 1: plan.kind = PixelKind::Palette1; break;
      case 4: plan.kind = PixelKind::Palette4; break;
      case 8: plan.kind = PixelKind::Palette8; break;
      case 16: plan.kind = PixelKind::Rgb555; break;
      case 24: plan.kind = PixelKind::Bgr24; break;
      case 32: plan.kind = PixelKind::Bgrx32; break;
      default: return plan;
    }
    if (headerSize >= 108 && bits >= 16) {
      // Writers put masks in these headers even without bit fields, and
      // image readers honour an alpha mask there; anything but the standard
      // layout is left to them.
      const std::uint32_t red = U32(&head[54]), green = U32(&head[58]), blue = U32(&head[62]),
                          alpha = U32(&head[66]);
      const bool noMasks = red == 0 && green == 0 && blue == 0 && alpha == 0;
      const bool standard = red == 0xFF0000 && green == 0xFF00 && blue == 0xFF;
      if (bits == 32 && standard && alpha == 0xFF000000u)
        plan.kind = PixelKind::Bgra32;
      else if (!noMasks && !(bits == 32 && standard && alpha == 0))
        return plan;
    }
  } else if (compression == kBiBitfields && (bits == 16 || bits == 32)) {
    if (headerSize == 40) {
      paletteStart += 12;
      if (fileSize < paletteStart) return plan;
      file.ReadAt(54, &head[54], 12);
    }
    const std::uint32_t red = U32(&head[54]);
    const std::uint32_t green = U32(&head[58]);
    const std::uint32_t blue = U32(&head[62]);
    const std::uint32_t alpha = headerSize >= 56 ? U32(&head[66]) : 0;
    if (bits == 16 && alpha == 0 && red == 0x7C00 && green == 0x03E0 && blue == 0x001F)
      plan.kind = PixelKind::Rgb555;
    else if (bits == 16 && alpha == 0 && red == 0xF800 && green == 0x07E0 && blue == 0x001F)
      plan.kind = PixelKind::Rgb565;
    else if (bits == 32 && red == 0xFF0000 && green == 0xFF00 && blue == 0xFF && alpha == 0)
      plan.kind = PixelKind::Bgrx32;
    else if (bits == 32 && red == 0xFF0000 && green == 0xFF00 && blue == 0xFF &&
             alpha == 0xFF000000u)
      plan.kind = PixelKind::Bgra32;
    else
      return plan;
  } else {
    return plan;
  }

  std::uint64_t paletteEnd = paletteStart;
  if (bits <= 8) {
    const std::uint32_t used = U32(&head[46]);
    const std::uint32_t colours = used != 0 ? used : 1u << bits;
    if (colours > 256) return plan;
    paletteEnd += std::uint64_t{colours} * 4;
    if (paletteEnd > fileSize) return plan;
    std::array<unsigned char, 256 * 4> table{};
    file.ReadAt(paletteStart, table.data(), colours * 4);
    plan.palette.fill(0xFF000000u);
    for (std::uint32_t i = 0; i < colours; ++i)
      plan.palette[i] = 0xFF000000u | std::uint32_t{table[i * 4 + 2]} << 16 |
                        std::uint32_t{table[i * 4 + 1]} << 8 | table[i * 4];
  }

  plan.width = static_cast<std::uint64_t>(layout.width);
  plan.topDown = layout.height < 0;
  plan.height = static_cast<std::uint64_t>(plan.topDown ? -layout.height : layout.height);
  plan.bitsPerPixel = bits;
  // Below 2^31 pixels times 32 bits nothing here can overflow 64 bits.
  plan.stride = (plan.width * bits + 31) / 32 * 4;
  plan.rowBytes = (plan.width * bits + 7) / 8;
  // An offset that points into the headers is ignored, as image readers do.
  plan.dataStart = std::max<std::uint64_t>(U32(&head[10]), paletteEnd);

  // The last row may lack its padding; every other row must be whole. Checked
  // by division, since rows times stride can exceed 64 bits.
  const std::uint64_t available = fileSize > plan.dataStart ? fileSize - plan.dataStart : 0;
  const std::uint64_t fullRows = plan.height - 1;
  if (available < plan.rowBytes ||
      (fullRows > 0 && (available - plan.rowBytes) / fullRows < plan.stride)) {
    layout.truncated = true;
    return plan;
  }
  plan.handled = true;
  return plan;
}

constexpr bool IsPalette(PixelKind kind) {
  return kind == PixelKind::Palette1 || kind == PixelKind::Palette4 || kind == PixelKind::Palette8;
}

// Accumulator slots per source pixel, blue first: 32-bit pixels keep their
// own four bytes (the fourth is ignored unless it is alpha), the others are
// widened to blue, green and red.
template <PixelKind Kind>
constexpr std::size_t kSlots = Kind == PixelKind::Bgrx32 || Kind == PixelKind::Bgra32 ? 4 : 3;

// Adds `count` pixels of one row, held in `bytes` from pixel `first` on, to
// the per-pixel accumulator `acc`, each weighted by `weight`; alpha pixels
// add premultiplied colour.
template <PixelKind Kind, typename Acc>
void AccumulateRow(const unsigned char* bytes, std::uint64_t first, std::size_t count, Acc weight,
                   const Plan& plan, Acc* acc) {
  if constexpr (Kind == PixelKind::Bgr24 || Kind == PixelKind::Bgrx32) {
    // The bytes are the channels: plain loops the compiler vectorises, the
    // most common one without a multiplication.
    const std::size_t slots = count * kSlots<Kind>;
    if (weight == 1)
      for (std::size_t i = 0; i < slots; ++i) acc[i] = static_cast<Acc>(acc[i] + bytes[i]);
    else
      for (std::size_t i = 0; i < slots; ++i) acc[i] = static_cast<Acc>(acc[i] + bytes[i] * weight);
  } else if constexpr (Kind == PixelKind::Bgra32) {
    for (std::size_t i = 0; i < count; ++i, bytes += 4, acc += 4) {
      const Acc alphaWeight = bytes[3] * weight;
      acc[0] += bytes[0] * alphaWeight, acc[1] += bytes[1] * alphaWeight;
      acc[2] += bytes[2] * alphaWeight, acc[3] += alphaWeight;
    }
  } else if constexpr (Kind == PixelKind::Rgb555 || Kind == PixelKind::Rgb565) {
    for (std::size_t i = 0; i < count; ++i, bytes += 2, acc += 3) {
      const unsigned v = bytes[0] | unsigned{bytes[1]} << 8;
      // Repeating the high bits maps the largest value to 255.
      const unsigned b5 = v & 31;
      unsigned g, r5;
      if constexpr (Kind == PixelKind::Rgb555) {
        const unsigned g5 = (v >> 5) & 31;
        g = g5 << 3 | g5 >> 2, r5 = (v >> 10) & 31;
      } else {
        const unsigned g6 = (v >> 5) & 63;
        g = g6 << 2 | g6 >> 4, r5 = (v >> 11) & 31;
      }
      acc[0] += (b5 << 3 | b5 >> 2) * weight;
      acc[1] += g * weight;
      acc[2] += (r5 << 3 | r5 >> 2) * weight;
    }
  } else {
    static_assert(IsPalette(Kind));
    constexpr unsigned kBits = Kind == PixelKind::Palette1   ? 1
                               : Kind == PixelKind::Palette4 ? 4
                                                             : 8;
    std::uint64_t bit = first * kBits % 8;
    for (std::size_t i = 0; i < count; ++i, bit += kBits, acc += 3) {
      const unsigned shift = 8 - kBits - static_cast<unsigned>(bit % 8);
      const std::uint32_t c = plan.palette[(bytes[bit / 8] >> shift) & ((1u << kBits) - 1)];
      acc[0] += (c & 0xFF) * weight;
      acc[1] += ((c >> 8) & 0xFF) * weight;
      acc[2] += ((c >> 16) & 0xFF) * weight;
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
  std::uint64_t Round(std::uint64_t sum) const {
    const std::uint64_t half = sum + divisor_ / 2;
    if (magic_ != 0) return (half * magic_) >> 48;
    if (inverse_ != 0.0)
      return static_cast<std::uint64_t>(static_cast<double>(static_cast<std::int64_t>(half)) *
                                        inverse_);
    return half / divisor_;
  }

 private:
  std::uint64_t divisor_;
  std::uint64_t magic_;
  double inverse_;
};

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

// `Acc` holds the weighted sum of one channel over the rows of a band.
template <PixelKind Kind, typename Acc>
PreviewPicture Reduce(const File& file, const Plan& plan, std::uint32_t outWidth,
                      std::uint32_t outHeight, std::uint32_t rowsPerPreviewRow) {
  constexpr std::size_t kC = kSlots<Kind>;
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

  PreviewPicture picture;
  picture.width = outWidth;
  picture.height = outHeight;
  picture.hasAlpha = Kind == PixelKind::Bgra32;
  picture.pixels.resize(std::size_t{outWidth} * outHeight);
  std::vector<Acc> acc(static_cast<std::size_t>(widestGroup) * kC);
  std::vector<unsigned char> buffer;

  const auto fileRowOffset = [&](std::uint64_t y) {
    const std::uint64_t fileRow = plan.topDown ? y : h - 1 - y;
    return plan.dataStart + fileRow * plan.stride;
  };

  for (std::uint32_t dy = 0; dy < outHeight; ++dy) {
    // A band of at most `rowsPerPreviewRow` rows is averaged whole, edges
    // weighted by how much of them it covers; a taller one by its central
    // rows, which keeps the reads to a fraction of the file.
    const std::uint64_t k = rowsPerPreviewRow;
    Span rows = SpanOf(dy, h, outHeight);
    std::uint64_t rowTotal = h;
    bool weighted = true;
    if (k != 0 && h > k * outHeight) {
      rows.first = ((2 * std::uint64_t{dy} + 1) * h - k * outHeight) / (2 * outHeight);
      rows.last = rows.first + k - 1;
      rowTotal = k;
      weighted = false;
    }
    const auto rowWeight = [&](std::uint64_t y) -> std::uint64_t {
      if (!weighted) return 1;
      if (y == rows.first) return rows.firstWeight;
      if (y == rows.last) return rows.lastWeight;
      return outHeight;
    };
    // Every preview pixel's weights add up to w x rowTotal.
    const std::uint64_t n = w * rowTotal;
    const Divider total(n), colour(n * 255);
    const std::uint64_t count = rows.last - rows.first + 1;
    const std::uint64_t blockBytes = (count - 1) * plan.stride + plan.rowBytes;
    std::uint32_t* out = &picture.pixels[std::size_t{dy} * outWidth];

    for (const ColumnGroup& group : groups) {
      const auto pixels = static_cast<std::size_t>(group.pixelCount);
      std::fill(acc.begin(), acc.begin() + static_cast<std::ptrdiff_t>(pixels * kC), 0);
      if (groups.size() == 1 && blockBytes <= kMaxRead) {
        // The rows of a band lie next to each other in the file in either
        // orientation, so one read fetches them all.
        const std::uint64_t lowest = std::min(fileRowOffset(rows.first), fileRowOffset(rows.last));
        buffer.resize(static_cast<std::size_t>(blockBytes));
        file.ReadAt(lowest, buffer.data(), buffer.size());
        for (std::uint64_t y = rows.first; y <= rows.last; ++y)
          AccumulateRow<Kind>(buffer.data() + (fileRowOffset(y) - lowest), group.firstPixel, pixels,
                              static_cast<Acc>(rowWeight(y)), plan, acc.data());
      } else {
        buffer.resize(static_cast<std::size_t>(group.byteCount));
        for (std::uint64_t y = rows.first; y <= rows.last; ++y) {
          file.ReadAt(fileRowOffset(y) + group.byteOffset, buffer.data(), buffer.size());
          AccumulateRow<Kind>(buffer.data(), group.firstPixel, pixels,
                              static_cast<Acc>(rowWeight(y)), plan, acc.data());
        }
      }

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
        std::uint64_t r, g, b, alpha = 255;
        if constexpr (Kind == PixelKind::Bgra32) {
          b = colour.Round(s[0]), g = colour.Round(s[1]), r = colour.Round(s[2]);
          alpha = total.Round(s[3]);
        } else {
          b = total.Round(s[0]), g = total.Round(s[1]), r = total.Round(s[2]);
        }
        out[dx] = static_cast<std::uint32_t>(alpha << 24 | r << 16 | g << 8 | b);
      }
    }
  }
  return picture;
}

template <typename Acc>
PreviewPicture ReduceAs(const File& file, const Plan& plan, std::uint32_t w, std::uint32_t h,
                        std::uint32_t rows) {
  switch (plan.kind) {
    case PixelKind::Palette1: return Reduce<PixelKind::Palette1, Acc>(file, plan, w, h, rows);
    case PixelKind::Palette4: return Reduce<PixelKind::Palette4, Acc>(file, plan, w, h, rows);
    case PixelKind::Palette8: return Reduce<PixelKind::Palette8, Acc>(file, plan, w, h, rows);
    case PixelKind::Rgb555: return Reduce<PixelKind::Rgb555, Acc>(file, plan, w, h, rows);
    case PixelKind::Rgb565: return Reduce<PixelKind::Rgb565, Acc>(file, plan, w, h, rows);
    case PixelKind::Bgr24: return Reduce<PixelKind::Bgr24, Acc>(file, plan, w, h, rows);
    case PixelKind::Bgrx32: return Reduce<PixelKind::Bgrx32, Acc>(file, plan, w, h, rows);
    case PixelKind::Bgra32: break;
  }
  return Reduce<PixelKind::Bgra32, Acc>(file, plan, w, h, rows);
}

}  // namespace

BitmapLayout ReadLayout(const File& file) {
  return MakePlan(file).layout;
}

std::optional<PreviewPicture> DecodePreview(const File& file, const PreviewOptions& options) {
  const Plan plan = MakePlan(file);
  if (!plan.handled) return std::nullopt;

  const std::uint64_t maxSide = std::max<std::uint32_t>(options.maxSide, 1);
  std::uint64_t outWidth = plan.width, outHeight = plan.height;
  if (plan.width >= plan.height && plan.width > maxSide) {
    outWidth = maxSide;
    outHeight = std::max<std::uint64_t>(1, (plan.height * maxSide + plan.width / 2) / plan.width);
  } else if (plan.height > plan.width && plan.height > maxSide) {
    outHeight = maxSide;
    outWidth = std::max<std::uint64_t>(1, (plan.width * maxSide + plan.height / 2) / plan.height);
  }
  const auto w = static_cast<std::uint32_t>(outWidth);
  const auto h = static_cast<std::uint32_t>(outHeight);
  const std::uint32_t rows = options.rowsPerPreviewRow;
  // The weights of a band add up to k when only k of its rows are averaged,
  // otherwise to the picture's height. Narrow sums are faster; each is used
  // while 255 (255 x 255 with alpha) times that cannot overflow it.
  const std::uint64_t bandWeight =
      rows != 0 && plan.height > std::uint64_t{rows} * h ? rows : plan.height;
  const std::uint64_t largest = bandWeight * 255 * (plan.kind == PixelKind::Bgra32 ? 255 : 1);
  if (largest <= 0xFFFF) return ReduceAs<std::uint16_t>(file, plan, w, h, rows);
  if (largest <= 0xFFFFFFFFu) return ReduceAs<std::uint32_t>(file, plan, w, h, rows);
  return ReduceAs<std::uint64_t>(file, plan, w, h, rows);
}

std::uint64_t DecodeMemoryBound(std::uint64_t fileSize, const BitmapLayout& layout,
                                std::uint64_t cap) {
  constexpr std::uint64_t kBytesPerPixel = 4;
  const bool runLength =
      layout.valid && (layout.compression == kBiRle8 || layout.compression == kBiRle4);
  if (runLength) {
    // End-of-line, delta and end-of-picture codes skip any number of pixels
    // in a few bytes, so a small file can rightly cover a large picture: the
    // header's own size is the bound, within the cap.
    const std::uint64_t width = layout.width > 0 ? static_cast<std::uint64_t>(layout.width) : 0;
    const std::uint64_t height = static_cast<std::uint64_t>(layout.height < 0 ? -layout.height
                                                                              : layout.height);
    if (width == 0 || height == 0) return 0;
    if (width > cap / kBytesPerPixel / height) return cap;
    return width * height * kBytesPerPixel;
  }
  // Pixels per byte of file at the densest the data can be: uncompressed
  // data holds 8 / bits pixels a byte; other formats are bounded by
  // deflate's ratio.
  std::uint64_t pixelsPerByte = 1032;
  if (layout.valid) {
    const bool plain = layout.compression == kBiRgb || layout.compression == kBiBitfields;
    if (plain && layout.bitCount >= 1 && layout.bitCount <= 8)
      pixelsPerByte = 8 / layout.bitCount;
    else if (plain)
      pixelsPerByte = 1;
  }
  if (fileSize > cap / (pixelsPerByte * kBytesPerPixel)) return cap;
  return std::min(cap, fileSize * pixelsPerByte * kBytesPerPixel);
}

}  // namespace quorrin
