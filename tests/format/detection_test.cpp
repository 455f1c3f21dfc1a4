// Formats told by content, whatever the name, and the byte sources.
#include <gtest/gtest.h>

#include "common/file_access.h"
#include "common/table_rows.h"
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

struct DensityRow {
  const char* name;
  Density density;
  double perMetre;
};

class DensityTest : public ::testing::TestWithParam<DensityRow> {};

TEST_P(DensityTest, PerMetre) {
  EXPECT_DOUBLE_EQ(GetParam().density.PerMetre(), GetParam().perMetre);
}

INSTANTIATE_TEST_SUITE_P(
    Units, DensityTest,
    ::testing::Values(DensityRow{"Inch", {254, DensityUnit::Inch}, 10000},
                      DensityRow{"Centimetre", {118.11, DensityUnit::Centimetre}, 11811},
                      DensityRow{"Metre", {2835, DensityUnit::Metre}, 2835}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatNameTest, NamesEachFormat) {
  EXPECT_STREQ(FormatName(Format::Bitmap), "BMP");
  EXPECT_STREQ(FormatName(Format::Jpeg), "JPEG");
  EXPECT_STREQ(FormatName(Format::Tiff), "TIFF");
  EXPECT_STREQ(FormatName(Format::Png), "PNG");
}

}  // namespace
}  // namespace quorrin::format
