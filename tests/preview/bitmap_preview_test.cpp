#include "preview/bitmap_preview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "common/error.h"
#include "support/bitmap_writer.h"
#include "support/pixel_hash.h"
#include "support/stream_headers.h"
#include "support/temp_folder.h"

// The largest single allocation and the peak of live allocated bytes while
// `g_watching` is set, so a test can show that a header's claim is never
// allocated. Each block keeps its size in front of it.
namespace {
std::atomic<bool> g_watching{false};
std::atomic<std::size_t> g_largestAllocation{0};
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};
constexpr std::size_t kPrefix = 16;
}  // namespace

// Not inlined: seeing through them, GCC's optimiser takes the size prefix
// for a mismatched free or an out-of-bounds access.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (g_watching.load() && size > g_largestAllocation.load()) g_largestAllocation = size;
  if (auto* p = static_cast<unsigned char*>(std::malloc(size + kPrefix))) {
    *reinterpret_cast<std::size_t*>(p) = size;
    const std::size_t live = g_live += size;
    if (g_watching.load() && live > g_peak.load()) g_peak = live;
    return p + kPrefix;
  }
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p) - kPrefix;
  g_live -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}

namespace quorrin {
namespace {

using testing::BitmapShape;
using testing::PixelValue;

// Joins texts by appending: GCC 12 warns (-Wrestrict) of an overlap it
// invents in the insert that "text" + std::string becomes.
template <typename... Parts>
std::string Cat(const Parts&... parts) {
  std::string joined;
  (joined += ... += parts);
  return joined;
}

constexpr std::uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiPng = 5;
constexpr std::array<std::uint32_t, 4> kMasks555{0x7C00, 0x03E0, 0x001F, 0};
constexpr std::array<std::uint32_t, 4> kMasks565{0xF800, 0x07E0, 0x001F, 0};
constexpr std::array<std::uint32_t, 4> kMasksBgrx{0xFF0000, 0xFF00, 0xFF, 0};
constexpr std::array<std::uint32_t, 4> kMasksBgra{0xFF0000, 0xFF00, 0xFF, 0xFF000000u};

using testing::TempFolder;

// Every pixel position a well-mixed value of its own.
constexpr auto Hash = testing::PixelHash;

std::vector<std::uint32_t> GreyRamp(std::size_t n) {
  std::vector<std::uint32_t> palette;
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = static_cast<std::uint32_t>(i * 255 / (n > 1 ? n - 1 : 1));
    palette.push_back((v * 7 % 256) << 16 | v << 8 | (255 - v));
  }
  return palette;
}

// Widened exactly: the nearest of 0..255 to v / max.
std::uint32_t Expand(std::uint32_t v, unsigned bits) {
  const std::uint32_t max = (1u << bits) - 1;
  return (v * 255 + max / 2) / max;
}

bool HasAlpha(const BitmapShape& shape) {
  // Bit fields with an alpha mask, or the larger headers' alpha mask.
  return shape.bitCount == 32 && shape.masks == kMasksBgra &&
         (shape.compression == kBiBitfields ? shape.infoHeaderSize >= 56
                                            : shape.infoHeaderSize >= 108);
}

// The colour a stored value stands for, premultiplied 0xAARRGGBB: the plain
// reading of the format, one pixel at a time.
std::uint32_t ReferenceColour(const BitmapShape& shape, std::uint32_t v) {
  const bool fields = shape.compression == kBiBitfields;
  if (shape.bitCount <= 8) {
    const std::size_t colours =
        shape.coloursUsed != 0 ? shape.coloursUsed : std::size_t{1} << shape.bitCount;
    return v < colours && v < shape.palette.size() ? 0xFF000000u | shape.palette[v] : 0xFF000000u;
  }
  if (shape.bitCount == 16) {
    const bool is565 = fields && shape.masks == kMasks565;
    const std::uint32_t r = is565 ? v >> 11 & 31 : v >> 10 & 31;
    const std::uint32_t g = is565 ? Expand(v >> 5 & 63, 6) : Expand(v >> 5 & 31, 5);
    return 0xFF000000u | Expand(r, 5) << 16 | g << 8 | Expand(v & 31, 5);
  }
  if (!HasAlpha(shape)) return 0xFF000000u | (v & 0xFFFFFF);
  const std::uint32_t a = v >> 24;
  const auto premultiply = [a](std::uint32_t c) { return (c * a + 127) / 255; };
  return a << 24 | premultiply(v >> 16 & 255) << 16 | premultiply(v >> 8 & 255) << 8 |
         premultiply(v & 255);
}

// The area average of the source behind each preview pixel: source pixel x
// overlaps preview pixel dx by |[x, x+1) and [dx*w/W, (dx+1)*w/W)|, and the
// same on the other axis; computed in units of 1/(w*W) to stay exact. With
// `sampled` rows, a preview row standing for more than that many source rows
// averages the `sampled` in its middle instead, each weighing one.
PictureBuffer ReferenceArea(const BitmapShape& shape, const PixelValue& value, std::uint32_t outW,
                            std::uint32_t outH, std::uint64_t sampled = 0) {
  const std::uint64_t w = static_cast<std::uint64_t>(shape.width), h = testing::AbsHeight(shape);
  const bool alpha = HasAlpha(shape);
  const auto overlap = [](std::uint64_t src, std::uint64_t srcUnit, std::uint64_t dst,
                          std::uint64_t dstUnit) -> std::uint64_t {
    const std::uint64_t lo = std::max(src * srcUnit, dst * dstUnit);
    const std::uint64_t hi = std::min((src + 1) * srcUnit, (dst + 1) * dstUnit);
    return hi > lo ? hi - lo : 0;
  };
  PictureBuffer out;
  const bool sampling = sampled != 0 && h > sampled * outH;
  for (std::uint64_t dy = 0; dy < outH; ++dy) {
    // The middle rows: centred on the band's middle, (2dy + 1) h / 2H.
    const std::uint64_t middle = sampling ? ((2 * dy + 1) * h - sampled * outH) / (2 * outH) : 0;
    const std::uint64_t firstRow = sampling ? middle : dy * h / outH;
    for (std::uint64_t dx = 0; dx < outW; ++dx) {
      std::uint64_t sum[4] = {};
      for (std::uint64_t y = firstRow;
           sampling ? y < middle + sampled : y < h && y * outH < (dy + 1) * h; ++y) {
        const std::uint64_t wy = sampling ? 1 : overlap(y, outH, dy, h);
        for (std::uint64_t x = dx * w / outW; x < w && x * outW < (dx + 1) * w; ++x) {
          const std::uint64_t weight = wy * overlap(x, outW, dx, w);
          const std::uint32_t raw =
              value(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
          // Alpha pictures sum unrounded premultiplied values, scaled by 255.
          const std::uint32_t c = alpha ? raw : ReferenceColour(shape, raw);
          const std::uint64_t a = alpha ? raw >> 24 : 1;
          for (int i = 0; i < 3; ++i) sum[i] += (c >> (16 - 8 * i) & 255) * a * weight;
          sum[3] += (alpha ? a : 255) * weight;
        }
      }
      const std::uint64_t n = w * (sampling ? sampled : h);
      const std::uint64_t d = alpha ? n * 255 : n;
      std::uint64_t px = (sum[3] + n / 2) / n << 24;
      for (int i = 0; i < 3; ++i) px |= (sum[i] + d / 2) / d << (16 - 8 * i);
      out.push_back(static_cast<std::uint32_t>(px));
    }
  }
  return out;
}

std::optional<PreviewPicture> Decode(const std::string& path, const PreviewOptions& options = {}) {
  const File file = File::Open(path, File::Mode::Read);
  return DecodePreview(file, options);
}

// ---------------------------------------------------------------------------
// Every handled layout, unscaled, both orientations: pixel for pixel the
// reference reading.

struct LayoutCase {
  const char* name;
  std::uint32_t headerSize;
  std::uint16_t bits;
  std::uint32_t compression;
  std::array<std::uint32_t, 4> masks;
  std::size_t paletteSize;
  std::uint32_t valueMask;  // which stored values the pixels use
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.name;
}

const LayoutCase kLayouts[] = {
    {"Info40Palette1", 40, 1, kBiRgb, {}, 2, 0x1},
    {"Info40Palette4", 40, 4, kBiRgb, {}, 16, 0xF},
    {"Info40Palette8", 40, 8, kBiRgb, {}, 256, 0xFF},
    // Indices past a short table show black rather than reading past it.
    {"Info40Palette8ShortTable", 40, 8, kBiRgb, {}, 20, 0x1F},
    {"Info40Palette4ShortTable", 40, 4, kBiRgb, {}, 3, 0xF},
    {"Info40Rgb555", 40, 16, kBiRgb, {}, 0, 0x7FFF},
    {"Info40Bgr24", 40, 24, kBiRgb, {}, 0, 0xFFFFFF},
    // The fourth byte of plain 32-bit pixels is not alpha.
    {"Info40Bgrx32", 40, 32, kBiRgb, {}, 0, 0xFFFFFFFF},
    {"Info40Fields555", 40, 16, kBiBitfields, kMasks555, 0, 0xFFFF},
    {"Info40Fields565", 40, 16, kBiBitfields, kMasks565, 0, 0xFFFF},
    {"Info40FieldsBgrx32", 40, 32, kBiBitfields, kMasksBgrx, 0, 0xFFFFFFFF},
    {"Info52Fields565", 52, 16, kBiBitfields, kMasks565, 0, 0xFFFF},
    {"Info56FieldsBgra32", 56, 32, kBiBitfields, kMasksBgra, 0, 0xFFFFFFFF},
    {"Info108Palette8", 108, 8, kBiRgb, {}, 256, 0xFF},
    {"Info108Bgr24", 108, 24, kBiRgb, {}, 0, 0xFFFFFF},
    {"Info108FieldsBgra32", 108, 32, kBiBitfields, kMasksBgra, 0, 0xFFFFFFFF},
    {"Info124Palette1", 124, 1, kBiRgb, {}, 2, 0x1},
    {"Info124Palette4", 124, 4, kBiRgb, {}, 16, 0xF},
    {"Info124Fields565", 124, 16, kBiBitfields, kMasks565, 0, 0xFFFF},
    {"Info124FieldsBgra32", 124, 32, kBiBitfields, kMasksBgra, 0, 0xFFFFFFFF},
    // Without bit fields, the larger headers' alpha mask still counts.
    {"Info124PlainWithAlphaMask", 124, 32, kBiRgb, kMasksBgra, 0, 0xFFFFFFFF},
    {"Info108PlainWithoutMasks", 108, 32, kBiRgb, {}, 0, 0xFFFFFFFF},
};

class LayoutTest : public ::testing::TestWithParam<std::tuple<LayoutCase, bool>> {};

TEST_P(LayoutTest, DecodesEveryPixelAsStored) {
  const auto& [layout, topDown] = GetParam();
  BitmapShape shape;
  shape.infoHeaderSize = layout.headerSize;
  shape.bitCount = layout.bits;
  shape.compression = layout.compression;
  shape.masks = layout.masks;
  shape.palette = GreyRamp(layout.paletteSize);
  // Odd sizes so that every row needs padding and sub-byte pixels straddle it.
  shape.width = 13;
  shape.height = topDown ? -7 : 7;
  const std::uint32_t mask = layout.valueMask;
  const PixelValue value = [mask](std::uint32_t x, std::uint32_t y) {
    const std::uint32_t v = Hash(x, y) & mask;
    // Make sure fully opaque and fully transparent pixels occur.
    if (mask == 0xFFFFFFFF && x == 0) return y % 2 ? v | 0xFF000000u : v & 0x00FFFFFF;
    return v;
  };

  TempFolder folder;
  const auto picture = Decode(folder.Write("x.bmp", testing::EncodeBitmap(shape, value)));
  ASSERT_TRUE(picture.has_value());
  ASSERT_EQ(picture->width, 13u);
  ASSERT_EQ(picture->height, 7u);
  EXPECT_EQ(picture->hasAlpha, HasAlpha(shape));
  for (std::uint32_t y = 0; y < 7; ++y)
    for (std::uint32_t x = 0; x < 13; ++x)
      ASSERT_EQ(picture->pixels[y * 13 + x], ReferenceColour(shape, value(x, y)))
          << "pixel " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutTest,
                         ::testing::Combine(::testing::ValuesIn(kLayouts), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "TopDown" : "BottomUp");
                         });

// ---------------------------------------------------------------------------
// Reduced pictures average every source pixel when asked to: equal to the
// reference box average, including rows wider than one read.

struct ReduceCase {
  const char* name;
  std::uint16_t bits;
  std::uint32_t compression;
  std::array<std::uint32_t, 4> masks;
  std::int32_t width, height;
  std::uint32_t maxSide;
  std::uint32_t outW, outH;
};

void PrintTo(const ReduceCase& c, std::ostream* os) {
  *os << c.name;
}

const ReduceCase kReduceCases[] = {
    {"Bgr24Wide", 24, kBiRgb, {}, 301, 157, 40, 40, 21},
    {"Bgr24TopDownTall", 24, kBiRgb, {}, 50, -400, 33, 4, 33},
    {"Palette1", 1, kBiRgb, {}, 517, 95, 64, 64, 12},
    {"Palette4", 4, kBiRgb, {}, 203, 101, 50, 50, 25},
    // Palette and 16-bit pixels looked up into 32-bit words before adding.
    {"Palette8", 8, kBiRgb, {}, 211, 97, 40, 40, 18},
    {"Rgb555TopDown", 16, kBiRgb, {}, 203, -101, 37, 37, 18},
    {"Rgb565", 16, kBiBitfields, kMasks565, 157, 131, 30, 30, 25},
    {"Bgrx32TopDown", 32, kBiRgb, {}, 203, -97, 30, 30, 14},
    {"FieldsBgra32", 32, kBiBitfields, kMasksBgra, 97, 89, 10, 10, 9},
    // Columns of at most four source pixels, summed in a loop of their own.
    {"Bgr24UnderFourPixelsAColumn", 24, kBiRgb, {}, 350, -157, 100, 100, 45},
    {"FieldsBgra32UnderFourPixelsAColumn", 32, kBiBitfields, kMasksBgra, 175, 61, 50, 50, 17},
    // Rows longer than one positioned read are read in pieces; a piece of a
    // 1-bit row can start in the middle of a byte.
    {"Bgr24RowLongerThanOneRead", 24, kBiRgb, {}, 400003, 3, 2048, 2048, 1},
    {"Palette1RowLongerThanOneRead", 1, kBiRgb, {}, 9000001, 2, 1000, 1000, 1},
    // Rows of several column groups: a 4-bit group can start at a byte's
    // second pixel.
    {"Palette4RowOfSeveralGroups", 4, kBiRgb, {}, 200003, 3, 1000, 1000, 1},
    // A preview column standing for more pixels than an accumulator holds.
    {"Bgr24ColumnsWiderThanAnAccumulator", 24, kBiRgb, {}, 300001, 5, 2, 2, 1},
    {"Palette4ColumnsWiderThanAnAccumulator", 4, kBiRgb, {}, 200003, -3, 3, 3, 1},
};

class ReduceTest : public ::testing::TestWithParam<ReduceCase> {};

TEST_P(ReduceTest, AveragesEverySourcePixel) {
  const ReduceCase& c = GetParam();
  BitmapShape shape;
  // Only the larger headers hold an alpha mask.
  shape.infoHeaderSize = c.masks[3] != 0 ? 108 : 40;
  shape.bitCount = c.bits;
  shape.compression = c.compression;
  shape.masks = c.masks;
  shape.palette = GreyRamp(c.bits <= 8 ? std::size_t{1} << c.bits : 0);
  shape.width = c.width;
  shape.height = c.height;
  const std::uint32_t mask = c.bits >= 32 ? 0xFFFFFFFF : (1u << c.bits) - 1;
  const PixelValue value = [mask](std::uint32_t x, std::uint32_t y) { return Hash(x, y) & mask; };

  TempFolder folder;
  const auto picture = Decode(folder.Write("x.bmp", testing::EncodeBitmap(shape, value)),
                              {.maxSide = c.maxSide, .rowsPerPreviewRow = 0});
  ASSERT_TRUE(picture.has_value());
  ASSERT_EQ(picture->width, c.outW);
  ASSERT_EQ(picture->height, c.outH);
  const auto expected = ReferenceArea(shape, value, c.outW, c.outH);
  for (std::size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(picture->pixels[i], expected[i]) << "preview pixel " << i;
}

INSTANTIATE_TEST_SUITE_P(Reduce, ReduceTest, ::testing::ValuesIn(kReduceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// With the default subset of rows, fine patterns still come out as an even
// grey, never as stripes of black and white, at whole and fractional factors.

struct PatternCase {
  const char* name;
  std::uint32_t (*value)(std::uint32_t x, std::uint32_t y);
  std::uint32_t maxSide;
};

void PrintTo(const PatternCase& c, std::ostream* os) {
  *os << c.name;
}

const PatternCase kPatterns[] = {
    {"CheckerboardByEight", [](std::uint32_t x, std::uint32_t y) { return (x ^ y) & 1; }, 250},
    {"CheckerboardByFractionalFactor", [](std::uint32_t x, std::uint32_t y) { return (x ^ y) & 1; },
     256},
    {"HorizontalLines", [](std::uint32_t, std::uint32_t y) { return y & 1; }, 250},
    {"HorizontalLinesFractionalFactor", [](std::uint32_t, std::uint32_t y) { return y & 1; }, 256},
    {"VerticalLines", [](std::uint32_t x, std::uint32_t) { return x & 1; }, 256},
    {"TwoPixelCheckerboard",
     [](std::uint32_t x, std::uint32_t y) { return ((x >> 1) ^ (y >> 1)) & 1; }, 250},
};

class PatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PatternTest, FinePatternsTurnGrey) {
  BitmapShape shape;
  shape.bitCount = 1;
  shape.palette = {0x000000, 0xFFFFFF};
  shape.width = 2000;
  shape.height = 1500;
  TempFolder folder;
  const auto picture = Decode(folder.Write("x.bmp", testing::EncodeBitmap(shape, GetParam().value)),
                              {.maxSide = GetParam().maxSide});
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->width, GetParam().maxSide);
  for (std::uint32_t px : picture->pixels) {
    const int grey = static_cast<int>(px & 0xFF);
    ASSERT_NEAR(grey, 128, 10);
    ASSERT_EQ(px >> 24, 0xFFu);
  }
}

INSTANTIATE_TEST_SUITE_P(Patterns, PatternTest, ::testing::ValuesIn(kPatterns),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Everything else is handed back, and nothing is allocated for what a header
// claims.

std::vector<unsigned char> Small24() {
  BitmapShape shape;
  shape.width = 4;
  shape.height = 3;
  return testing::EncodeBitmap(shape, [](std::uint32_t x, std::uint32_t y) { return Hash(x, y); });
}

std::vector<unsigned char> With(std::vector<unsigned char> bytes, std::size_t offset,
                                std::uint64_t value, int width = 4) {
  for (int i = 0; i < width; ++i)
    bytes.at(offset + i) = static_cast<unsigned char>(value >> (8 * i));
  return bytes;
}

std::vector<unsigned char> Shape(std::uint16_t bits, std::uint32_t compression = kBiRgb,
                                 std::array<std::uint32_t, 4> masks = {},
                                 std::size_t paletteSize = 0, std::uint32_t headerSize = 40,
                                 std::uint32_t coloursUsed = 0) {
  BitmapShape shape;
  shape.infoHeaderSize = headerSize;
  shape.width = 5;
  shape.height = 4;
  shape.bitCount = bits;
  shape.compression = compression;
  shape.masks = masks;
  shape.palette = GreyRamp(paletteSize);
  shape.coloursUsed = coloursUsed;
  return testing::EncodeBitmap(shape,
                               [](std::uint32_t x, std::uint32_t y) { return Hash(x, y) & 3; });
}

struct RefusedCase {
  const char* name;
  std::vector<unsigned char> (*bytes)();
  bool truncated;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

const RefusedCase kRefused[] = {
    {"Empty", [] { return std::vector<unsigned char>{}; }, false},
    {"TenBytes", [] { return std::vector<unsigned char>{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0}; },
     false},
    {"FortyFiveBytes",
     [] {
       auto bytes = Small24();
       bytes.resize(45);
       return bytes;
     },
     false},
    {"NotABitmap",
     [] {
       std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
       png.resize(200, 0);
       return png;
     },
     false},
    {"Os2CoreHeader", [] { return Shape(24, kBiRgb, {}, 0, 12); }, false},
    {"Os2SecondHeader", [] { return With(Small24(), 14, 64); }, true},
    {"UnknownHeaderSize", [] { return With(Small24(), 14, 41); }, true},
    {"RunLength8", [] { return Shape(8, kBiRle8, {}, 256); }, false},
    {"RunLength4", [] { return Shape(4, kBiRle4, {}, 16); }, false},
    {"UnusualFields16",
     [] {
       return Shape(16, kBiBitfields, {0xF, 0xF0, 0xF00, 0});
     },
     false},
    {"UnusualFields32",
     [] {
       return Shape(32, kBiBitfields, {0xFF, 0xFF00, 0xFF0000, 0});
     },
     false},
    {"AlphaFields16",
     [] {
       return Shape(16, kBiBitfields, {0x7C00, 0x3E0, 0x1F, 0x8000}, 0, 108);
     },
     false},
    {"AlphaBitfieldsCompression", [] { return Shape(32, 6, kMasksBgra); }, false},
    {"FieldsOn24Bits", [] { return With(Small24(), 30, kBiBitfields); }, true},
    {"JpegInside", [] { return With(Small24(), 30, 4); }, false},
    {"TwoBitPixels", [] { return Shape(2, kBiRgb, {}, 4); }, false},
    {"ZeroBitPixels", [] { return With(Small24(), 28, 0, 2); }, false},
    {"TwoPlanes", [] { return With(Small24(), 26, 2, 2); }, false},
    {"ZeroWidth", [] { return With(Small24(), 18, 0); }, false},
    {"NegativeWidth", [] { return With(Small24(), 18, 0xFFFFFFFCu); }, false},
    {"ZeroHeight", [] { return With(Small24(), 22, 0); }, false},
    {"MostNegativeHeight", [] { return With(Small24(), 22, 0x80000000u); }, false},
    {"TooManyColours", [] { return Shape(8, kBiRgb, {}, 256, 40, 257); }, false},
    {"PaletteBeyondEnd",
     [] {
       auto bytes = Shape(8, kBiRgb, {}, 256);
       bytes.resize(14 + 40 + 100);
       return bytes;
     },
     true},
    {"MasksBeyondEnd",
     [] {
       auto bytes = Shape(32, kBiBitfields, kMasksBgrx);
       bytes.resize(60);
       return bytes;
     },
     false},
    // 3,000,000 x 2,000,000 pixels of 24 bits in 24 KB.
    {"HugeClaimInSmallFile",
     [] {
       auto bytes = With(With(Small24(), 18, 3000000), 22, 2000000);
       bytes.resize(24 * 1024, 0x55);
       return bytes;
     },
     true},
    {"HugeClaimTopDown",
     [] {
       auto bytes = With(With(Small24(), 18, 0x7FFFFFFF), 22, 0x80000001u);
       bytes.resize(24 * 1024, 0x55);
       return bytes;
     },
     true},
    {"LastRowShortOfItsPixels",
     [] {
       auto bytes = Small24();
       bytes.resize(bytes.size() - 4);  // the last row keeps 8 of its 12 pixel bytes
       return bytes;
     },
     true},
    {"DataOffsetPastEnd", [] { return With(Small24(), 10, 0xFFFFFFF0u); }, true},
};

class RefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTest, HandsBackWithoutAllocatingForTheClaim) {
  TempFolder folder;
  const File file = File::Open(folder.Write("x.bmp", GetParam().bytes()), File::Mode::Read);
  g_largestAllocation = 0;
  g_watching = true;
  const auto picture = DecodePreview(file);
  const BitmapLayout layout = ReadLayout(file);
  g_watching = false;
  EXPECT_FALSE(picture.has_value());
  EXPECT_EQ(layout.truncated, GetParam().truncated);
  EXPECT_LT(g_largestAllocation.load(), std::size_t{4096});
}

INSTANTIATE_TEST_SUITE_P(Refused, RefusedTest, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecodePreviewTest, AcceptsALastRowWithoutItsPadding) {
  // Three pixels a row: 9 bytes and 3 of padding; the file ends after the 9.
  auto bytes = With(Small24(), 18, 3);
  bytes.resize(bytes.size() - 3);
  TempFolder folder;
  const auto picture = Decode(folder.Write("x.bmp", bytes));
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->width, 3u);
}

TEST(DecodePreviewTest, ReadsPixelsWhereTheOffsetSays) {
  BitmapShape shape;
  shape.width = 2;
  shape.height = 1;
  auto bytes = testing::EncodeBitmap(
      shape, [](std::uint32_t x, std::uint32_t) { return x ? 0x123456u : 0xABCDEFu; });
  // Move the pixel data 10 bytes further and point the offset there.
  bytes.insert(bytes.begin() + 54, 10, 0xEE);
  bytes = With(bytes, 10, 64);
  TempFolder folder;
  const auto picture = Decode(folder.Write("x.bmp", bytes));
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->pixels, (PictureBuffer{0xFFABCDEFu, 0xFF123456u}));
}

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// MakePreview: every variant, pixel for pixel, with alpha and missing pixels
// over the checkerboard.

using Bytes = std::vector<unsigned char>;

// What a premultiplied pixel shows over the checkerboard at x, y: light and
// darker grey squares of 8 pixels.
std::uint32_t OverCheckerboard(std::uint32_t px, std::uint32_t x, std::uint32_t y) {
  const std::uint32_t ground = (x / 8 + y / 8) % 2 ? 0xCC : 0xFF;
  const std::uint32_t a = px >> 24, add = (ground * (255 - a) + 127) / 255;
  std::uint32_t out = 0xFF000000u;
  for (unsigned shift : {0u, 8u, 16u}) out |= std::min(255u, (px >> shift & 255) + add) << shift;
  return out;
}

constexpr std::uint32_t kMissingPixel = 0;

Preview MakeFrom(const std::string& path, const PreviewOptions& options = {}) {
  const File file = File::Open(path, File::Mode::Read);
  return MakePreview(file, options);
}

BitmapShape ShapeOf(std::uint32_t header, std::uint16_t bits, std::int32_t width,
                    std::int32_t height, std::uint32_t compression = kBiRgb,
                    std::array<std::uint32_t, 4> masks = {}) {
  BitmapShape shape = testing::MakeShape(header, bits, width, height, compression, masks);
  if (bits <= 8) shape.palette = GreyRamp(std::size_t{1} << bits);
  return shape;
}

// The palette colour of index v, or black past the table.
std::uint32_t PaletteColour(const BitmapShape& shape, std::size_t present, std::uint32_t v) {
  return v < present ? 0xFF000000u | shape.palette[v] : 0xFF000000u;
}

std::uint32_t Widened(std::uint32_t v, unsigned bits) {
  const std::uint32_t max = (1u << bits) - 1;
  return (v * 255 + max / 2) / max;
}

std::uint32_t Premultiplied(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  const auto p = [a](std::uint32_t c) { return (c * a + 127) / 255; };
  return a << 24 | p(r) << 16 | p(g) << 8 | p(b);
}

// The sRGB encoding of a linear byte value, as 64-bit pixels are shown.
std::uint32_t Encoded(std::uint32_t byte) {
  const double l = static_cast<double>((byte * 8192 + 127) / 255) / 8192.0;
  const double e = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
  return static_cast<std::uint32_t>(e * 255.0 + 0.5);
}

struct VariantCase {
  std::string name;
  Bytes bytes;
  std::uint32_t width, height;
  // The premultiplied pixel at x, y (0 at the top) before the checkerboard.
  std::function<std::uint32_t(std::uint32_t, std::uint32_t)> expected;
};

std::vector<VariantCase> Variants() {
  std::vector<VariantCase> cases;
  const PixelValue hashed = [](std::uint32_t x, std::uint32_t y) { return Hash(x, y); };
  const auto add = [&](std::string name, const BitmapShape& shape, Bytes bytes,
                       std::function<std::uint32_t(std::uint32_t, std::uint32_t)> expected) {
    cases.push_back({std::move(name), std::move(bytes), static_cast<std::uint32_t>(shape.width),
                     static_cast<std::uint32_t>(testing::AbsHeight(shape)), std::move(expected)});
  };
  // Indexed pictures under every header family and depth.
  for (const std::uint32_t header : {12u, 16u, 40u, 64u, 124u}) {
    for (const std::uint16_t bits : {1, 2, 4, 8}) {
      for (const std::int32_t height : {5, -5}) {
        if ((header == 12 || header == 16 || header == 64) && height < 0) continue;
        const BitmapShape shape = ShapeOf(header, bits, 11, height);
        const std::uint32_t mask = (1u << bits) - 1;
        const PixelValue value = [mask](std::uint32_t x, std::uint32_t y) {
          return Hash(x, y) & mask;
        };
        add(Cat("h", std::to_string(header), "-palette", std::to_string(bits),
                height < 0 ? "-topdown" : ""),
            shape, testing::EncodeBitmap(shape, value), [shape, value](auto x, auto y) {
              return PaletteColour(shape, shape.palette.size(), value(x, y));
            });
      }
    }
  }
  // Direct colours of the core and OS/2 headers.
  for (const std::uint32_t header : {12u, 16u, 64u}) {
    const BitmapShape shape = ShapeOf(header, 24, 7, 4);
    add(Cat("h", std::to_string(header), "-bgr24"), shape, testing::EncodeBitmap(shape, hashed),
        [](auto x, auto y) { return 0xFF000000u | (Hash(x, y) & 0xFFFFFF); });
  }
  // A palette shorter than the depth allows, and one cut off by the offset
  // of the pixels: the indices past them are black.
  {
    BitmapShape shape = ShapeOf(40, 8, 9, 4);
    shape.palette.resize(20);
    const PixelValue value = [](std::uint32_t x, std::uint32_t y) { return Hash(x, y) & 0x1F; };
    add("short-palette", shape, testing::EncodeBitmap(shape, value),
        [shape, value](auto x, auto y) { return PaletteColour(shape, 20, value(x, y)); });
    BitmapShape full = ShapeOf(40, 4, 9, 4);
    Bytes bytes = testing::EncodeBitmap(full, value);
    // Point the pixels 6 entries into the palette, and drop what follows.
    const std::size_t pixels = 14 + 40 + 16 * 4;
    bytes.erase(bytes.begin() + 14 + 40 + 6 * 4,
                bytes.begin() + static_cast<std::ptrdiff_t>(pixels));
    bytes = With(bytes, 10, 14 + 40 + 6 * 4);
    add("cut-off-palette", full, bytes,
        [full, value](auto x, auto y) { return PaletteColour(full, 6, value(x, y) & 0xF); });
  }
  // Bit fields: any masks, of any width, contiguous or not, alpha or not.
  {
    const BitmapShape shape = ShapeOf(56, 16, 6, 3, kBiBitfields, {0xF00, 0xF0, 0xF, 0xF000});
    add("fields-4444-alpha", shape, testing::EncodeBitmap(shape, hashed), [](auto x, auto y) {
      const std::uint32_t v = Hash(x, y);
      return Premultiplied((v >> 12 & 15) * 17, (v >> 8 & 15) * 17, (v >> 4 & 15) * 17,
                           (v & 15) * 17);
    });
  }
  {
    const BitmapShape shape =
        ShapeOf(108, 32, 6, -3, kBiBitfields, {0xFF, 0xFF00, 0xFF0000, 0xFF000000u});
    add("fields-rgba32", shape, testing::EncodeBitmap(shape, hashed), [](auto x, auto y) {
      const std::uint32_t v = Hash(x, y);
      return Premultiplied(v >> 24, v & 255, v >> 8 & 255, v >> 16 & 255);
    });
  }
  {
    const BitmapShape shape = ShapeOf(40, 32, 6, 3, kBiBitfields, {0x3FF00000, 0xFFC00, 0x3FF, 0});
    add("fields-10-10-10", shape, testing::EncodeBitmap(shape, hashed), [](auto x, auto y) {
      const std::uint32_t v = Hash(x, y);
      return 0xFF000000u | Widened(v >> 20 & 1023, 10) << 16 | Widened(v >> 10 & 1023, 10) << 8 |
             Widened(v & 1023, 10);
    });
  }
  {
    // Red in bits 0 and 7, green six bits, blue one bit.
    const BitmapShape shape = ShapeOf(52, 32, 6, 3, kBiBitfields, {0x81, 0x7E00, 0x10000, 0});
    add("fields-scattered", shape, testing::EncodeBitmap(shape, hashed), [](auto x, auto y) {
      const std::uint32_t v = Hash(x, y);
      const std::uint32_t red = (v & 1) | (v >> 6 & 2);
      return 0xFF000000u | red * 85 << 16 | Widened(v >> 9 & 63, 6) << 8 | (v >> 16 & 1) * 255;
    });
  }
  {
    const BitmapShape shape = ShapeOf(40, 24, 5, 3, kBiBitfields, {0xFF, 0xFF00, 0xFF0000, 0});
    add("fields-24-bit", shape, testing::EncodeBitmap(shape, hashed), [](auto x, auto y) {
      const std::uint32_t v = Hash(x, y);
      return 0xFF000000u | (v & 255) << 16 | (v >> 8 & 255) << 8 | (v >> 16 & 255);
    });
  }
  {
    // Masks of zero are the default layout; alpha bit fields after a 40-byte header.
    const BitmapShape zero = ShapeOf(40, 16, 5, 3, kBiBitfields, {0, 0, 0, 0});
    add("fields-all-zero", zero, testing::EncodeBitmap(zero, hashed), [](auto x, auto y) {
      const std::uint32_t v = Hash(x, y);
      return 0xFF000000u | Widened(v >> 10 & 31, 5) << 16 | Widened(v >> 5 & 31, 5) << 8 |
             Widened(v & 31, 5);
    });
    const BitmapShape alpha = ShapeOf(40, 32, 5, 3, 6, {0xFF0000, 0xFF00, 0xFF, 0xFF000000u});
    add("alpha-fields-after-40", alpha, testing::EncodeBitmap(alpha, hashed), [](auto x, auto y) {
      const std::uint32_t v = Hash(x, y);
      return Premultiplied(v >> 24, v >> 16 & 255, v >> 8 & 255, v & 255);
    });
  }
  {
    const BitmapShape shape = ShapeOf(40, 64, 5, -3);
    add("64-bit-linear", shape, testing::EncodeBitmap(shape, hashed), [](auto x, auto y) {
      const std::uint32_t v = Hash(x, y);
      const std::uint32_t a = (((v >> 24) * 8192 + 127) / 255 * 255 + 4096) / 8192;
      return Premultiplied(a, Encoded(v >> 16 & 255), Encoded(v >> 8 & 255), Encoded(v & 255));
    });
  }
  // Run-length data: runs and absolute groups, both orientations, OS/2's
  // 24-bit kind under an OS/2 and a Windows header.
  for (const bool literal : {false, true}) {
    for (const std::int32_t height : {6, -6}) {
      for (const std::uint16_t bits : {4, 8}) {
        const BitmapShape shape = ShapeOf(40, bits, 37, height, bits == 8 ? kBiRle8 : kBiRle4);
        const PixelValue value = [bits](std::uint32_t x, std::uint32_t y) {
          return (x / 3 + y) % (bits == 8 ? 200 : 16);
        };
        add(std::string("rle") + std::to_string(bits) + (literal ? "-literal" : "-runs") +
                (height < 0 ? "-topdown" : ""),
            shape, testing::EncodeRunLengthBitmap(shape, value, literal),
            [shape, value](auto x, auto y) {
              return PaletteColour(shape, shape.palette.size(), value(x, y));
            });
      }
    }
    for (const std::uint32_t header : {64u, 40u}) {
      const BitmapShape shape = ShapeOf(header, 24, 13, 4, 4);
      const PixelValue value = [](std::uint32_t x, std::uint32_t y) {
        return Hash(x / 4, y) & 0xFFFFFF;
      };
      add(Cat("rle24-h", std::to_string(header), literal ? "-literal" : "-runs"), shape,
          testing::EncodeRunLengthBitmap(shape, value, literal),
          [value](auto x, auto y) { return 0xFF000000u | value(x, y); });
    }
  }
  // A short file: the rows it holds, the rest missing (the last present row
  // keeps 2 of its 5 pixels).
  {
    const BitmapShape shape = ShapeOf(40, 24, 5, 6);
    Bytes bytes = testing::EncodeBitmap(shape, hashed);
    bytes.resize(54 + 2 * 16 + 6);
    add("truncated-bottom-up", shape, bytes, [](std::uint32_t x, std::uint32_t y) {
      const bool present = y >= 4 || (y == 3 && x < 2);
      return present ? 0xFF000000u | (Hash(x, y) & 0xFFFFFF) : kMissingPixel;
    });
    const BitmapShape down = ShapeOf(40, 8, 5, -6);
    const PixelValue value = [](std::uint32_t x, std::uint32_t y) { return Hash(x, y) & 255; };
    Bytes cut = testing::EncodeBitmap(down, value);
    cut.resize(cut.size() - 28);  // rows 0 and 1, and 4 pixels of row 2
    add("truncated-top-down", down, cut, [down, value](std::uint32_t x, std::uint32_t y) {
      return y < 2 || (y == 2 && x < 4) ? PaletteColour(down, 256, value(x, y)) : kMissingPixel;
    });
  }
  return cases;
}

TEST(MakePreviewTest, ShowsEveryVariantAsStored) {
  TempFolder folder;
  for (const VariantCase& c : Variants()) {
    SCOPED_TRACE(c.name);
    const Preview preview = MakeFrom(folder.Write(c.name + ".bmp", c.bytes));
    ASSERT_TRUE(preview.picture.has_value());
    const PreviewPicture& picture = *preview.picture;
    ASSERT_EQ(picture.width, c.width);
    ASSERT_EQ(picture.height, c.height);
    EXPECT_FALSE(picture.hasAlpha);
    for (std::uint32_t y = 0; y < c.height; ++y)
      for (std::uint32_t x = 0; x < c.width; ++x)
        ASSERT_EQ(picture.pixels[y * c.width + x], OverCheckerboard(c.expected(x, y), x, y))
            << "pixel " << x << "," << y;
  }
}

// Codes that skip pixels: a delta, an early end of line, and an end of the
// picture before its last rows. The pixels they pass over show the
// checkerboard, the same on every run.
TEST(MakePreviewTest, PixelsTheCodesSkipShowTheCheckerboard) {
  for (const std::uint16_t bits : {8, 4, 24}) {
    SCOPED_TRACE(bits);
    const BitmapShape shape = ShapeOf(40, bits, 20, 6,
                                      bits == 8   ? kBiRle8
                                      : bits == 4 ? kBiRle4
                                                  : 4);
    const std::uint32_t colour = bits == 24 ? 0x336699u : 5;
    const auto run = [&](Bytes& data, unsigned count) {
      data.push_back(static_cast<unsigned char>(count));
      if (bits == 24)
        data.insert(data.end(), {0x99, 0x66, 0x33});
      else
        data.push_back(bits == 4 ? 0x55 : 5);
    };
    Bytes data;
    run(data, 4);                           // bottom row: 4 pixels,
    data.insert(data.end(), {0, 2, 3, 1});  // 3 right and one row up,
    run(data, 2);                           // 2 pixels at 7 and 8,
    data.insert(data.end(), {0, 0});        // the rest of that row skipped,
    run(data, 20);                          // one whole row,
    data.insert(data.end(), {0, 1});        // and the top three rows never coded.
    const std::uint32_t coded =
        bits == 24 ? 0xFF000000u | colour : PaletteColour(shape, shape.palette.size(), colour);
    const auto expected = [&](std::uint32_t x, std::uint32_t y) {
      const bool present = (y == 5 && x < 4) || (y == 4 && x >= 7 && x < 9) || y == 3;
      return OverCheckerboard(present ? coded : kMissingPixel, x, y);
    };
    TempFolder folder;
    const std::string path = folder.Write("x.bmp", testing::WithPixelData(shape, data));
    const Preview first = MakeFrom(path), second = MakeFrom(path);
    ASSERT_TRUE(first.picture && second.picture);
    EXPECT_EQ(first.picture->pixels, second.picture->pixels);
    for (std::uint32_t y = 0; y < 6; ++y)
      for (std::uint32_t x = 0; x < 20; ++x)
        ASSERT_EQ(first.picture->pixels[y * 20 + x], expected(x, y)) << "pixel " << x << "," << y;
  }
}

// Reduced run-length pictures average like uncompressed ones.
TEST(MakePreviewTest, ReducesRunLengthDataLikeTheSamePixelsUncompressed) {
  const PixelValue value = [](std::uint32_t x, std::uint32_t y) { return (x / 7 + y / 3) % 256; };
  TempFolder folder;
  for (const std::int32_t height : {301, -301}) {
    const BitmapShape rle = ShapeOf(40, 8, 613, height, kBiRle8);
    const BitmapShape plain = ShapeOf(40, 8, 613, height);
    for (const std::uint32_t rows : {0u, 4u}) {
      const PreviewOptions options{.maxSide = 64, .rowsPerPreviewRow = rows};
      const Preview a =
          MakeFrom(folder.Write("a.bmp", testing::EncodeRunLengthBitmap(rle, value)), options);
      const Preview b =
          MakeFrom(folder.Write("b.bmp", testing::EncodeBitmap(plain, value)), options);
      ASSERT_TRUE(a.picture && b.picture);
      EXPECT_EQ(a.picture->width, 64u);
      EXPECT_EQ(a.picture->pixels, b.picture->pixels);
    }
  }
}

// Opaque bit fields of other masks are reduced as the same colours stored
// as plain 24- or 32-bit pixels are, in both row orders, with every row
// averaged and with rows sampled.
TEST(MakePreviewTest, ReducesOpaqueBitFieldsLikeTheirColoursStoredPlainly) {
  const PixelValue colour = [](std::uint32_t x, std::uint32_t y) { return Hash(x, y) & 0xFFFFFF; };
  // Each 8-bit channel as ten bits that widen back to it.
  const auto tenBits = [](std::uint32_t c) { return (c * 1023 + 127) / 255; };
  const PixelValue ten = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint32_t c = colour(x, y);
    return tenBits(c >> 16 & 255) << 20 | tenBits(c >> 8 & 255) << 10 | tenBits(c & 255);
  };
  struct Case {
    std::uint16_t bits;
    std::array<std::uint32_t, 4> masks;
    const PixelValue* value;
  };
  const Case cases[] = {{24, {0xFF0000, 0xFF00, 0xFF, 0}, &colour},
                        {32, {0x3FF00000, 0xFFC00, 0x3FF, 0}, &ten}};
  TempFolder folder;
  for (const Case& c : cases)
    for (const std::int32_t height : {-389, 389})
      for (const std::uint32_t rows : {0u, 4u}) {
        SCOPED_TRACE(::testing::Message()
                     << c.bits << "-bit fields, height " << height << ", rows " << rows);
        const PreviewOptions options{.maxSide = 40, .rowsPerPreviewRow = rows};
        const Preview fields = MakeFrom(
            folder.Write("a.bmp",
                         testing::EncodeBitmap(
                             ShapeOf(40, c.bits, 301, height, kBiBitfields, c.masks), *c.value)),
            options);
        const Preview plain = MakeFrom(
            folder.Write("b.bmp", testing::EncodeBitmap(ShapeOf(40, 24, 301, height), colour)),
            options);
        ASSERT_TRUE(fields.picture && plain.picture);
        EXPECT_EQ(fields.picture->height, 40u);
        EXPECT_EQ(fields.picture->pixels, plain.picture->pixels);
      }
}

// Threads share the reduction, taking pieces in file order: every row
// averaged (with threads reading ahead), sampled bands read with the rows
// between them (bands up to three times those sampled, or holes of at most
// 128 KB), and sampled bands too far apart for that, read alone. The
// picture is the reference's however many threads, in both row orders.
TEST(MakePreviewTest, ThreadsAndReadingOrderChangeNothing) {
  struct Reduction {
    std::uint32_t maxSide, rows;
  };
  struct Case {
    std::int32_t width, height;
    std::vector<Reduction> reductions;
  };
  const Case cases[] = {
      // 2003 rows into 334 (six a band) and 100 (twenty a band, 153 KB holes).
      {3001, 2003, {{500, 0}, {500, 4}, {150, 4}}},
      // 1300 rows into 98, 13.3 a band, with holes of 120 KB: read through,
      // shared by two threads.
      {4000, 1300, {{300, 4}}},
  };
  TempFolder folder;
  for (const Case& c : cases)
    for (const std::int32_t sign : {-1, 1}) {
      const BitmapShape shape = ShapeOf(40, 24, c.width, sign * c.height);
      const PixelValue value = [](std::uint32_t x, std::uint32_t y) { return Hash(x, y); };
      const std::string path = folder.Write("x.bmp", testing::EncodeBitmap(shape, value));
      for (const Reduction& r : c.reductions) {
        const Preview one =
            MakeFrom(path, {.maxSide = r.maxSide, .rowsPerPreviewRow = r.rows, .threads = 1});
        ASSERT_TRUE(one.picture);
        const auto expected =
            ReferenceArea(shape, value, one.picture->width, one.picture->height, r.rows);
        for (const std::uint32_t threads : {1u, 7u}) {
          SCOPED_TRACE(::testing::Message()
                       << c.width << " x " << sign * c.height << ", preview " << r.maxSide
                       << ", rows " << r.rows << ", threads " << threads);
          const Preview p = MakeFrom(
              path, {.maxSide = r.maxSide, .rowsPerPreviewRow = r.rows, .threads = threads});
          ASSERT_TRUE(p.picture);
          EXPECT_EQ(p.picture->pixels, expected);
        }
      }
    }
}

// ---------------------------------------------------------------------------
// With the default options, a dithered picture whose bands are read whole
// anyway comes out as its true area average: the four middle rows of a band
// of ten, taken from an error-diffused scan, were up to 95 levels off it.

// A diagonal gradient error-diffused (Floyd and Steinberg's weights) to the
// `levels` indices of a grey ramp, row by row from the top.
std::vector<std::uint8_t> DitheredGradient(std::uint32_t w, std::uint32_t h, unsigned levels) {
  std::vector<std::uint8_t> index(std::size_t{w} * h);
  std::vector<double> error(std::size_t{w} * (h + 1) + 2, 0.0);
  const double step = 255.0 / (levels - 1);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t i = std::size_t{y} * w + x;
      const double wanted = 255.0 * (x + y) / (w + h - 2) + error[i];
      const double nearest = std::clamp(std::round(wanted / step), 0.0, levels - 1.0);
      index[i] = static_cast<std::uint8_t>(nearest);
      const double e = wanted - nearest * step;
      if (x + 1 < w) error[i + 1] += e * 7 / 16;
      if (x > 0) error[i + w - 1] += e * 3 / 16;
      error[i + w] += e * 5 / 16;
      if (x + 1 < w) error[i + w + 1] += e / 16;
    }
  return index;
}

TEST(MakePreviewTest, DitheredBandsReadWholeAreAveragedWhole) {
  struct Case {
    std::uint16_t bits;
    std::int32_t width, height;
    std::uint32_t maxSide;
  };
  const Case cases[] = {
      {1, 2000, 1000, 200},   // ten rows a band
      {1, 2000, -1000, 200},  // the same, top-down
      {1, 2101, 1207, 200},   // 10.5 rows a band, weighted edges
      {4, 1900, -1150, 190},  // ten rows a band
      {4, 1603, 1211, 134},   // twelve and a bit: the largest read whole
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bits << "-bit " << c.width << " x " << c.height);
    BitmapShape shape;
    shape.bitCount = c.bits;
    shape.palette = GreyRamp(std::size_t{1} << c.bits);
    shape.width = c.width;
    shape.height = c.height;
    const auto w = static_cast<std::uint32_t>(c.width);
    const auto h = static_cast<std::uint32_t>(std::abs(c.height));
    const std::vector<std::uint8_t> index = DitheredGradient(w, h, 1u << c.bits);
    const PixelValue value = [&](std::uint32_t x, std::uint32_t y) {
      return std::uint32_t{index[std::size_t{y} * w + x]};
    };
    const Preview p = MakeFrom(folder.Write("x.bmp", testing::EncodeBitmap(shape, value)),
                               {.maxSide = c.maxSide});
    ASSERT_TRUE(p.picture);
    const auto expected = ReferenceArea(shape, value, p.picture->width, p.picture->height);
    ASSERT_EQ(p.picture->pixels.size(), expected.size());
    int most = 0;
    double total = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
      for (unsigned shift : {0u, 8u, 16u}) {
        const int d = std::abs(static_cast<int>(p.picture->pixels[i] >> shift & 0xFF) -
                               static_cast<int>(expected[i] >> shift & 0xFF));
        most = std::max(most, d);
        total += d;
      }
    EXPECT_EQ(most, 0) << "mean difference " << total / (3.0 * expected.size());
  }
}

