// Number texts: the three display patterns, the numeric test and the
// conversion of typed text, in several locales' separators.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/table_rows.h"
#include "dims/dimension_set.h"
#include "support/expect_error.h"

namespace quorrin {
namespace {

// The next step above this value would be 2 to the 128th, and the halfway point between the two is
// 340282356779733661637539395458142568448. Text below that point rounds down to kMax, text at or
// above it overflows; the JustBelowOverflow and HalfwayAboveLargest rows sit one unit apart on
// either side.
constexpr float kMax = std::numeric_limits<float>::max();

// Each set gives the group separator, the decimal separator and the minus sign, in that order.
// Swapping the first two would still compile, as both are plain strings.
const NumberSymbols kEnUs{",", ".", "-"};
const NumberSymbols kDeDe{".", ",", "-"};
// This separator takes more than one byte in UTF-8, so formatting and parsing have to treat
// symbols as strings and cannot compare a single char.
const NumberSymbols kFrFr{"\u202F", ",", "-"};
const NumberSymbols kDeCh{"\u2019", ".", "-"};
// The one set here whose minus is not the ASCII hyphen, so it is the one that exposes a hard-coded
// "-" in formatting or parsing.
const NumberSymbols kSvSe{"\u00A0", ",", "\u2212"};

// The number is the most fraction digits shown, not a fixed count: with three places 27.09 stays
// "27.09", and with one place 96 is "96" without a separator.
constexpr DisplayPattern kPixels{0}, kSize{3}, kResolution{1};

// Works on its own copy of the text, so the caller can retype the same original several times. The
// searched string must not be empty: it would be found at every position and the loop would never
// end.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that itself contained the
  // searched string would not be replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// ---- FormatNumber -------------------------------------------------------------

struct FormatCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores
  // and must be unique within its suite.
  const char* name;
  float value;
  DisplayPattern pattern;
  const char* text;
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, WritesThePattern) {
  EXPECT_EQ(FormatNumber(GetParam().value, GetParam().pattern, kEnUs), GetParam().text);
}

// Halves go away from zero: 2.5 gives "3" and 1.25 gives "1.3", where rounding to even would give
// 2 and 1.2. Sign and grouping are decided after rounding: -0.0004 at three places becomes "0"
// without a minus, and 999.96 at one place carries to 1000 and so gains a separator. 1e10 lies
// beyond 32-bit integers, which rules out taking the digits from one.
INSTANTIATE_TEST_SUITE_P(
    EnUs, FormatTest,
    ::testing::Values(FormatCase{"Zero", 0.0f, kSize, "0"},
                      FormatCase{"NegativeZero", -0.0f, kResolution, "0"},
                      FormatCase{"NegativeRoundedToZero", -0.0004f, kSize, "0"},
                      FormatCase{"NegativeFractionRoundedToZero", -0.4f, kPixels, "0"},
                      FormatCase{"NegativeHalfAwayFromZero", -0.5f, kPixels, "-1"},
                      FormatCase{"HalfAwayFromZero", 2.5f, kPixels, "3"},
                      FormatCase{"ExactHalfInLastPlace", 1.25f, kResolution, "1.3"},
                      FormatCase{"HalfOfShortestForm", 28.35f, kResolution, "28.4"},
                      // 0.0155f lies just below 0.0155: the shortest form rounds as typed.
                      FormatCase{"HalfOfShortestFormBelowTheFloat", 0.0155f, kSize, "0.016"},
                      FormatCase{"WholeNumberHasNoSeparator", 96.0f, kResolution, "96"},
                      FormatCase{"TrailingZerosCut", 0.1f, kSize, "0.1"},
                      FormatCase{"TwoPlacesOfThree", 27.09f, kSize, "27.09"},
                      FormatCase{"RoundedToThreePlaces", 0.270899475f, kSize, "0.271"},
                      FormatCase{"SmallestShownRoundsUp", 0.0005f, kSize, "0.001"},
                      FormatCase{"LeadingIntegerDigit", 0.75f, kResolution, "0.8"},
                      FormatCase{"FractionCarriesIntoInteger", 0.75f, kPixels, "1"},
                      FormatCase{"CarryAddsADigit", 9.9996f, kSize, "10"},
                      FormatCase{"CarryAddsAGroup", 999.96f, kResolution, "1,000"},
                      FormatCase{"CarryThroughGroups", 999999.5f, kPixels, "1,000,000"},
                      FormatCase{"NegativeCarry", -999.96f, kResolution, "-1,000"},
                      FormatCase{"ThreeDigitsNoGroup", 123.0f, kPixels, "123"},
                      FormatCase{"FourDigitsOneGroup", 1000.0f, kPixels, "1,000"},
                      FormatCase{"NegativeGrouped", -1234.5f, kResolution, "-1,234.5"},
                      FormatCase{"LargestExactInteger", 16777216.0f, kPixels, "16,777,216"},
                      FormatCase{"LargestBelowTwoTo31", 2147483520.0f, kSize, "2,147,483,520"},
                      FormatCase{"TenDigits", 1e10f, kPixels, "10,000,000,000"},
                      FormatCase{"Infinity", kInf, kSize, "\u221E"},
                      FormatCase{"NegativeInfinity", -kInf, kResolution, "-\u221E"},
                      FormatCase{"NotANumber", std::numeric_limits<float>::quiet_NaN(), kPixels,
                                 "NaN"}),
    [](const auto& info) { return std::string(info.param.name); });

// The table above formats with en-US symbols only, where the locale's minus and a literal hyphen
// look the same. Infinity has no digits, yet its sign must still come from the symbols.
TEST(FormatNumber, NegativeInfinityUsesTheLocaleMinus) {
  EXPECT_EQ(FormatNumber(-kInf, kSize, kSvSe), "\u2212\u221E");
}

// ---- IsNumeric and TextToFloat ------------------------------------------------

struct ParseCase {
  const char* name;
  // Points at one of the constants above, which live for the whole run; a temporary set would be
  // gone before the test body reads it.
  const NumberSymbols* symbols;
  const char* text;
  // Text that is a number but too large for a float fits neither state, because its conversion
  // raises an error. Such rows belong in TooLargeCase.
  std::optional<float> value;  // nothing: not a number
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

// Serves the accepted and the rejected rows alike: the presence of an expected value decides what
// both functions have to answer, so they cannot drift apart on any row.
TEST_P(ParseTest, NumericTestAndConversionAgree) {
  const ParseCase& c = GetParam();
  EXPECT_EQ(IsNumeric(c.text, *c.symbols), c.value.has_value());
  const std::optional<float> parsed = TextToFloat(c.text, *c.symbols);
  // Has to be fatal. If text that should be rejected were parsed, going on would dereference the
  // empty expected value below.
  ASSERT_EQ(parsed.has_value(), c.value.has_value());
  if (parsed) {
    // Compared exactly, without a tolerance, since the conversion must deliver the nearest float
    // and not merely a close one.
    EXPECT_EQ(*parsed, *c.value);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, ParseTest,
    ::testing::Values(ParseCase{"Digits", &kEnUs, "1234", 1234.0f},
                      ParseCase{"OneGroup", &kEnUs, "1,200", 1200.0f},
                      ParseCase{"GroupsAndFraction", &kEnUs, "12,345,678.5", 12345678.0f},
                      ParseCase{"LeadingZeros", &kEnUs, "007", 7.0f},
                      ParseCase{"PlusSign", &kEnUs, "+5", 5.0f},
                      ParseCase{"MinusSign", &kEnUs, "-0.5", -0.5f},
                      ParseCase{"TypographicMinus", &kEnUs, "\u22122", -2.0f},
                      ParseCase{"NoIntegerDigits", &kEnUs, ".5", 0.5f},
                      ParseCase{"NoFractionDigits", &kEnUs, "5.", 5.0f},
                      ParseCase{"SurroundingSpaces", &kEnUs, "  12\t", 12.0f},
                      ParseCase{"SurroundingNoBreakSpaces", &kEnUs, "\u00A012\u202F", 12.0f},
                      ParseCase{"NearestFloat", &kEnUs, "16777217", 16777216.0f},
                      ParseCase{"JustBelowOverflow", &kEnUs,
                                "340282356779733661637539395458142568447", kMax},
                      ParseCase{"TooSmallIsZero", &kEnUs,
                                "0.00000000000000000000000000000000000000000000000000000001", 0.0f},
                      ParseCase{"DeDecimalComma", &kDeDe, "1.234,5", 1234.5f},
                      ParseCase{"DeUngrouped", &kDeDe, "-1234,5", -1234.5f},
                      ParseCase{"FrNarrowNoBreakSpace", &kFrFr, "1\u202F234,5", 1234.5f},
                      ParseCase{"FrTypedNoBreakSpace", &kFrFr, "1\u00A0234,5", 1234.5f},
                      ParseCase{"FrTypedSpace", &kFrFr, "1 234,5", 1234.5f},
                      ParseCase{"ChRightQuote", &kDeCh, "1\u2019234.5", 1234.5f},
                      ParseCase{"ChTypedApostrophe", &kDeCh, "1'234.5", 1234.5f},
                      ParseCase{"SvLocaleMinus", &kSvSe, "\u22121\u00A0234,5", -1234.5f},
                      ParseCase{"SvTypedHyphen", &kSvSe, "-1 234,5", -1234.5f}),
    [](const auto& info) { return std::string(info.param.name); });

// Separators are optional, but once one appears the first group needs one to three digits and
// every later group exactly three. That is why German "1.5" is refused instead of being read as
// 15. The exponent, infinity and NaN words are forms std::from_chars would take by default, so the
// text has to be checked before it gets there.
INSTANTIATE_TEST_SUITE_P(
    Rejected, ParseTest,
    ::testing::Values(ParseCase{"Empty", &kEnUs, "", std::nullopt},
                      ParseCase{"OnlySpaces", &kEnUs, "   ", std::nullopt},
                      ParseCase{"OnlySign", &kEnUs, "-", std::nullopt},
                      ParseCase{"OnlyDecimal", &kEnUs, ".", std::nullopt},
                      ParseCase{"TwoSigns", &kEnUs, "+-5", std::nullopt},
                      ParseCase{"SpaceAfterSign", &kEnUs, "- 5", std::nullopt},
                      ParseCase{"TrailingSign", &kEnUs, "5-", std::nullopt},
                      ParseCase{"Letters", &kEnUs, "abc", std::nullopt},
                      ParseCase{"TrailingLetter", &kEnUs, "12a", std::nullopt},
                      ParseCase{"Exponent", &kEnUs, "1e5", std::nullopt},
                      ParseCase{"Hexadecimal", &kEnUs, "0x10", std::nullopt},
                      ParseCase{"InfinityWord", &kEnUs, "inf", std::nullopt},
                      ParseCase{"InfinitySign", &kEnUs, "\u221E", std::nullopt},
                      ParseCase{"NaNWord", &kEnUs, "NaN", std::nullopt},
                      ParseCase{"LastGroupShort", &kEnUs, "1,23", std::nullopt},
                      ParseCase{"LastGroupLong", &kEnUs, "1,2345", std::nullopt},
                      ParseCase{"FirstGroupLong", &kEnUs, "1234,567", std::nullopt},
                      ParseCase{"MiddleGroupShort", &kEnUs, "1,23,456", std::nullopt},
                      ParseCase{"LeadingSeparator", &kEnUs, ",123", std::nullopt},
                      ParseCase{"TrailingSeparator", &kEnUs, "123,", std::nullopt},
                      ParseCase{"DoubleSeparator", &kEnUs, "1,,234", std::nullopt},
                      ParseCase{"SeparatorBeforeDecimal", &kEnUs, "1,.5", std::nullopt},
                      ParseCase{"SeparatorInFraction", &kEnUs, "1.234,5", std::nullopt},
                      ParseCase{"TwoDecimals", &kEnUs, "1.2.3", std::nullopt},
                      ParseCase{"SpaceIsNoEnUsGroup", &kEnUs, "1 234", std::nullopt},
                      ParseCase{"ApostropheIsNoEnUsGroup", &kEnUs, "1'234", std::nullopt},
                      ParseCase{"DeDecimalPointIsAGroup", &kDeDe, "1.5", std::nullopt},
                      ParseCase{"DeEnglishNumber", &kDeDe, "1,234.5", std::nullopt},
                      ParseCase{"FrCommaIsNoGroup", &kFrFr, "1,234,5", std::nullopt},
                      ParseCase{"ChSpaceIsNoGroup", &kDeCh, "1 234.5", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Kept apart from ParseCase because these texts pass the numeric test and still yield no value.
struct TooLargeCase {
  const char* name;
  const NumberSymbols* symbols;
  const char* text;
};

class TooLargeTest : public ::testing::TestWithParam<TooLargeCase> {};

TEST_P(TooLargeTest, IsANumberButRaisesOverflow) {
  const TooLargeCase& c = GetParam();
  // A caller that checks with IsNumeric first must therefore still expect TextToFloat to raise an
  // error.
  EXPECT_TRUE(IsNumeric(c.text, *c.symbols));
  EXPECT_ERROR(TextToFloat(c.text, *c.symbols), ErrorNumber::Overflow,
               "Overflow: the number is too large");
}

// The grouped German row is the halfway value plus a tenth, so it must overflow even after its
// separators are taken out and its decimal comma is understood. The negative row shows that the
// limit applies to the magnitude.
INSTANTIATE_TEST_SUITE_P(
    Cases, TooLargeTest,
    ::testing::Values(
        TooLargeCase{"TenToThe39", &kEnUs, "1000000000000000000000000000000000000000"},
        TooLargeCase{"NegativeTenToThe39", &kEnUs, "-1000000000000000000000000000000000000000"},
        // Half an ulp above the largest float rounds to even, away from it.
        TooLargeCase{"HalfwayAboveLargest", &kEnUs, "340282356779733661637539395458142568448"},
        TooLargeCase{"BeyondDouble", &kEnUs,
                     "1000000000000000000000000000000000000000000000000000000000000000000000000000"
                     "0000000000000000000000000000000000000000000000000000000000000000000000000000"
                     "0000000000000000000000000000000000000000000000000000000000000000000000000000"
                     "0000000000000000000000000000000000000000000000000000000000000000000000000000"
                     "0.5"},
        TooLargeCase{"GroupedDeDe", &kDeDe,
                     "340.282.356.779.733.661.637.539.395.458.142.568.448,1"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Round trips in several locales -------------------------------------------

struct LocaleCase {
  // Test names allow no hyphen, hence the underscore between language and region.
  const char* name;
  NumberSymbols symbols;
  const char* sample;  // -1234567.5 with one decimal
  // Characters a person types for the locale's own: each replacement of the
  // first by the second must parse to the same value.
  std::vector<std::pair<std::string, std::string>> typed;
};

// The hand-picked values sit on or beside rounding and carry limits, such as 0.0004 and 0.0005 at
// three places or 999.95 and 999.96 at one, and at the ends of the float range. The sweep adds
// ordinary magnitudes; its scale picks up small rounding errors from repeated multiplication,
// which does no harm because no exact value is expected of it.
std::vector<float> RoundTripValues() {
  std::vector<float> values = {0.0f,         0.0004f,
                               0.0005f,      0.0015f,
                               0.05f,        0.25f,
                               0.9995f,      1.0f,
                               2.5f,         28.35f,
                               72.009f,      999.95f,
                               999.96f,      1000.0f,
                               7874.0156f,   11811.023f,
                               16777215.f,   16777216.0f,
                               123456792.0f, 2147483520.0f,
                               1e10f,        1e20f,
                               1e30f,        kMax,
                               1e-30f,       std::numeric_limits<float>::denorm_min()};
  // Several mantissas at every power of ten a box can plausibly show.
  for (float scale = 1e-4f; scale < 1e12f; scale *= 10.0f)
    for (float mantissa : {1.0f, 1.2345678f, 3.1415927f, 4.9995f, 5.0f, 9.99949f, 9.9996f})
      values.push_back(mantissa * scale);
  // Taken before the negatives are appended. Testing against the growing size would keep the loop
  // running forever.
  const std::size_t n = values.size();
  for (std::size_t i = 0; i < n; ++i) values.push_back(-values[i]);
  return values;
}

class RoundTripTest : public ::testing::TestWithParam<LocaleCase> {};

// Pins the symbols themselves. The round trip below could still pass if formatting and parsing
// shared the same wrong separator.
TEST_P(RoundTripTest, SampleUsesTheLocaleSymbols) {
  EXPECT_EQ(FormatNumber(-1234567.5f, kResolution, GetParam().symbols), GetParam().sample);
}

// Every text shown parses back to the float nearest the decimal it shows, and
// showing that float again gives the same text.
TEST_P(RoundTripTest, EveryShownTextParsesToTheValueShown) {
  const NumberSymbols& symbols = GetParam().symbols;
  // The point and the hyphen are the only decimal separator and minus that std::from_chars
  // understands.
  const NumberSymbols plain{"", ".", "-"};
  for (const DisplayPattern pattern : {kPixels, kSize, kResolution}) {
    for (const float value : RoundTripValues()) {
      // Rounding loses digits, so the original value is not what must come back: 28.35 at one
      // place shows "28.4", and 28.4 is then the value to expect.
      const std::string text = FormatNumber(value, pattern, symbols);
      SCOPED_TRACE(::testing::Message() << "value " << value << ", " << pattern.maxFractionDigits
                                        << " places, text \"" << text << "\"");
      // The decimal shown, without the locale's symbols, read by the library.
      const std::string decimal = FormatNumber(value, pattern, plain);
      float shown = 0.0f;
      std::from_chars(decimal.data(), decimal.data() + decimal.size(), shown);

      // The fatal checks end the whole test at the first bad text; the trace set above tells which
      // value and pattern it was.
      ASSERT_TRUE(IsNumeric(text, symbols));
      const std::optional<float> parsed = TextToFloat(text, symbols);
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(*parsed, shown);
      // Rounding a second time must change nothing: 0.0155 shows "0.016", which parses to 0.016
      // and shows "0.016" again.
      EXPECT_EQ(FormatNumber(*parsed, pattern, symbols), text);
      // Each pair is applied alone to the original text, so replacements do not build up. Text
      // without the symbol goes through unchanged.
      for (const auto& [own, typed] : GetParam().typed) {
        const std::string retyped = Replaced(text, own, typed);
        // An empty optional never equals a float, so rejected text fails here as well as a wrong
        // value.
        EXPECT_EQ(TextToFloat(retyped, symbols), shown) << "typed \"" << retyped << "\"";
      }
    }
  }
}

// Locales whose symbols are all on an ordinary keyboard have no pairs, and the retyping loop does
// nothing for them.
INSTANTIATE_TEST_SUITE_P(
    Locales, RoundTripTest,
    ::testing::Values(LocaleCase{"en_US", kEnUs, "-1,234,567.5", {}},
                      LocaleCase{"de_DE", kDeDe, "-1.234.567,5", {}},
                      LocaleCase{"fr_FR",
                                 kFrFr,
                                 "-1\u202F234\u202F567,5",
                                 {{"\u202F", "\u00A0"}, {"\u202F", " "}}},
                      LocaleCase{"de_CH", kDeCh, "-1\u2019234\u2019567.5", {{"\u2019", "'"}}},
                      LocaleCase{"sv_SE",
                                 kSvSe,
                                 "\u22121\u00A0234\u00A0567,5",
                                 {{"\u2212", "-"}, {"\u00A0", " "}, {"\u00A0", "\u202F"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorrin
