// JPEG: JFIF, EXIF IFD0, Photoshop's record and XMP found between SOI and
// SOS, hostile segment layouts refused, and writes that reach every field.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/table_rows.h"
#include "format/fixtures.h"
#include "format/format_checks.h"
#include "support/expect_error.h"

namespace quorrin::format {
namespace {

using fixtures::Exif;
using fixtures::Jfif;
using fixtures::Jpeg;
using fixtures::Page;
using fixtures::Photoshop;
using fixtures::Tiff;
using fixtures::Xmp;
using fixtures::XmpAttributes;
using fixtures::XmpElements;
using testing::Bytes;
using testing::Cm;
using testing::Cut;
using testing::HostileRow;
using testing::Inch;
using testing::Patched;
using testing::ReadRow;
using testing::SetRow;

constexpr fixtures::TiffOptions kMotorola{true, false, false};
constexpr std::uint32_t k300 = 300u << 16, k72 = 72u << 16;

Bytes ExifNoResolution() {
  return Exif(Tiff({{fixtures::Short(271, 1), fixtures::Short(274, 1)}}));
}

class JpegReadTest : public ::testing::TestWithParam<ReadRow> {};

TEST_P(JpegReadTest, FindsEveryField) {
  testing::ExpectRead(GetParam(), Format::Jpeg);
}

INSTANTIATE_TEST_SUITE_P(
    Files, JpegReadTest,
    ::testing::Values(
        ReadRow{"JfifOnly",
                Jpeg({Jfif(1, 72, 96)}),
                {"JFIF: 72 x 96 dots per inch"},
                ErrorNumber::None},
        ReadRow{"JfifCentimetres",
                Jpeg({Jfif(2, 28, 28)}),
                {"JFIF: 28 x 28 dots per centimetre"},
                ErrorNumber::None},
        ReadRow{"JfifAspectOnly",
                Jpeg({Jfif(0, 1, 2)}),
                {"JFIF: 1 x 2 aspect ratio"},
                ErrorNumber::None},
        ReadRow{"ExifOnlyMotorola",
                Jpeg({Exif(Tiff({Page(300, 1, 300, 1, 2)}, kMotorola))}),
                {"EXIF IFD0: 300/1 x 300/1 per inch"},
                ErrorNumber::None},
        ReadRow{"JfifAndExif",
                Jpeg({Jfif(1, 72, 72), Exif(Tiff({Page(72, 1, 72, 1, 2)}))}),
                {"JFIF: 72 x 72 dots per inch", "EXIF IFD0: 72/1 x 72/1 per inch"},
                ErrorNumber::None},
        // EXIF that states no resolution is no field; JFIF still is.
        ReadRow{"ExifWithoutResolution",
                Jpeg({Jfif(1, 72, 72), ExifNoResolution()}),
                {"JFIF: 72 x 72 dots per inch"},
                ErrorNumber::None},
        ReadRow{"Photoshop",
                Jpeg({Photoshop(k300, 1, k72, 2)}),
                {"Photoshop: 300 x 72 per inch"},
                ErrorNumber::None},
        ReadRow{"PhotoshopShownPerCentimetre",
                Jpeg({Photoshop(k300, 2, k300, 2)}),
                {"Photoshop: 300 x 300 per inch, shown per centimetre"},
                ErrorNumber::None},
        ReadRow{"XmpAttributes",
                Jpeg({Xmp(XmpAttributes("300/1", "300/1", "2"), 100)}),
                {"XMP: 300/1 x 300/1 per inch"},
                ErrorNumber::None},
        ReadRow{"XmpElementsDecimal",
                Jpeg({Xmp(XmpElements("72", "72.5", "3"), 0)}),
                {"XMP: 72 x 72.5 per centimetre"},
                ErrorNumber::None},
        ReadRow{"XmpEmptyUnit",
                Jpeg({Xmp(XmpElements("72", "72", ""), 0)}),
                {"XMP: 72 x 72 (unit not understood)"},
                ErrorNumber::NotWritableInPlace},
        ReadRow{"XmpValueNotANumber",
                Jpeg({Xmp(XmpAttributes("72/1", "&#55;2", "2"), 9)}),
                {"XMP: 72/1 x &#55;2 per inch"},
                ErrorNumber::NotWritableInPlace},
        // A lost quote makes the first value run on into the second property.
        ReadRow{"XmpValuesRunTogether",
                Jpeg({Xmp("<x tiff:XResolution=\"72/1 tiff:YResolution=\"72/1\"/>", 9)}),
                {"XMP: 72/1 tiff:YResolution= x 72/1 per inch"},
                ErrorNumber::NotWritableInPlace},
        ReadRow{"XmpWithoutYResolution",
                Jpeg({Jfif(1, 72, 72), Xmp("<x tiff:XResolution=\"72/1\"/>", 10)}),
                {"JFIF: 72 x 72 dots per inch", "XMP: 72/1 x (none) per inch"},
                ErrorNumber::NotWritableInPlace},
        ReadRow{"AllFour",
                Jpeg({Jfif(1, 72, 72), Exif(Tiff({Page(72, 1, 72, 1, 2)})),
                      Xmp(XmpAttributes("72/1", "72/1", "2"), 20), Photoshop(k72, 1, k72, 1)}),
                {"JFIF: 72 x 72 dots per inch", "EXIF IFD0: 72/1 x 72/1 per inch",
                 "XMP: 72/1 x 72/1 per inch", "Photoshop: 72 x 72 per inch"},
                ErrorNumber::None},
        ReadRow{"NoField", Jpeg({ExifNoResolution()}), {}, ErrorNumber::NotWritableInPlace}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JpegReadTest, XmpElementsWithAnEmptyUnitAreNotAnInchField) {
  // An empty tiff:ResolutionUnit element is not the TIFF default: no unit.
  const ImageFields fields = testing::Read(Jpeg({Xmp(XmpElements("72", "72", ""), 0)}));
  ASSERT_EQ(fields.fields.size(), 1u);
  EXPECT_FALSE(fields.fields[0].x);
}

TEST(JpegReadTest, NeverReadsTheEntropyCodedData) {
  Bytes file = Jpeg({Jfif(1, 72, 72), Exif(Tiff({Page(72, 1, 72, 1, 2)}))});
  file.resize(file.size() + (4u << 20), 0x2A);  // four megabytes of scan
  testing::WatchedSource source(file);
  EXPECT_EQ(ReadFields(source).fields.size(), 2u);
  const std::uint64_t asked = source.asked;
  // Planning reads the file again, as little.
  PlanWrite(ReadFields(source), source, Inch(300, 300));
  EXPECT_LE(asked, 64u * 1024);
  EXPECT_LE(source.asked, 4 * asked);
}

Bytes WithLength(Bytes segment, std::uint16_t length) {
  segment[2] = static_cast<std::uint8_t>(length >> 8);
  segment[3] = static_cast<std::uint8_t>(length);
  return segment;
}

Bytes Raw(std::initializer_list<Bytes> parts) {
  Bytes out = {0xFF, 0xD8};
  for (const Bytes& part : parts) fixtures::Append(out, part);
  return out;
}

// EXIF whose IFD0 lies past the segment's end but inside the file.
Bytes ExifPointingOutside() {
  Bytes tiff = Tiff({Page(1, 1, 1, 1, 2)});
  fixtures::PutAt(tiff, 4, 4000, 4, false);
  Bytes file = Jpeg({Exif(tiff)});
  file.resize(6000, 0);
  return file;
}

Bytes PhotoshopCutRecord() {
  Bytes data;
  fixtures::Append(data, std::string("Photoshop 3.0", 14));
  fixtures::Append(data, std::string("8BIM"));
  fixtures::Append(data, Bytes{0x03, 0xED, 0, 0, 0, 0, 0, 4, 0, 1, 0, 0});
  return fixtures::Segment(0xED, data);
}

class JpegHostileTest : public ::testing::TestWithParam<HostileRow> {};

TEST_P(JpegHostileTest, IsRefusedAsDamaged) {
  EXPECT_ERROR(testing::Read(GetParam().file), ErrorNumber::MalformedImage, GetParam().description);
}

INSTANTIATE_TEST_SUITE_P(
    Files, JpegHostileTest,
    ::testing::Values(
        HostileRow{"SegmentCut", Cut(Jpeg({Jfif(1, 72, 72)}), 12),
                   "The image is damaged: a JPEG segment runs past the end of the file"},
        HostileRow{"HugeSegmentLength", Raw({WithLength(Jfif(1, 72, 72), 0xFFFF)}),
                   "The image is damaged: a JPEG segment runs past the end of the file"},
        HostileRow{"LengthBelowTwo", Raw({WithLength(Jfif(1, 72, 72), 1)}),
                   "The image is damaged: a JPEG segment's length is less than its own two bytes"},
        HostileRow{"EndsAtTheLengthField", Raw({Bytes{0xFF, 0xE0, 0x00}}),
                   "The image is damaged: a JPEG segment's length runs past the end of the file"},
        HostileRow{"NoScan", Raw({Jfif(1, 72, 72), Bytes{0xFF, 0xD9}}),
                   "The image is damaged: the JPEG ends before its image data"},
        HostileRow{"FileEndsBeforeTheScan", Raw({Jfif(1, 72, 72)}),
                   "The image is damaged: a JPEG segment runs past the end of the file"},
        HostileRow{"GarbageBetweenSegments", Raw({Jfif(1, 72, 72), Bytes{0x00, 0xFF}}),
                   "The image is damaged: a JPEG segment does not start with a marker"},
        HostileRow{"JfifCut", Raw({fixtures::Segment(0xE0, Bytes{'J', 'F', 'I', 'F', 0, 1})}),
                   "The image is damaged: the JFIF segment is cut short"},
        HostileRow{"ExifDirectoryOutsideItsSegment", ExifPointingOutside(),
                   "The image is damaged: EXIF IFD0 points past the end of its data"},
        HostileRow{"PhotoshopRecordCut", Raw({PhotoshopCutRecord()}),
                   "The image is damaged: Photoshop's resolution record is cut short"}),
    [](const auto& info) { return std::string(info.param.name); });

class JpegSetTest : public ::testing::TestWithParam<SetRow> {};

TEST_P(JpegSetTest, StoresWhatThePlanSays) {
  const SetRow& row = GetParam();
  EXPECT_EQ(testing::Plan(row.file, row.wanted).storedAfter, row.storedAfter);
  testing::SetAndCheck(row.file, row.wanted);
}

INSTANTIATE_TEST_SUITE_P(
    Files, JpegSetTest,
    ::testing::Values(
        SetRow{"JfifPerInch", Jpeg({Jfif(1, 72, 72)}), Inch(300, 300), {"300 x 300 dots per inch"}},
        SetRow{"JfifMetresAsCentimetres",
               Jpeg({Jfif(1, 72, 72)}),
               testing::Wanted(11811, 11850, UnitId::Metres),
               {"118 x 118 dots per centimetre"}},
        SetRow{"JfifAspectGetsAUnit",
               Jpeg({Jfif(0, 1, 1)}),
               Cm(40, 20),
               {"40 x 20 dots per centimetre"}},
        // 254 dots per inch kept is 100 per centimetre.
        SetRow{"JfifKeptAxisFollowsTheUnit",
               Jpeg({Jfif(1, 72, 254)}),
               Cm(50, std::nullopt),
               {"50 x 100 dots per centimetre"}},
        SetRow{"JfifAndExif",
               Jpeg({Jfif(1, 72, 72), Exif(Tiff({Page(72, 1, 72, 1, 2)}))}),
               Inch(300, 300),
               {"300 x 300 dots per inch", "300/1 x 300/1 per inch"}},
        SetRow{"ExifMotorolaCentimetres",
               Jpeg({Exif(Tiff({Page(72, 1, 72, 1, 2)}, kMotorola))}),
               Cm(118.11, 118.11),
               {"11811/100 x 11811/100 per centimetre"}},
        SetRow{"PhotoshopPerInch",
               Jpeg({Photoshop(k72, 1, k72, 1)}),
               Inch(300, 150),
               {"300 x 150 per inch"}},
        SetRow{"PhotoshopPerCentimetre",
               Jpeg({Photoshop(k72, 1, k72, 1)}),
               Cm(100, 100),
               {"254 x 254 per inch, shown per centimetre"}},
        SetRow{"XmpGrowsIntoItsPadding",
               Jpeg({Xmp(XmpAttributes("72/1", "72/1", "2"), 8)}),
               Inch(300, 300),
               {"300/1 x 300/1 per inch"}},
        SetRow{"XmpShrinksAndGivesPaddingBack",
               Jpeg({Xmp(XmpElements("3000000/10000", "300/1", "2"), 0)}),
               Cm(5, 5),
               {"5/1 x 5/1 per centimetre"}},
        SetRow{"XmpSameLengthNeedsNoPadding",
               Jpeg({Xmp(XmpAttributes("72/1", "72/1", "2"), 0)}),
               Inch(96, 96),
               {"96/1 x 96/1 per inch"}},
        SetRow{"XmpWithoutUnitStoresInches",
               Jpeg({Xmp("<x tiff:XResolution=\"72/1\" tiff:YResolution=\"72/1\"/>", 4)}),
               Cm(100, 100),
               {"254/1 x 254/1 per inch"}},
        SetRow{"AllFour",
               Jpeg({Jfif(1, 72, 72), Exif(Tiff({Page(72, 1, 72, 1, 2)})),
                     Xmp(XmpAttributes("72/1", "72/1", "2"), 20), Photoshop(k72, 1, k72, 1)}),
               Inch(300, 300),
               {"300 x 300 dots per inch", "300/1 x 300/1 per inch", "300/1 x 300/1 per inch",
                "300 x 300 per inch"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JpegSetTest, XmpPatchEndsInsideThePadding) {
  const Bytes file = Jpeg({Xmp(XmpAttributes("72/1", "72/1", "2"), 8)});
  const ImageFields fields = testing::Read(file);
  const WritePlan plan = testing::Plan(file, Inch(300, 300));
  ASSERT_EQ(plan.patches.size(), 1u);
  const std::string after(plan.patches[0].after.begin(), plan.patches[0].after.end());
  // From the first changed digit to the padding given up: two bytes taken.
  EXPECT_EQ(after.substr(0, 3), "300");
  const std::string end = "<?xpacket end";
  const auto packetEnd = std::search(file.begin(), file.end(), end.begin(), end.end());
  EXPECT_LE(plan.patches[0].offset + after.size(),
            static_cast<std::uint64_t>(packetEnd - file.begin()));
  EXPECT_EQ(fields.fields[0].offset + fields.fields[0].length,
            static_cast<std::uint64_t>(packetEnd - file.begin()));
}

struct RefusedRow {
  const char* name;
  Bytes file;
  WantedResolution wanted;
  ErrorNumber number;
  std::string description;
};

Bytes XmpWithoutEnd(const std::string& x, const std::string& y) {
  Bytes data;
  fixtures::Append(data, std::string("http://ns.adobe.com/xap/1.0/", 29));
  fixtures::Append(data, XmpAttributes(x, y, "2") + "   ");
  return data;
}

class JpegSetRefusedTest : public ::testing::TestWithParam<RefusedRow> {};

TEST_P(JpegSetRefusedTest, RaisesAndPlansNothing) {
  EXPECT_ERROR(testing::Plan(GetParam().file, GetParam().wanted), GetParam().number,
               GetParam().description);
}

INSTANTIATE_TEST_SUITE_P(
    Files, JpegSetRefusedTest,
    ::testing::Values(
        RefusedRow{"XmpWithoutRoom",
                   Jpeg({Jfif(1, 72, 72), Xmp(XmpAttributes("72/1", "72/1", "2"), 1)}),
                   Inch(300, 300), ErrorNumber::NotWritableInPlace,
                   "The resolution cannot be written in place: the XMP packet's padding holds 1 "
                   "bytes and the new values need 2, and growing the packet would rewrite the "
                   "file"},
        // Without <?xpacket end there is no padding, not even to give bytes back to.
        RefusedRow{"XmpWithoutEndShrinks",
                   Jpeg({fixtures::Segment(0xE1, XmpWithoutEnd("3000000/10000", "300/1"))}),
                   Inch(300, 300), ErrorNumber::NotWritableInPlace,
                   "The resolution cannot be written in place: the XMP packet has no end marker "
                   "and so no padding to take up a change in the values' length"},
        RefusedRow{"JfifOverflow", Jpeg({Jfif(1, 72, 72)}), Inch(70000, 300), ErrorNumber::Overflow,
                   "Overflow: the JFIF field holds at most 65535 dots per inch, not 70000"},
        RefusedRow{"JfifTooSmall", Jpeg({Jfif(1, 72, 72)}), Cm(0.4, 1),
                   ErrorNumber::ResolutionTooSmall,
                   "The resolution is too small for the JFIF field: 0.4 dots per centimetre "
                   "cannot be stored there"},
        RefusedRow{"JfifAspectWithOneAxis", Jpeg({Jfif(0, 1, 1)}), Inch(300, std::nullopt),
                   ErrorNumber::InvalidOperation,
                   "The JFIF field states no resolution for the axis to keep (only an aspect "
                   "ratio); give both the horizontal and the vertical resolution"},
        RefusedRow{"PhotoshopOverflow", Jpeg({Photoshop(k72, 1, k72, 1)}), Inch(40000, 1),
                   ErrorNumber::Overflow,
                   "Overflow: the Photoshop field holds at most 2147483647 65536ths of a pixel "
                   "per inch, not 2621440000"},
        RefusedRow{"NoField", Jpeg({ExifNoResolution()}), Inch(300, 300),
                   ErrorNumber::NotWritableInPlace,
                   "The JPEG has no field that states a resolution (JFIF, EXIF, Photoshop or "
                   "XMP), and adding one would rewrite the file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorrin::format