// ---------------------------------------------------------------------------
// Hostile files: a defined picture, a stream to hand on, or a reason, and
// never more memory than the preview needs.

using testing::Jpeg;
using testing::Png;

Bytes Inside(std::uint32_t compression, const Bytes& stream) {
  BitmapShape shape = ShapeOf(40, 24, 100, 100, compression);
  return testing::WithPixelData(shape, stream);
}

Bytes Claim(Bytes bytes, std::uint32_t width, std::uint32_t height) {
  return With(With(std::move(bytes), 18, width), 22, height);
}

Bytes Rle8Codes(std::int32_t width, std::int32_t height, const Bytes& codes) {
  return testing::WithPixelData(ShapeOf(40, 8, width, height, kBiRle8), codes);
}

constexpr std::int64_t kNoStream = -1;

struct HostileCase {
  std::string name;
  Bytes bytes;
  // A picture of this size, a stream at this offset, or this reason.
  std::uint32_t width, height;
  std::int64_t streamAt;
  std::string reason;
};

HostileCase Shown(std::string name, Bytes bytes, std::uint32_t width, std::uint32_t height) {
  return {std::move(name), std::move(bytes), width, height, kNoStream, ""};
}
HostileCase HandedOn(std::string name, Bytes bytes, std::int64_t at) {
  return {std::move(name), std::move(bytes), 0, 0, at, ""};
}
HostileCase Refused(std::string name, Bytes bytes, std::string reason) {
  return {std::move(name), std::move(bytes), 0, 0, kNoStream, std::move(reason)};
}

