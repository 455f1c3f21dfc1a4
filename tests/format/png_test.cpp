// PNG: pHYs and an eXIf chunk's IFD0 found before IDAT, chunks checked by
// length and CRC, and writes whose CRCs match what they leave.
#include <gtest/gtest.h>

#include "common/table_rows.h"
#include "format/fixtures.h"
#include "format/format_checks.h"
#include "support/expect_error.h"

namespace quorrin::format {
namespace {

using fixtures::Chunk;
using fixtures::Page;
using fixtures::Phys;
using fixtures::Png;
using fixtures::Tiff;
using testing::Bytes;
using testing::Cm;
using testing::Cut;
using testing::HostileRow;
using testing::Inch;
using testing::Patched;
using testing::ReadRow;
using testing::SetRow;

Bytes ExifChunk(const Bytes& tiff) {
  return Chunk("eXIf", tiff);
}

// An IFD0 whose values lie right after it: the usual layout.
Bytes ExifBody(bool bigEndian) {
  return Tiff({Page(72, 1, 72, 1, 2)}, {bigEndian, false, false});
}

class PngReadTest : public ::testing::TestWithParam<ReadRow> {};

TEST_P(PngReadTest, FindsTheFields) {
  testing::ExpectRead(GetParam(), Format::Png);
}

Bytes PrefixedExif() {
  Bytes body(6);
  const char prefix[] = "Exif\0";
  std::copy(prefix, prefix + 6, body.begin());
  fixtures::Append(body, ExifBody(false));
  return ExifChunk(body);
}

// Chunks put between the last IDAT and IEND, where some writers keep them.
Bytes AfterImageData(Bytes png, const std::vector<Bytes>& chunks) {
  const Bytes iend(png.end() - 12, png.end());
  png.resize(png.size() - 12);
  for (const Bytes& chunk : chunks) fixtures::Append(png, chunk);
  fixtures::Append(png, iend);
  return png;
}

INSTANTIATE_TEST_SUITE_P(
    Files, PngReadTest,
    ::testing::Values(
        ReadRow{"Phys",
                Png({Phys(11811, 3780, 1)}),
                {"pHYs: 11811 x 3780 per metre"},
                ErrorNumber::None},
        ReadRow{"PhysAspectOnly",
                Png({Phys(1, 2, 0)}),
                {"pHYs: 1 x 2 aspect ratio"},
                ErrorNumber::None},
        ReadRow{"PhysAndExif",
                Png({Chunk("gAMA", {0, 0, 0, 1}), Phys(2835, 2835, 1), ExifChunk(ExifBody(true))}),
                {"pHYs: 2835 x 2835 per metre", "eXIf IFD0: 72/1 x 72/1 per inch"},
                ErrorNumber::None},
        ReadRow{"ExifWithJpegPrefix",
                Png({Phys(2835, 2835, 1), PrefixedExif()}),
                {"pHYs: 2835 x 2835 per metre", "eXIf IFD0: 72/1 x 72/1 per inch"},
                ErrorNumber::None},
        ReadRow{"PhysAndXmp",
                Png({Phys(2835, 2835, 1), fixtures::XmpChunk(fixtures::XmpPacket(
                                              fixtures::XmpAttributes("72/1", "72/1", "2"), 20))}),
                {"pHYs: 2835 x 2835 per metre", "XMP: 72/1 x 72/1 per inch"},
                ErrorNumber::None},
        // Compressed text can be neither read without inflating it nor rewritten in
        // place: the resolution it may state would keep its old value, so the file is
        // refused.
        ReadRow{"CompressedXmpRefusesTheWrite",
                Png({Phys(2835, 2835, 1), fixtures::XmpChunk("x\x9C", true)}),
                {"pHYs: 2835 x 2835 per metre"},
                ErrorNumber::NotWritableInPlace},
        // Some tools write XMP as a "Raw profile" text chunk, compressed or in hex.
        ReadRow{"RawProfileXmpRefusesTheWrite",
                Png({Phys(2835, 2835, 1),
                     Chunk("zTXt", [] {
                       Bytes data;
                       fixtures::Append(data, std::string("Raw profile type xmp", 21));
                       fixtures::Append(data, Bytes{0, 0x78, 0x9C});
                       return data;
                     }())}),
                {"pHYs: 2835 x 2835 per metre"},
                ErrorNumber::NotWritableInPlace},
        ReadRow{"CompressedXmpAfterTheImageDataRefusesTheWrite",
                AfterImageData(Png({Phys(2835, 2835, 1)}), {fixtures::XmpChunk("x\x9C", true)}),
                {"pHYs: 2835 x 2835 per metre"},
                ErrorNumber::NotWritableInPlace},
        ReadRow{"ExifAndXmpAfterTheImageData",
                AfterImageData(Png({Phys(2835, 2835, 1)}),
                               {Chunk("tEXt", {'a', 0, 'b'}), ExifChunk(ExifBody(true)),
                                fixtures::XmpChunk(fixtures::XmpPacket(
                                    fixtures::XmpAttributes("72/1", "72/1", "2"), 4))}),
                {"pHYs: 2835 x 2835 per metre", "eXIf IFD0: 72/1 x 72/1 per inch",
                 "XMP: 72/1 x 72/1 per inch"},
                ErrorNumber::None},
        // Bytes after IEND: what lies before them is not taken for chunks.
        ReadRow{"TrailingChunksNotEndingTheFile",
                [] {
                  Bytes png = AfterImageData(Png({Phys(1, 1, 1)}), {ExifChunk(ExifBody(false))});
                  png.push_back(0);
                  return png;
                }(),
                {"pHYs: 1 x 1 per metre"}, ErrorNumber::None},
        ReadRow{"NoPhys", Png({}), {}, ErrorNumber::NotWritableInPlace},
        // eXIf alone cannot be set: pHYs would still state no resolution.
        ReadRow{"ExifWithoutPhys",
                Png({ExifChunk(ExifBody(false))}),
                {"eXIf IFD0: 72/1 x 72/1 per inch"},
                ErrorNumber::NotWritableInPlace}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PngReadTest, ReadsTheStartAndTheEndOfTheFileOnly) {
  const Bytes file =
      AfterImageData(Png({Phys(2835, 2835, 1)}),
                     {Chunk("IDAT", Bytes(1u << 20, 0x11)), ExifChunk(ExifBody(false))});
  testing::WatchedSource source(file);
  EXPECT_EQ(ReadFields(source).fields.size(), 2u);
  EXPECT_LE(source.asked, 3u * 64 * 1024);
}

TEST(PngReadTest, CompressedXmpSaysWhy) {
  const ImageFields fields =
      testing::Read(Png({Phys(2835, 2835, 1), fixtures::XmpChunk("x\x9C", true)}));
  ASSERT_TRUE(fields.refusal);
  EXPECT_EQ(fields.refusal->Description(),
            "The resolution cannot be written in place: the PNG's XMP is in a compressed iTXt "
            "chunk, which cannot be read or changed in place, and may state a resolution");
}

TEST(PngReadTest, NoPhysSaysWhy) {
  const ImageFields fields = testing::Read(Png({}));
  ASSERT_TRUE(fields.refusal);
  EXPECT_EQ(fields.refusal->Description(),
            "The resolution cannot be written in place: the PNG has no pHYs chunk, and adding "
            "one would rewrite the file");
}

Bytes Corrupt(Bytes bytes, std::size_t at) {
  bytes[at] ^= 0x01;
  return bytes;
}

// The first chunk after IHDR starts at 8 + 25 = 33: its length at 33, type
// at 37, data at 41.
constexpr std::size_t kSecondChunk = 33;

Bytes WithLength(Bytes file, std::size_t at, std::uint32_t length) {
  fixtures::PutAt(file, at, length, 4, true);
  return file;
}

class PngHostileTest : public ::testing::TestWithParam<HostileRow> {};

TEST_P(PngHostileTest, IsRefusedAsDamaged) {
  EXPECT_ERROR(testing::Read(GetParam().file), ErrorNumber::MalformedImage, GetParam().description);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PngHostileTest,
    ::testing::Values(
        HostileRow{"PhysCrcMismatch", Corrupt(Png({Phys(2835, 2835, 1)}), kSecondChunk + 8),
                   "The image is damaged: the PNG's pHYs chunk fails its CRC check"},
        HostileRow{"IhdrCrcMismatch", Corrupt(Png({Phys(2835, 2835, 1)}), 16),
                   "The image is damaged: the PNG's IHDR chunk fails its CRC check"},
        HostileRow{"ExifCrcMismatch",
                   Corrupt(Png({Phys(1, 1, 1), ExifChunk(ExifBody(false))}), kSecondChunk + 30),
                   "The image is damaged: the PNG's eXIf chunk fails its CRC check"},
        HostileRow{"HugeChunkLength", WithLength(Png({Phys(1, 1, 1)}), kSecondChunk, 0x7FFFFFF0),
                   "The image is damaged: the PNG's pHYs chunk runs past the end of the file"},
        HostileRow{"LengthPastThirtyOneBits",
                   WithLength(Png({Phys(1, 1, 1)}), kSecondChunk, 0xFFFFFFF0),
                   "The image is damaged: a PNG chunk's length is out of range"},
        HostileRow{"CutInsidePhys", Cut(Png({Phys(1, 1, 1)}), kSecondChunk + 12),
                   "The image is damaged: the PNG's pHYs chunk runs past the end of the file"},
        HostileRow{"PhysWrongLength", Png({Chunk("pHYs", Bytes(8, 1))}),
                   "The image is damaged: the PNG's pHYs chunk is not 9 bytes long"},
        HostileRow{"TwoPhys", Png({Phys(1, 1, 1), Phys(2, 2, 1)}),
                   "The image is damaged: the PNG has more than one pHYs chunk"},
        HostileRow{"NoIdat", Cut(Png({Phys(1, 1, 1)}), kSecondChunk + 21),
                   "The image is damaged: a PNG chunk runs past the end of the file"},
        HostileRow{"TypeNotLetters", Png({Chunk("p1Ys", Bytes(9, 1))}),
                   "The image is damaged: a PNG chunk's type is not four letters"},
        HostileRow{"IhdrNotFirst", Corrupt(Png({}), 12 + 3),
                   "The image is damaged: the PNG does not start with its IHDR chunk"},
        HostileRow{"ExifDirectoryPastItsChunk",
                   Png({Phys(1, 1, 1), ExifChunk(Bytes{'I', 'I', 42, 0, 200, 0, 0, 0})}),
                   "The image is damaged: eXIf IFD0 points past the end of its data"}),
    [](const auto& info) { return std::string(info.param.name); });

class PngSetTest : public ::testing::TestWithParam<SetRow> {};

TEST_P(PngSetTest, StoresWhatThePlanSaysWithMatchingCrcs) {
  const SetRow& row = GetParam();
  EXPECT_EQ(testing::Plan(row.file, row.wanted).storedAfter, row.storedAfter);
  // Reading again checks every CRC the write left.
  testing::SetAndCheck(row.file, row.wanted);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PngSetTest,
    ::testing::Values(
        SetRow{"PerMetre",
               Png({Phys(2835, 2835, 1)}),
               testing::Wanted(11811, 11811, UnitId::Metres),
               {"11811 x 11811 per metre"}},
        SetRow{"PerInchRoundsToWholePerMetre",
               Png({Phys(2835, 2835, 1)}),
               testing::Wanted(300, 72, UnitId::Inches),
               {"11811 x 2835 per metre"}},
        SetRow{"AspectGetsAUnit",
               Png({Phys(1, 1, 0)}),
               testing::Wanted(100, 100, UnitId::Centimetres),
               {"10000 x 10000 per metre"}},
        SetRow{"KeptAxisKeepsItsValue",
               Png({Phys(2835, 3780, 1)}),
               testing::Wanted(100, std::nullopt, UnitId::Metres),
               {"100 x 3780 per metre"}},
        SetRow{"WithXmpGrowingIntoItsPadding",
               Png({Phys(2835, 2835, 1), fixtures::XmpChunk(fixtures::XmpPacket(
                                             fixtures::XmpElements("72/1", "72/1", "2"), 20))}),
               Cm(118.11, 118.11),
               {"11811 x 11811 per metre", "11811/100 x 11811/100 per centimetre"}},
        SetRow{"WithExifAfterTheImageData",
               AfterImageData(Png({Phys(2835, 2835, 1)}), {ExifChunk(ExifBody(false))}),
               Inch(300, 300),
               {"11811 x 11811 per metre", "300/1 x 300/1 per inch"}},
        SetRow{"WithExif",
               Png({Phys(2835, 2835, 1), ExifChunk(ExifBody(true)), Chunk("tEXt", {'a', 0, 'b'})}),
               testing::Wanted(300, 300, UnitId::Inches),
               {"11811 x 11811 per metre", "300/1 x 300/1 per inch"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PngSetTest, ExifValuesAndCrcAreOnePatch) {
  const Bytes file = Png({Phys(2835, 2835, 1), ExifChunk(ExifBody(false))});
  const WritePlan plan = testing::Plan(file, testing::Wanted(300, 300, UnitId::Inches));
  std::size_t exifPatches = 0;
  for (const Patch& patch : plan.patches) exifPatches += patch.field == 1;
  EXPECT_EQ(exifPatches, 1u);
}

TEST(PngSetTest, RefusedValues) {
  const Bytes file = Png({Phys(2835, 2835, 1)});
  EXPECT_ERROR(testing::Plan(file, testing::Wanted(0.4, 1, UnitId::Metres)),
               ErrorNumber::ResolutionTooSmall,
               "The resolution is too small for the pHYs field: 0.4 pixels per metre cannot be "
               "stored there");
  EXPECT_ERROR(testing::Plan(file, testing::Wanted(3e9, 1, UnitId::Metres)), ErrorNumber::Overflow,
               "Overflow: the pHYs field holds at most 2147483647 pixels per metre, not "
               "3000000000");
  EXPECT_ERROR(
      testing::Plan(Png({Phys(1, 1, 0)}), testing::Wanted(1, std::nullopt, UnitId::Metres)),
      ErrorNumber::InvalidOperation,
      "The pHYs field states no resolution for the axis to keep (only an aspect ratio); "
      "give both the horizontal and the vertical resolution");
}

}  // namespace
}  // namespace quorrin::format
