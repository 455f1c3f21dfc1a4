#include "preview/bitmap_preview.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <string>

#include "support/bitmap_writer.h"

// The largest single allocation while `g_watching` is set, so a test can show
// that a header's claim is never allocated.
namespace {
std::atomic<bool> g_watching{false};
std::atomic<std::size_t> g_largestAllocation{0};
}  // namespace

void* operator new(std::size_t size) {
  if (g_watching.load() && size > g_largestAllocation.load()) g_largestAllocation = size;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace quorrin {
namespace {

using testing::BitmapShape;
using testing::PixelValue;

constexpr std::uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3;
constexpr std::array<std::uint32_t, 4> kMasks555{0x7C00, 0x03E0, 0x001F, 0};
constexpr std::array<std::uint32_t, 4> kMasks565{0xF800, 0x07E0, 0x001F, 0};
constexpr std::array<std::uint32_t, 4> kMasksBgrx{0xFF0000, 0xFF00, 0xFF, 0};
constexpr std::array<std::uint32_t, 4> kMasksBgra{0xFF0000, 0xFF00, 0xFF, 0xFF000000u};

class TempFolder {
 public:
  TempFolder() {
    static std::mt19937_64 random{std::random_device{}()};
    do {
      path_ =
          std::filesystem::temp_directory_path() / ("quorrin-preview-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(path_));
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  std::string Write(const std::string& name, const std::vector<unsigned char>& bytes) const {
    const std::string path = (path_ / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

 private:
  std::filesystem::path path_;
};

std::uint32_t Hash(std::uint32_t x, std::uint32_t y) {
  std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= h >> 15, h *= 0x2C1B3C6Du, h ^= h >> 12;
  return h;
}

std::vector<std::uint32_t> GreyRamp(std::size_t n) {
  std::vector<std::uint32_t> palette;
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = static_cast<std::uint32_t>(i * 255 / (n > 1 ? n - 1 : 1));
    palette.push_back((v * 7 % 256) << 16 | v << 8 | (255 - v));
  }
  return palette;
}

std::uint32_t Expand(std::uint32_t v, unsigned bits) {
  return bits == 5 ? (v << 3 | v >> 2) : (v << 2 | v >> 4);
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
// same on the other axis; computed in units of 1/(w*W) to stay exact.
std::vector<std::uint32_t> ReferenceArea(const BitmapShape& shape, const PixelValue& value,
                                         std::uint32_t outW, std::uint32_t outH) {
  const std::uint64_t w = static_cast<std::uint64_t>(shape.width), h = testing::AbsHeight(shape);
  const bool alpha = HasAlpha(shape);
  const auto overlap = [](std::uint64_t src, std::uint64_t srcUnit, std::uint64_t dst,
                          std::uint64_t dstUnit) -> std::uint64_t {
    const std::uint64_t lo = std::max(src * srcUnit, dst * dstUnit);
    const std::uint64_t hi = std::min((src + 1) * srcUnit, (dst + 1) * dstUnit);
    return hi > lo ? hi - lo : 0;
  };
  std::vector<std::uint32_t> out;
  for (std::uint64_t dy = 0; dy < outH; ++dy) {
    for (std::uint64_t dx = 0; dx < outW; ++dx) {
      std::uint64_t sum[4] = {};
      for (std::uint64_t y = dy * h / outH; y < h && y * outH < (dy + 1) * h; ++y) {
        const std::uint64_t wy = overlap(y, outH, dy, h);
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
      const std::uint64_t n = w * h;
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
    {"FieldsBgra32", 32, kBiBitfields, kMasksBgra, 97, 89, 10, 10, 9},
    // Rows longer than one positioned read are read in pieces; a piece of a
    // 1-bit row can start in the middle of a byte.
    {"Bgr24RowLongerThanOneRead", 24, kBiRgb, {}, 400003, 3, 2048, 2048, 1},
    {"Palette1RowLongerThanOneRead", 1, kBiRgb, {}, 9000001, 2, 1000, 1000, 1},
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
    {"Os2SecondHeader", [] { return With(Small24(), 14, 64); }, false},
    {"UnknownHeaderSize", [] { return With(Small24(), 14, 41); }, false},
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
    {"FieldsOn24Bits", [] { return With(Small24(), 30, kBiBitfields); }, false},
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
     false},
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
  EXPECT_EQ(picture->pixels, (std::vector<std::uint32_t>{0xFFABCDEFu, 0xFF123456u}));
}

// ---------------------------------------------------------------------------

struct BoundCase {
  const char* name;
  std::uint64_t fileSize;
  BitmapLayout layout;
  std::uint64_t expected;
};

void PrintTo(const BoundCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr std::uint64_t kCap = std::uint64_t{1} << 30;

const BoundCase kBounds[] = {
    {"Plain24", 24576, {.infoHeaderSize = 40, .bitCount = 24, .valid = true}, 24576 * 4},
    {"Plain1", 1000, {.infoHeaderSize = 40, .bitCount = 1, .valid = true}, 1000 * 8 * 4},
    {"Os2Core8", 1000, {.infoHeaderSize = 12, .bitCount = 8, .valid = true}, 1000 * 4},
    // Run-length codes can skip any number of pixels: the header bounds them.
    {"RunLength8",
     1000,
     {.infoHeaderSize = 40, .width = 4000, .height = 4000, .bitCount = 8, .compression = 1,
      .valid = true},
     std::uint64_t{4000} * 4000 * 4},
    {"RunLength4TopDown",
     100,
     {.infoHeaderSize = 40, .width = 30, .height = -20, .bitCount = 4, .compression = 2,
      .valid = true},
     30 * 20 * 4},
    {"RunLengthCapped",
     1000,
     {.infoHeaderSize = 40, .width = 60000, .height = 60000, .bitCount = 8, .compression = 1,
      .valid = true},
     kCap},
    {"RunLengthNoWidth",
     1000,
     {.infoHeaderSize = 40, .width = -5, .height = 10, .bitCount = 8, .compression = 1,
      .valid = true},
     0},
    {"NotABitmap", 1000, {}, 1000 * 1032 * 4},
    {"CappedLargeFile", std::uint64_t{1} << 40, {.bitCount = 24, .valid = true}, kCap},
    {"NoOverflowNearTheTop", ~std::uint64_t{0}, {}, kCap},
    {"EmptyFile", 0, {}, 0},
};

class BoundTest : public ::testing::TestWithParam<BoundCase> {};

TEST_P(BoundTest, FollowsTheFileNotTheHeader) {
  EXPECT_EQ(DecodeMemoryBound(GetParam().fileSize, GetParam().layout, kCap), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Bounds, BoundTest, ::testing::ValuesIn(kBounds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorrin
