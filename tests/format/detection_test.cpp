// Formats told by content, whatever the name, and the byte sources.
#include <gtest/gtest.h>

#include "common/file_access.h"
#include "common/table_rows.h"
#include "format/bytes.h"
#include "format/fixtures.h"
#include "format/format_checks.h"
#include "support/expect_error.h"
#include "support/temp_folder.h"

namespace quorrin::format {
namespace {

using testing::Bytes;

struct FormatRow {
  const char* name;
  Bytes head;
  Format format;
};

class DetectionTest : public ::testing::TestWithParam<FormatRow> {};

TEST_P(DetectionTest, TellsTheFormatBySignature) {
  const FormatRow& row = GetParam();
  ImageFields fields;
  try {
    fields = testing::Read(row.head);
  } catch (const Error& e) {
    // A bare signature is a damaged file of that format, never "not an image".
    EXPECT_FALSE(e.Is(ErrorNumber::NotAnImage)) << e.Description();
    return;
  }
  EXPECT_EQ(fields.format, row.format);
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, DetectionTest,
    ::testing::Values(FormatRow{"Bitmap", {'B', 'M'}, Format::Bitmap},
                      FormatRow{"Jpeg", {0xFF, 0xD8, 0xFF}, Format::Jpeg},
                      FormatRow{"TiffLittle", {'I', 'I', 42, 0}, Format::Tiff},
                      FormatRow{"TiffBig", {'M', 'M', 0, 42}, Format::Tiff},
                      FormatRow{"BigTiffLittle", {'I', 'I', 43, 0}, Format::Tiff},
                      FormatRow{"BigTiffBig", {'M', 'M', 0, 43}, Format::Tiff},
                      FormatRow{"Png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, Format::Png}),
    [](const auto& info) { return std::string(info.param.name); });

struct NotImageRow {
  const char* name;
  Bytes head;
};

class NotAnImageTest : public ::testing::TestWithParam<NotImageRow> {};

TEST_P(NotAnImageTest, IsRefused) {
  EXPECT_ERROR(testing::Read(GetParam().head), ErrorNumber::NotAnImage,
               "This file is not a BMP, JPEG, TIFF or PNG image");
}

INSTANTIATE_TEST_SUITE_P(Heads, NotAnImageTest,
                         ::testing::Values(NotImageRow{"Empty", {}}, NotImageRow{"OneByte", {'B'}},
                                           NotImageRow{"Text", {'h', 'e', 'l', 'l', 'o'}},
                                           NotImageRow{"JpegWithoutMarker", {0xFF, 0xD8, 0x00}},
                                           NotImageRow{"TiffWrongMagic", {'I', 'I', 44, 0}},
                                           NotImageRow{"MixedByteOrder", {'I', 'M', 42, 0}},
                                           // A PNG signature with its line-ending check mangled.
                                           NotImageRow{"PngTextMode",
                                                       {0x89, 'P', 'N', 'G', '\n', 0x1A, '\n', 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ByteSourceTest, MemorySourceReadsUpToItsEnd) {
  const Bytes bytes = {1, 2, 3, 4};
  const MemorySource source(bytes.data(), bytes.size());
  std::uint8_t out[8] = {};
  EXPECT_EQ(source.ReadUpTo(2, out, 8), 2u);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 4);
  EXPECT_EQ(source.ReadUpTo(4, out, 8), 0u);
  EXPECT_EQ(source.ReadUpTo(~std::uint64_t{0}, out, 8), 0u);
}

TEST(ByteSourceTest, FileSourceReadsTheOpenFile) {
  quorrin::testing::TempFolder folder;
  const std::string path = folder.Write("a.bmp", std::vector<unsigned char>{'B', 'M', 7, 8, 9});
  const File file = File::Open(path, File::Mode::Read);
  const FileSource source(file);
  EXPECT_EQ(source.Size(), 5u);
  std::uint8_t out[4] = {};
  EXPECT_EQ(source.ReadUpTo(3, out, 4), 2u);
  EXPECT_EQ(out[0], 8);
  EXPECT_EQ(out[1], 9);
}

TEST(ByteSourceTest, BlockCacheReadsAcrossBlocksAndThePastEnd) {
  Bytes bytes(3 * BlockCache::kBlockSize + 17);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  const MemorySource memory(bytes.data(), bytes.size());
  const BlockCache cache(memory);
  EXPECT_EQ(cache.Size(), bytes.size());
  const std::uint64_t block = BlockCache::kBlockSize;
  const std::pair<std::uint64_t, std::size_t> reads[] = {{0, 10},
                                                         {block - 3, 9},
                                                         {5, 40},
                                                         {2 * block - 1, 2},
                                                         {3 * block + 10, 20},
                                                         {3 * block + 17, 4},
                                                         {block - 100, block - 1},
                                                         {10, block + 5}};
  for (const auto& [offset, count] : reads) {
    Bytes fromCache(count, 0xEE), direct(count, 0xEE);
    const std::size_t n = cache.ReadUpTo(offset, fromCache.data(), count);
    EXPECT_EQ(n, memory.ReadUpTo(offset, direct.data(), count)) << offset;
    EXPECT_EQ(fromCache, direct) << offset;
  }
}

// A page far into the file, past the first block the cache holds.
TEST(ByteSourceTest, FieldsPastTheFirstBlockAreRead) {
  Bytes file = fixtures::Tiff({fixtures::Page(300, 1, 300, 1, 2)});
  const std::size_t far = 200000;
  Bytes page = fixtures::Tiff({fixtures::Page(150, 1, 150, 1, 3)});
  // The second page's directory and values, moved to `far`.
  const std::size_t firstNextAt = 8 + 2 + 6 * 12;
  fixtures::PutAt(file, firstNextAt, far, 4, false);
  file.resize(far, 0);
  Bytes moved = page;
  fixtures::PutAt(moved, 4, far, 4, false);
  const std::size_t rationalAt = 8 + 2 + 3 * 12 + 8;
  for (std::size_t k = 0; k < 2; ++k)
    fixtures::PutAt(moved, rationalAt + k * 12, far + (page[rationalAt + k * 12] - 8), 4, false);
  file.insert(file.end(), moved.begin() + 8, moved.end());
  EXPECT_EQ(testing::StoredForms(testing::Read(file)),
            (std::vector<std::string>{"TIFF IFD 0: 300/1 x 300/1 per inch",
                                      "TIFF IFD 1: 150/1 x 150/1 per centimetre"}));
  testing::SetAndCheck(file, testing::Wanted(72, 72, UnitId::Inches));
}

TEST(PlanWriteTest, PatchesGoInFileOrderAndHoldOnlyChangedBytes) {
  const Bytes jpeg = fixtures::Jpeg(
      {fixtures::Jfif(1, 72, 72), fixtures::Exif(fixtures::Tiff({fixtures::Page(72, 1, 72, 1, 2)})),
       fixtures::Photoshop(72u << 16, 1, 72u << 16, 1)});
  const WritePlan plan = testing::Plan(jpeg, testing::Inch(300, std::nullopt));
  ASSERT_FALSE(plan.patches.empty());
  for (std::size_t i = 1; i < plan.patches.size(); ++i)
    EXPECT_LT(plan.patches[i - 1].offset + plan.patches[i - 1].after.size(),
              plan.patches[i].offset + 1);
  // JFIF's unit and vertical density stay: only the horizontal density's
  // two bytes (0x0048 to 0x012C) are written.
  ASSERT_EQ(plan.patches[0].field, 0u);
  EXPECT_EQ(plan.patches[0].before, (std::vector<std::uint8_t>{0x00, 0x48}));
  EXPECT_EQ(plan.patches[0].after, (std::vector<std::uint8_t>{0x01, 0x2C}));
  for (const Patch& patch : plan.patches) {
    EXPECT_NE(patch.before.front(), patch.after.front());
    EXPECT_NE(patch.before.back(), patch.after.back());
  }
}

TEST(PlanWriteTest, NothingAskedChangesNothing) {
  // Not even JFIF's unit, which any request in centimetres would change.
  const Bytes jpeg = fixtures::Jpeg({fixtures::Jfif(1, 72, 96)});
  const WritePlan plan = testing::Plan(jpeg, WantedResolution{});
  EXPECT_TRUE(plan.patches.empty());
  EXPECT_EQ(plan.storedAfter, (std::vector<std::string>{"72 x 96 dots per inch"}));
}

struct DensityRow {
  const char* name;
  Density density;
  double perMetre;
};

class DensityTest : public ::testing::TestWithParam<DensityRow> {};

TEST_P(DensityTest, PerMetre) {
  EXPECT_DOUBLE_EQ(GetParam().density.PerMetre(), GetParam().perMetre);
}

INSTANTIATE_TEST_SUITE_P(Units, DensityTest,
                         ::testing::Values(DensityRow{"Inch", {254, UnitId::Inches}, 10000},
                                           DensityRow{
                                               "Centimetre", {118.11, UnitId::Centimetres}, 11811},
                                           DensityRow{"Metre", {2835, UnitId::Metres}, 2835}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FormatNameTest, NamesEachFormat) {
  EXPECT_STREQ(FormatName(Format::Bitmap), "BMP");
  EXPECT_STREQ(FormatName(Format::Jpeg), "JPEG");
  EXPECT_STREQ(FormatName(Format::Tiff), "TIFF");
  EXPECT_STREQ(FormatName(Format::Png), "PNG");
}

}  // namespace
}  // namespace quorrin::format
