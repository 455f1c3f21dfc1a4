/*
 * Checks single-precision arithmetic at its edges: rounding a float to a 32-bit integer, and
 * storing a quotient or product before any error is raised. Each group is a table of cases run
 * through one test body. The rounding tables cover ties, the ends of the integer range and values
 * beyond it. The store table pairs two operands with the error expected and the value left in the
 * destination, because a caller may look at both.
 */
#include "common/float32.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "common/error.h"
#include "common/table_rows.h"
#include "support/expect_error.h"

namespace quorrin {
namespace {

// The largest finite float: doubling it, or dividing it by 0.5, gives infinity.
constexpr float kMax = std::numeric_limits<float>::max();

// ---- RoundToInt32 ---------------------------------------------------------

struct RoundCase {
  const char* name;
  float value;
  std::int32_t expected;
};

class RoundToInt32Test : public ::testing::TestWithParam<RoundCase> {};

TEST_P(RoundToInt32Test, RoundsHalfToEven) {
  EXPECT_EQ(RoundToInt32(GetParam().value), GetParam().expected);
}

// 0.49999997 is the float just below a half; adding 0.5 in single precision and cutting off the
// fraction would make it 1. 8388607.5 is the last float with a fraction, since from 2^23 on floats
// are whole numbers. The range is lopsided: -2^31 fits, but the largest float that fits at the top
// is 2^31 - 128.
INSTANTIATE_TEST_SUITE_P(
    Values, RoundToInt32Test,
    ::testing::Values(
        RoundCase{"HalfDownToEven2834", 2834.5f, 2834},
        RoundCase{"HalfUpToEven2836", 2835.5f, 2836},
        RoundCase{"TwoHundredPpiIs7874", 7874.0156f, 7874},
        RoundCase{"HalfBelowOneIsZero", 0.5f, 0}, RoundCase{"OneAndAHalfIsTwo", 1.5f, 2},
        RoundCase{"JustBelowHalf", 0.49999997f, 0}, RoundCase{"JustAboveHalf", 2834.5002f, 2835},
        RoundCase{"NegativeHalfToZero", -0.5f, 0}, RoundCase{"NegativeOneAndAHalf", -1.5f, -2},
        RoundCase{"NegativeTwoAndAHalf", -2.5f, -2},
        RoundCase{"NegativeHalfToEven2834", -2834.5f, -2834}, RoundCase{"NegativeZero", -0.0f, 0},
        RoundCase{"LastHalfFloat", 8388607.5f, 8388608},
        RoundCase{"LargestFloatBelowTwoTo31", 2147483520.0f, 2147483520},
        RoundCase{"LowestInt32", -2147483648.0f, std::numeric_limits<std::int32_t>::min()}),
    [](const auto& info) { return std::string(info.param.name); });

class RoundToInt32OverflowTest : public ::testing::TestWithParam<float> {};

// NaN must raise too, though it fails every comparison: a check that only asks whether the value
// is below the low end or above the high end would let it through.
TEST_P(RoundToInt32OverflowTest, RaisesOverflow) {
  EXPECT_ERROR(RoundToInt32(GetParam()), ErrorNumber::Overflow, "Overflow");
}

INSTANTIATE_TEST_SUITE_P(OutsideInt32, RoundToInt32OverflowTest,
                         ::testing::Values(2147483648.0f,   // 2^31, one past the top
                                           -2147483904.0f,  // first float below -2^31
                                           kMax, -kMax, kInf, -kInf, kNaN));

// ---- Stored quotient and product -------------------------------------------

enum class Op { Quotient, Product };

struct StoreCase {
  const char* name;
  Op op;
  float a, b;
  std::int32_t number;  // 0: no error
  const char* description;
  float stored;  // what the destination must hold afterwards (NaN: any NaN)
};

class StoreTest : public ::testing::TestWithParam<StoreCase> {};

// The result reaches the destination even when the operation then raises: the
// caller sees the infinity or NaN where it asked for the result.
TEST_P(StoreTest, StoresThenTests) {
  const StoreCase& c = GetParam();
  // A starting value that no case expects, so a destination left unwritten fails the comparison.
  float dest = 123.0f;
  // Stays 0 when nothing is thrown, which is how a case states that it expects no error.
  std::int32_t raised = 0;
  std::string description;
  try {
    if (c.op == Op::Quotient)
      StoreQuotient(dest, c.a, c.b);
    else
      StoreProduct(dest, c.a, c.b);
  } catch (const Error& e) {
    raised = e.Number();
    description = e.Description();
  }
  EXPECT_EQ(raised, c.number);
  if (c.number != 0) {
    EXPECT_EQ(description, c.description);
  }
  // NaN is unequal even to itself, so EXPECT_EQ could never pass for it. Infinities do compare,
  // sign included.
  if (std::isnan(c.stored)) {
    EXPECT_TRUE(std::isnan(dest)) << dest;
  } else {
    EXPECT_EQ(dest, c.stored);
  }
}

// The operands decide the error. A finite non-zero number over zero raises 11, and the sign of the
// zero counts: 1 / -0 stores minus infinity. Finite operands whose result is too large raise 6.
// Operands that are not NaN but give NaN, such as 0 / 0 or infinity times 0, raise 12. The
// expected product widens 0.0254f rather than using 0.0254, which is a different number as a
// double; two floats multiply exactly in double, so the cast rounds just once.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreTest,
    ::testing::Values(
        StoreCase{"QuotientRoundsToFloat", Op::Quotient, 800.0f, 2835.0f, 0, "",
                  static_cast<float>(800.0 / 2835.0)},
        StoreCase{"PositiveOverZero", Op::Quotient, 800.0f, 0.0f, 11, "Division by zero", kInf},
        StoreCase{"NegativeOverZero", Op::Quotient, -600.0f, 0.0f, 11, "Division by zero", -kInf},
        StoreCase{"OverNegativeZero", Op::Quotient, 1.0f, -0.0f, 11, "Division by zero", -kInf},
        StoreCase{"ZeroOverZero", Op::Quotient, 0.0f, 0.0f, 12,
                  "Invalid floating-point operation (the result is not a number)", kNaN},
        StoreCase{"QuotientTooLarge", Op::Quotient, kMax, 0.5f, 6, "Overflow", kInf},
        StoreCase{"InfinityOverInfinity", Op::Quotient, kInf, -kInf, 12,
                  "Invalid floating-point operation (the result is not a number)", kNaN},
        // An operand that is already infinite or NaN carries on quietly; the
        // conversion to an integer refuses it later.
        StoreCase{"InfinityOverNumber", Op::Quotient, kInf, 2.0f, 0, "", kInf},
        StoreCase{"InfinityOverZero", Op::Quotient, -kInf, 0.0f, 0, "", -kInf},
        StoreCase{"NaNOverNumber", Op::Quotient, kNaN, 2.0f, 0, "", kNaN},
        StoreCase{"NumberOverInfinity", Op::Quotient, 800.0f, kInf, 0, "", 0.0f},
        StoreCase{"ProductRoundsToFloat", Op::Product, 2835.0f, 0.0254f, 0, "",
                  static_cast<float>(2835.0 * static_cast<double>(0.0254f))},
        StoreCase{"ProductTooLarge", Op::Product, kMax, 2.0f, 6, "Overflow", kInf},
        StoreCase{"NegativeProductTooLarge", Op::Product, -kMax, 2.0f, 6, "Overflow", -kInf},
        StoreCase{"InfinityTimesZero", Op::Product, kInf, 0.0f, 12,
                  "Invalid floating-point operation (the result is not a number)", kNaN},
        StoreCase{"ZeroTimesInfinity", Op::Product, 0.0f, -kInf, 12,
                  "Invalid floating-point operation (the result is not a number)", kNaN},
        StoreCase{"InfinityTimesNumber", Op::Product, 2835.0f, kInf, 0, "", kInf},
        StoreCase{"NaNTimesNumber", Op::Product, kNaN, 0.0254f, 0, "", kNaN}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorrin
