// Bitmaps through the format layer: the header's one field, its refusal, and
// the two resolutions rounded as the bitmap writer rounds them.
#include <gtest/gtest.h>

#include "common/table_rows.h"
#include "format/format_checks.h"
#include "support/bitmap_writer.h"
#include "support/expect_error.h"

namespace quorrin::format {
namespace {

using testing::Bytes;
using testing::Cut;

Bytes Bitmap(std::uint32_t header, std::int32_t height, std::int32_t x, std::int32_t y) {
  quorrin::testing::BitmapShape shape;
  shape.infoHeaderSize = header;
  shape.width = 3;
  shape.height = height;
  shape.xPelsPerMeter = x;
  shape.yPelsPerMeter = y;
  const std::vector<unsigned char> bytes =
      quorrin::testing::EncodeBitmap(shape, [](std::uint32_t, std::uint32_t) { return 0u; });
  return Bytes(bytes.begin(), bytes.end());
}

struct ReadRow {
  const char* name;
  Bytes file;
  std::vector<std::string> stored;
  std::optional<std::uint64_t> height;
  bool topDown;
  ErrorNumber refusal;
};

class BitmapReadTest : public ::testing::TestWithParam<ReadRow> {};

TEST_P(BitmapReadTest, FindsTheHeaderField) {
  const ReadRow& row = GetParam();
  const ImageFields fields = testing::Read(row.file);
  EXPECT_EQ(fields.format, Format::Bitmap);
  EXPECT_EQ(testing::StoredForms(fields), row.stored);
  EXPECT_EQ(fields.height, row.height);
  EXPECT_EQ(fields.topDown, row.topDown);
  EXPECT_EQ(fields.refusal ? fields.refusal->Number() : 0, static_cast<std::int32_t>(row.refusal));
  for (const ResolutionField& field : fields.fields) {
    EXPECT_EQ(field.offset, 38u);
    EXPECT_EQ(field.length, 8u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Headers, BitmapReadTest,
    ::testing::Values(
        ReadRow{"Windows40",
                Bitmap(40, 2, 2835, 3780),
                {"BMP header: 2835 x 3780 per metre"},
                2,
                false,
                ErrorNumber::None},
        ReadRow{"Windows124TopDown",
                Bitmap(124, -2, -1, 0),
                {"BMP header: -1 x 0 per metre"},
                2,
                true,
                ErrorNumber::None},
        // The core header has no resolution: bytes 38..45 are its palette.
        ReadRow{"CoreHeader", Bitmap(12, 2, 0, 0), {}, 2, false, ErrorNumber::NotABitmapHeader},
        ReadRow{"CutInsideTheResolution",
                Cut(Bitmap(40, 2, 1, 1), 44),
                {},
                2,
                false,
                ErrorNumber::FileTooShort}),
    [](const auto& info) { return std::string(info.param.name); });

struct PlanRow {
  const char* name;
  WantedResolution wanted;
  std::string storedAfter;
};

class BitmapPlanTest : public ::testing::TestWithParam<PlanRow> {};

TEST_P(BitmapPlanTest, RoundsHalfToEvenPerMetre) {
  const PlanRow& row = GetParam();
  const Bytes file = Bitmap(40, 2, 2835, 3780);
  const WritePlan plan = testing::Plan(file, row.wanted);
  ASSERT_EQ(plan.storedAfter.size(), 1u);
  EXPECT_EQ(plan.storedAfter[0], row.storedAfter);
  testing::SetAndCheck(file, row.wanted);
}

INSTANTIATE_TEST_SUITE_P(
    Values, BitmapPlanTest,
    ::testing::Values(
        PlanRow{"BothPerMetre", testing::Wanted(11811, 11811, UnitId::Metres),
                "11811 x 11811 per metre"},
        PlanRow{"HalvesToEven", testing::Wanted(2.5, 3.5, UnitId::Metres), "2 x 4 per metre"},
        PlanRow{"PerInch", testing::Wanted(300, 72, UnitId::Inches), "11811 x 2835 per metre"},
        PlanRow{"OnlyHorizontalKeepsVertical", testing::Wanted(100, std::nullopt, UnitId::Metres),
                "100 x 3780 per metre"},
        // The window stores what its boxes hold, zero and negatives included.
        PlanRow{"ZeroAndNegative", testing::Wanted(0, -7, UnitId::Metres), "0 x -7 per metre"},
        PlanRow{"Int32Extremes", testing::Wanted(2147483647.0, -2147483648.0, UnitId::Metres),
                "2147483647 x -2147483648 per metre"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BitmapPlanTest, AsStoredWritesNothing) {
  EXPECT_TRUE(testing::Plan(Bitmap(40, 2, 2835, 3780), testing::Wanted(2835, 3780, UnitId::Metres))
                  .patches.empty());
}

TEST(BitmapPlanTest, OverflowOfEitherAxisPlansNothing) {
  constexpr const char* kOverflow =
      "Overflow: a resolution cannot be stored in the file (it holds whole numbers of pixels per "
      "metre from -2,147,483,648 to 2,147,483,647)";
  const Bytes file = Bitmap(40, 2, 2835, 3780);
  EXPECT_ERROR(testing::Plan(file, testing::Wanted(100, 2147483647.5, UnitId::Metres)),
               ErrorNumber::Overflow, kOverflow);
  EXPECT_ERROR(testing::Plan(file, testing::Wanted(1e30, 100, UnitId::Inches)),
               ErrorNumber::Overflow, kOverflow);
}

TEST(BitmapPlanTest, RefusedHeaderRaisesItsRefusal) {
  const Bytes core = Bitmap(12, 2, 0, 0);
  try {
    testing::Plan(core, testing::Wanted(1, 1, UnitId::Metres));
    ADD_FAILURE() << "a core header was planned";
  } catch (const Error& e) {
    EXPECT_TRUE(e.Is(ErrorNumber::NotABitmapHeader)) << e.Description();
  }
}

TEST(BitmapPlanTest, FieldsFromAnotherFileAreRefused) {
  const Bytes a = Bitmap(40, 2, 1, 1), core = Bitmap(12, 2, 0, 0);
  const MemorySource source(core.data(), core.size());
  EXPECT_ERROR(PlanWrite(testing::Read(a), source, testing::Wanted(5, 5, UnitId::Metres)),
               ErrorNumber::FileReplaced,
               "The file has changed since its resolution fields were read");
}

}  // namespace
}  // namespace quorrin::format
