// TIFF in both byte orders and BigTIFF: one field per page, refusals for
// tags that are missing or malformed, chains that loop or point outside the
// file, and writes that store what they promise.
#include <gtest/gtest.h>

#include "common/table_rows.h"
#include "format/fixtures.h"
#include "format/format_checks.h"
#include "support/expect_error.h"

namespace quorrin::format {
namespace {

using fixtures::Page;
using fixtures::Tiff;
using testing::Bytes;
using testing::Cm;
using testing::Cut;
using testing::HostileRow;
using testing::Inch;
using testing::Patched;
using testing::ReadRow;
using testing::SetRow;

constexpr fixtures::TiffOptions kBig{true, false, false};
constexpr fixtures::TiffOptions kBigTiff{false, true, false};

class TiffReadTest : public ::testing::TestWithParam<ReadRow> {};

TEST_P(TiffReadTest, FindsEachPage) {
  testing::ExpectRead(GetParam(), Format::Tiff);
}

std::vector<fixtures::Tag> WithoutTag(std::vector<fixtures::Tag> tags, std::uint16_t tag) {
  std::erase_if(tags, [&](const fixtures::Tag& t) { return t.tag == tag; });
  return tags;
}

std::vector<fixtures::Tag> WithTag(std::vector<fixtures::Tag> tags, fixtures::Tag tag) {
  tags.push_back(tag);
  return tags;
}

// The second page's XResolution points at the first page's.
Bytes SharedRational() {
  Bytes file = Tiff({Page(300, 1, 300, 1, 2), Page(300, 1, 300, 1, 2)});
  const std::uint32_t first = file[54];
  const std::size_t secondIfd = file[82] | file[83] << 8;
  return Patched(file, secondIfd + 2 + 3 * 12 + 8, {static_cast<std::uint8_t>(first), 0, 0, 0});
}

INSTANTIATE_TEST_SUITE_P(
    Files, TiffReadTest,
    ::testing::Values(
        ReadRow{"LittleEndian",
                Tiff({Page(300, 1, 300, 1, 2)}),
                {"TIFF IFD 0: 300/1 x 300/1 per inch"},
                ErrorNumber::None},
        ReadRow{"BigEndianCentimetres",
                Tiff({Page(11811, 100, 5906, 50, 3)}, kBig),
                {"TIFF IFD 0: 11811/100 x 5906/50 per centimetre"},
                ErrorNumber::None},
        ReadRow{"NoUnitTagMeansInch",
                Tiff({Page(72, 1, 96, 1, 0)}),
                {"TIFF IFD 0: 72/1 x 96/1 per inch"},
                ErrorNumber::None},
        ReadRow{"UnitNone",
                Tiff({Page(1, 1, 2, 1, 1)}),
                {"TIFF IFD 0: 1/1 x 2/1 (no unit)"},
                ErrorNumber::None},
        ReadRow{"ZeroDenominator",
                Tiff({Page(300, 0, 300, 1, 2)}),
                {"TIFF IFD 0: 300/0 x 300/1 per inch"},
                ErrorNumber::None},
        ReadRow{"ThreePages",
                Tiff({Page(300, 1, 300, 1, 2), Page(150, 1, 150, 1, 2), Page(1, 1, 1, 1, 3)}, kBig),
                {"TIFF IFD 0: 300/1 x 300/1 per inch", "TIFF IFD 1: 150/1 x 150/1 per inch",
                 "TIFF IFD 2: 1/1 x 1/1 per centimetre"},
                ErrorNumber::None},
        ReadRow{"BigTiff",
                Tiff({Page(300, 1, 200, 1, 2), Page(7, 2, 7, 2, 3)}, kBigTiff),
                {"TIFF IFD 0: 300/1 x 200/1 per inch", "TIFF IFD 1: 7/2 x 7/2 per centimetre"},
                ErrorNumber::None},
        // One page without a resolution refuses the whole file.
        ReadRow{"SecondPageWithoutYResolution",
                Tiff({Page(300, 1, 300, 1, 2), WithoutTag(Page(1, 1, 1, 1, 2), 283)}),
                {"TIFF IFD 0: 300/1 x 300/1 per inch", "TIFF IFD 1: 1/1 x (none) per inch"},
                ErrorNumber::NotWritableInPlace},
        ReadRow{"NoResolutionTags",
                Tiff({WithoutTag(WithoutTag(Page(1, 1, 1, 1, 0), 282), 283)}),
                {"TIFF IFD 0: (none) x (none) per inch"},
                ErrorNumber::NotWritableInPlace},
        ReadRow{"ResolutionAsShort",
                Tiff({WithTag(WithoutTag(Page(1, 1, 1, 1, 2), 282), fixtures::Short(282, 300))}),
                {"TIFF IFD 0: (none) x 1/1 per inch"},
                ErrorNumber::NotWritableInPlace},
        // XResolution's value offset is the fourth entry's, at 54; 0 is the header.
        ReadRow{"RationalOnTheHeader",
                Patched(Tiff({Page(1, 1, 1, 1, 2)}), 54, {0, 0, 0, 0}),
                {"TIFF IFD 0: 2771273/8 x 1/1 per inch"},
                ErrorNumber::NotWritableInPlace},
        ReadRow{"RationalInsideItsDirectory",
                Patched(Tiff({Page(1, 1, 1, 1, 2)}), 54, {10, 0, 0, 0}),
                {"TIFF IFD 0: 196864/1 x 1/1 per inch"},
                ErrorNumber::NotWritableInPlace},
        ReadRow{"XAndYInTheSameBytes",
                Patched(Tiff({Page(300, 1, 1, 1, 2)}), 66, {86, 0, 0, 0}),
                {"TIFF IFD 0: 300/1 x 300/1 per inch"},
                ErrorNumber::NotWritableInPlace},
        ReadRow{"PagesShareAValue",
                SharedRational(),
                {"TIFF IFD 0: 300/1 x 300/1 per inch", "TIFF IFD 1: 300/1 x 300/1 per inch"},
                ErrorNumber::NotWritableInPlace},
        ReadRow{"PhotoshopRecords",
                Tiff({fixtures::PhotoshopPage(72), Page(1, 1, 1, 1, 2)}),
                {"TIFF IFD 0: 72/1 x 72/1 per inch", "TIFF IFD 1: 1/1 x 1/1 per inch",
                 "XMP: 72/1 x 72/1 per inch", "Photoshop: 72 x 72 per inch"},
                ErrorNumber::None},
        // A camera raw file on TIFF: shown; its raw page, which states no
        // resolution, refuses the write with the reason.
        ReadRow{"CameraRawLayout",
                Tiff({Page(72, 1, 72, 1, 2), WithoutTag(WithoutTag(Page(1, 1, 1, 1, 0), 282), 283)},
                     {false, false, false, {'C', 'R', 2, 0, 0, 0, 0, 0}}),
                {"TIFF IFD 0: 72/1 x 72/1 per inch", "TIFF IFD 1: (none) x (none) per inch"},
                ErrorNumber::NotWritableInPlace},
        ReadRow{"UnitTwice",
                Tiff({WithTag(Page(1, 1, 1, 1, 2), fixtures::Short(296, 3))}),
                {"TIFF IFD 0: 1/1 x 1/1 per inch"},
                ErrorNumber::NotWritableInPlace}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TiffReadTest, MissingTagIsNamedInTheRefusal) {
  const ImageFields fields =
      testing::Read(Tiff({Page(300, 1, 300, 1, 2), WithoutTag(Page(1, 1, 1, 1, 2), 283)}));
  ASSERT_TRUE(fields.refusal);
  EXPECT_EQ(fields.refusal->Description(),
            "The resolution cannot be written in place: TIFF IFD 1 has no YResolution tag, and "
            "adding one would rewrite the file");
  EXPECT_FALSE(fields.fields[0].notWritable);
  EXPECT_TRUE(fields.fields[1].notWritable);
}

class TiffHostileTest : public ::testing::TestWithParam<HostileRow> {};

TEST_P(TiffHostileTest, IsRefusedAsDamaged) {
  EXPECT_ERROR(testing::Read(GetParam().file), ErrorNumber::MalformedImage, GetParam().description);
}

// In Tiff({Page(...)}) the directory starts at 8 with its 2-byte count; its
// first entry's tag is at 10, and XResolution's offset is the fourth
// entry's value, at 10 + 3 * 12 + 8 = 54.
INSTANTIATE_TEST_SUITE_P(
    Files, TiffHostileTest,
    ::testing::Values(
        HostileRow{"ChainLoops",
                   Tiff({Page(1, 1, 1, 1, 2), Page(1, 1, 1, 1, 2)}, {false, false, true}),
                   "The image is damaged: the chain of TIFF directories loops"},
        HostileRow{"DirectoryPointsToItself", Tiff({Page(1, 1, 1, 1, 2)}, {false, false, true}),
                   "The image is damaged: the chain of TIFF directories loops"},
        HostileRow{"FirstDirectoryPastTheEnd",
                   Patched(Tiff({Page(1, 1, 1, 1, 2)}), 4, {0xF0, 0xFF, 0xFF, 0x7F}),
                   "The image is damaged: TIFF IFD 0 points past the end of its data"},
        HostileRow{"HugeEntryCount", Patched(Tiff({Page(1, 1, 1, 1, 2)}), 8, {0xFF, 0xFF}),
                   "The image is damaged: TIFF IFD 0 claims 65535 entries"},
        HostileRow{"EntriesPastTheEnd", Patched(Tiff({Page(1, 1, 1, 1, 2)}), 8, {0xFF, 0x0F}),
                   "The image is damaged: TIFF IFD 0's entries points past the end of its data"},
        HostileRow{"RationalPastTheEnd",
                   Patched(Tiff({Page(1, 1, 1, 1, 2)}), 54, {0xFC, 0xFF, 0xFF, 0xFF}),
                   "The image is damaged: TIFF IFD 0 points past the end of its data"},
        HostileRow{
            "RationalCutByTheEnd", Patched(Tiff({Page(1, 1, 1, 1, 2)}), 54, {0x6E, 0, 0, 0}),
            "The image is damaged: TIFF IFD 0's XResolution points past the end of its data"},
        // PhotoshopPage's XMP entry is the seventh: its offset at 10 + 6 * 12 + 8 = 90.
        HostileRow{"XmpOnTheDirectory",
                   Patched(Tiff({fixtures::PhotoshopPage(72)}), 90, {8, 0, 0, 0}),
                   "The image is damaged: IFD0's XMP or Photoshop record lies on top of a "
                   "directory"},
        HostileRow{"HeaderCut", Cut(Tiff({Page(1, 1, 1, 1, 2)}), 6),
                   "The image is damaged: the TIFF file's header points past the end of its data"},
        HostileRow{"BigTiffBadOffsetSize",
                   Patched(Tiff({Page(1, 1, 1, 1, 2)}, kBigTiff), 4, {4, 0}),
                   "The image is damaged: the TIFF file has a TIFF header of an unknown kind"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TiffReadTest, NoDirectoryIsRefused) {
  const ImageFields fields = testing::Read(Patched(Tiff({Page(1, 1, 1, 1, 2)}), 4, {0, 0, 0, 0}));
  EXPECT_TRUE(fields.fields.empty());
  ASSERT_TRUE(fields.refusal);
  EXPECT_TRUE(fields.refusal->Is(ErrorNumber::NotWritableInPlace));
}

class TiffSetTest : public ::testing::TestWithParam<SetRow> {};

TEST_P(TiffSetTest, StoresWhatThePlanSays) {
  const SetRow& row = GetParam();
  EXPECT_EQ(testing::Plan(row.file, row.wanted).storedAfter, row.storedAfter);
  testing::SetAndCheck(row.file, row.wanted);
}

INSTANTIATE_TEST_SUITE_P(
    Files, TiffSetTest,
    ::testing::Values(SetRow{"LittleEndianPerInch",
                             Tiff({Page(72, 1, 72, 1, 2)}),
                             Inch(300, 300),
                             {"300/1 x 300/1 per inch"}},
                      SetRow{"BigEndianToCentimetres",
                             Tiff({Page(72, 1, 72, 1, 2)}, kBig),
                             Cm(118.11, 118.11),
                             {"11811/100 x 11811/100 per centimetre"}},
                      SetRow{"MetresAreStoredAsCentimetres",
                             Tiff({Page(72, 1, 72, 1, 2)}),
                             testing::Wanted(11811, 11811, UnitId::Metres),
                             {"11811/100 x 11811/100 per centimetre"}},
                      // The kept axis is re-expressed in the new unit: 254 per inch is 100 per cm.
                      SetRow{"KeptAxisFollowsTheUnit",
                             Tiff({Page(72, 1, 254, 1, 2)}),
                             Cm(50, std::nullopt),
                             {"50/1 x 100/1 per centimetre"}},
                      // Same unit: the kept axis's stored fraction stays as it was, unreduced.
                      SetRow{"KeptAxisKeepsItsFraction",
                             Tiff({Page(72, 1, 600, 2, 2)}),
                             Inch(std::nullopt, 96),
                             {"72/1 x 96/1 per inch"}},
                      // Without a ResolutionUnit tag the unit stays inch.
                      SetRow{"NoUnitTagStoresInches",
                             Tiff({Page(72, 1, 72, 1, 0)}),
                             Cm(100, 100),
                             {"254/1 x 254/1 per inch"}},
                      SetRow{"EveryPage",
                             Tiff({Page(72, 1, 72, 1, 2), Page(1, 1, 1, 1, 3)}, kBig),
                             Inch(300, 150),
                             {"300/1 x 150/1 per inch", "300/1 x 150/1 per inch"}},
                      SetRow{"BigTiff",
                             Tiff({Page(72, 1, 72, 1, 2)}, kBigTiff),
                             Cm(40, 20),
                             {"40/1 x 20/1 per centimetre"}},
                      SetRow{"PhotoshopRecordsToo",
                             Tiff({fixtures::PhotoshopPage(72)}, kBig),
                             Cm(100, 100),
                             {"100/1 x 100/1 per centimetre", "100/1 x 100/1 per centimetre",
                              "254 x 254 per inch, shown per centimetre"}},
                      SetRow{"UnitNoneGetsAUnit",
                             Tiff({Page(1, 1, 1, 1, 1)}),
                             Inch(300, 300),
                             {"300/1 x 300/1 per inch"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TiffSetTest, AlreadyAsAskedWritesNothing) {
  const Bytes file = Tiff({Page(300, 1, 300, 1, 2), Page(300, 1, 300, 1, 2)});
  const WritePlan plan = testing::Plan(file, Inch(300, 300));
  EXPECT_TRUE(plan.patches.empty());
  EXPECT_EQ(plan.storedAfter.size(), 2u);
}

TEST(TiffSetTest, RerunAfterAPartialWriteMendsOnlyTheRest) {
  const Bytes file = Tiff({Page(72, 1, 72, 1, 2), Page(72, 1, 72, 1, 2)});
  const ImageFields fields = testing::Read(file);
  WritePlan plan = testing::Plan(file, Cm(100, 100));
  // As if killed after the first page's patches.
  std::erase_if(plan.patches, [](const Patch& p) { return p.field != 0; });
  const Bytes half = testing::Apply(file, fields, plan);
  const WritePlan rerun = testing::Plan(half, Cm(100, 100));
  ASSERT_FALSE(rerun.patches.empty());
  for (const Patch& patch : rerun.patches) EXPECT_EQ(patch.field, 1u);
  testing::SetAndCheck(half, Cm(100, 100));
}

struct RefusedRow {
  const char* name;
  Bytes file;
  WantedResolution wanted;
  ErrorNumber number;
};

class TiffSetRefusedTest : public ::testing::TestWithParam<RefusedRow> {};

TEST_P(TiffSetRefusedTest, RaisesAndPlansNothing) {
  try {
    testing::Plan(GetParam().file, GetParam().wanted);
    ADD_FAILURE() << "planned";
  } catch (const Error& e) {
    EXPECT_EQ(e.Number(), static_cast<std::int32_t>(GetParam().number)) << e.Description();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, TiffSetRefusedTest,
    ::testing::Values(RefusedRow{"Zero", Tiff({Page(1, 1, 1, 1, 2)}), Inch(0, 300),
                                 ErrorNumber::ResolutionTooSmall},
                      RefusedRow{"Negative", Tiff({Page(1, 1, 1, 1, 2)}), Inch(300, -1),
                                 ErrorNumber::ResolutionTooSmall},
                      RefusedRow{"PastThirtyTwoBits", Tiff({Page(1, 1, 1, 1, 2)}), Inch(5e9, 300),
                                 ErrorNumber::Overflow},
                      // No unit: nothing to re-express the kept axis from.
                      RefusedRow{"KeptAxisWithoutUnit", Tiff({Page(1, 1, 1, 1, 1)}),
                                 Inch(300, std::nullopt), ErrorNumber::InvalidOperation},
                      RefusedRow{"MissingTag", Tiff({WithoutTag(Page(1, 1, 1, 1, 2), 282)}),
                                 Inch(300, 300), ErrorNumber::NotWritableInPlace}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorrin::format
