// What a field can hold: rationals chosen for a value, whole numbers in a
// field's range, and the numbers as a person reads them.
#include "format/values.h"

#include <gtest/gtest.h>

#include "common/table_rows.h"
#include "support/expect_error.h"

namespace quorrin::format {
namespace {

struct RationalRow {
  const char* name;
  double value;
  Rational rational;
};

class NearestRationalTest : public ::testing::TestWithParam<RationalRow> {};

TEST_P(NearestRationalTest, ExactWhereSmallElseNearest) {
  EXPECT_EQ(NearestRational(GetParam().value, "EXIF", "per inch"), GetParam().rational);
}

INSTANTIATE_TEST_SUITE_P(
    Values, NearestRationalTest,
    ::testing::Values(
        RationalRow{"Whole", 300, {300, 1}}, RationalRow{"Hundredths", 118.11, {11811, 100}},
        RationalRow{"Third", 1.0 / 3, {1, 3}},
        // 11811 per metre in inches: 299.9994, exact in ten-thousandths, in lowest terms.
        RationalRow{"MetreToInch", 11811 * 0.0254, {1499997, 5000}},
        RationalRow{"PiBounded", 3.14159265358979, {355, 113}},
        RationalRow{"TinyRoundsToLeastStep", 0.00006, {1, 10000}},
        RationalRow{"LargestNumerator", 4294967295.0, {4294967295u, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedRow {
  const char* name;
  double value;
  ErrorNumber number;
};

class NearestRationalRefusedTest : public ::testing::TestWithParam<RefusedRow> {};

TEST_P(NearestRationalRefusedTest, Raises) {
  try {
    NearestRational(GetParam().value, "EXIF", "per inch");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.Number(), static_cast<std::int32_t>(GetParam().number)) << e.Description();
    EXPECT_NE(e.Description().find("EXIF"), std::string::npos) << e.Description();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, NearestRationalRefusedTest,
    ::testing::Values(RefusedRow{"Zero", 0, ErrorNumber::ResolutionTooSmall},
                      RefusedRow{"Negative", -300, ErrorNumber::ResolutionTooSmall},
                      RefusedRow{"BelowTheLeastStep", 0.00004, ErrorNumber::ResolutionTooSmall},
                      RefusedRow{"NotANumber", kNaN, ErrorNumber::ResolutionTooSmall},
                      RefusedRow{"Infinite", kInf, ErrorNumber::Overflow},
                      RefusedRow{"PastThirtyTwoBits", 4294967296.0, ErrorNumber::Overflow}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WholeInRangeTest, RoundsHalfToEvenInsideTheRange) {
  EXPECT_EQ(WholeInRange(72.5, 65535, "JFIF", "dots per inch"), 72u);
  EXPECT_EQ(WholeInRange(73.5, 65535, "JFIF", "dots per inch"), 74u);
  EXPECT_EQ(WholeInRange(65535.4, 65535, "JFIF", "dots per inch"), 65535u);
  EXPECT_ERROR(WholeInRange(0.5, 65535, "JFIF", "dots per inch"), ErrorNumber::ResolutionTooSmall,
               "The resolution is too small for the JFIF field: 0.5 dots per inch cannot be "
               "stored there");
  EXPECT_ERROR(WholeInRange(65535.5, 65535, "JFIF", "dots per inch"), ErrorNumber::Overflow,
               "Overflow: the JFIF field holds at most 65535 dots per inch, not 65535.5");
}

TEST(NumberTextTest, FourDecimalsAtMostWithoutTrailingZeros) {
  EXPECT_EQ(NumberText(300), "300");
  EXPECT_EQ(NumberText(118.11), "118.11");
  EXPECT_EQ(NumberText(299.99940001), "299.9994");
  EXPECT_EQ(NumberText(-0.00001), "0");
}

}  // namespace
}  // namespace quorrin::format