Bytes Resized(Bytes bytes, std::size_t size) {
  bytes.resize(size, 0x55);
  return bytes;
}

std::vector<HostileCase> Hostile() {
  const PixelValue hashed = [](std::uint32_t x, std::uint32_t y) { return Hash(x, y); };
  const Bytes small = testing::EncodeBitmap(ShapeOf(40, 24, 4, 3), hashed);
  const Bytes noCodes{0, 1};
  const Bytes fields = testing::EncodeBitmap(ShapeOf(40, 32, 4, 3, kBiBitfields, kMasksBgrx),
                                             [](auto, auto) { return 0u; });
  const Bytes huffman =
      With(With(testing::EncodeBitmap(ShapeOf(64, 1, 8, 2), hashed), 30, 3), 28, 1, 2);
  return {
      // 1,080 bytes: headers, a palette and an end-of-bitmap code.
      Shown("rle8-claims-16384-square", Rle8Codes(16384, 16384, noCodes), 2048, 2048),
      Shown("rle8-claims-60000-square-top-down",
            Rle8Codes(60000, -60000, {10, 3, 0, 0, 10, 4, 0, 1}), 2048, 2048),
      // 255-pixel runs on 3-pixel rows, deltas past the picture, end-of-line
      // codes past its last row, literal groups cut off by the file's end.
      Shown("rle8-runs-overrun-rows",
            Rle8Codes(3, 2, {255, 1, 255, 2, 0, 0, 255, 3, 0, 0, 0, 0, 5, 5}), 3, 2),
      Shown("rle8-delta-past-the-picture", Rle8Codes(3, 2, {1, 1, 0, 2, 255, 255, 2, 2}), 3, 2),
      Shown("rle8-literal-cut-off", Rle8Codes(30, 2, {0, 200, 1, 2, 3}), 30, 2),
      Shown("rle8-claims-2^31-wide", Rle8Codes(0x7FFFFFFF, 1, {255, 1, 0, 1}), 2048, 1),
      Refused("rle-data-past-the-end", With(Rle8Codes(8, 8, noCodes), 10, 0xFFFFFF00u),
              "ends before the pixels"),
      HandedOn("png-renamed", Png(500, 300), 0),
      // 261 KB that claim 16384 x 16384: refused before any reader allocates.
      Refused("png-renamed-claims-16384-square", Png(16384, 16384, 261 * 1024),
              "PNG picture of 16384 x 16384 pixels needs more than the 40 MB"),
      HandedOn("png-inside", Inside(kBiPng, Png(100, 100)), 14 + 40),
      // JPEG readers decode at an eighth: 2048 x 2048 fits.
      HandedOn("jpeg-inside-16384-square", Inside(4, Jpeg(16384, 16384)), 14 + 40),
      Refused("jpeg-renamed-65535-square", Jpeg(65535, 65535),
              "JPEG picture of 65535 x 65535 pixels needs more"),
      Refused("png-inside-damaged", Inside(kBiPng, Bytes(10, 7)), "PNG picture is damaged"),
      Refused("claims-2^31-square-in-24-kb",
              Resized(Claim(small, 0x7FFFFFFF, 0x7FFFFFFF), 24 * 1024),
              "ends before the pixels its header declares (2147483647 x 2147483647)"),
      Refused("claims-2^31-square-top-down",
              Resized(Claim(small, 0x7FFFFFFF, 0x80000001u), 24 * 1024), "ends before the pixels"),
      Refused("offset-past-the-end", With(small, 10, 0xFFFFFFF0u), "ends before the pixels"),
      // Three rows of 3,000: the sampled rows nearest the file's start hold them.
      Shown("three-rows-of-a-tall-picture", Claim(small, 4, 3000), 3, 2048),
      Refused("masks-past-the-end", Resized(fields, 60), "damaged or incomplete"),
      // One preview column stands for 32,768 pixels of a 2^26-pixel row that
      // the file holds a few of.
      Shown("2^26-wide-in-150-bytes", Resized(Claim(fields, 1u << 26, 2), 150), 2048, 1),
      Refused("empty", {}, "the file is empty"),
      Refused("text", {'h', 'e', 'l', 'l', 'o', '\n'}, "not a picture"),
      Refused("header-of-200-bytes", With(small, 14, 200), "its 200-byte header is of a kind"),
      Refused("negative-width", With(small, 18, 0xFFFFFFF8u), "its width is negative: -8 pixels"),
      Refused("seven-bit-pixels", With(small, 28, 7, 2), "7 bits a pixel"),
      Refused("huffman", huffman, "Huffman"),
      Refused("no-width", With(small, 18, 0), "no usable size"),
      Refused("most-negative-height", With(small, 22, 0x80000000u), "no usable size"),
      Refused("cmyk", With(small, 30, 11), "compression this program cannot read (11)"),
  };
}

TEST(MakePreviewTest, HostileFilesStayWithinTheirBounds) {
  TempFolder folder;
  for (const HostileCase& c : Hostile()) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.Write("x.bmp", c.bytes);
    const File file = File::Open(path, File::Mode::Read);
    const std::size_t baseline = g_live.load();
    g_peak = baseline;
    g_largestAllocation = 0;
    g_watching = true;
    std::optional<Preview> preview;
    std::string reason;
    try {
      preview = MakePreview(file);
    } catch (const Error& e) {
      reason = e.Description();
      EXPECT_TRUE(e.Is(ErrorNumber::PictureUnreadable));
    }
    g_watching = false;
    // The picture itself takes 16 MB at the most.
    EXPECT_LT(g_peak.load() - baseline, std::size_t{64} << 20);
    EXPECT_LT(g_largestAllocation.load(), std::size_t{17} << 20);
    if (!c.reason.empty()) {
      EXPECT_FALSE(preview.has_value());
      EXPECT_NE(reason.find("The picture cannot be shown: "), std::string::npos) << reason;
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    } else if (c.streamAt != kNoStream) {
      ASSERT_TRUE(preview && preview->embedded) << reason;
      EXPECT_EQ(preview->embedded->offset, static_cast<std::uint64_t>(c.streamAt));
      EXPECT_LE(preview->embedded->maxBytes, std::uint64_t{40} << 20);
      EXPECT_LE(std::max(preview->embedded->outWidth, preview->embedded->outHeight), 2048u);
    } else {
      ASSERT_TRUE(preview && preview->picture) << reason;
      EXPECT_EQ(preview->picture->width, c.width);
      EXPECT_EQ(preview->picture->height, c.height);
    }
  }
}

// A short file claiming 2^25 rows, every row averaged: only the rows it
// holds are visited, not the millions it claims.
TEST(MakePreviewTest, ShortFileReadsOnlyTheRowsItHolds) {
  BitmapShape shape = ShapeOf(40, 1, 300, 4);
  Bytes bytes = Claim(testing::EncodeBitmap(shape, [](auto x, auto y) { return (x ^ y) & 1; }), 300,
                      1u << 25);
  TempFolder folder;
  const Preview preview =
      MakeFrom(folder.Write("x.bmp", bytes), {.maxSide = 32, .rowsPerPreviewRow = 0});
  ASSERT_TRUE(preview.picture.has_value());
  EXPECT_EQ(preview.picture->height, 32u);
}

}  // namespace
}  // namespace quorrin
