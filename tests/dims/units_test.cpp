// The unit table: every name a person types or reads picks out one row, and
// the window lists its units in the table's order.
#include "dims/units.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quorrin {
namespace {

// A suffix or resolution option given to two rows would make one of them
// unreachable from the command line; a window name twice, two entries alike.
TEST(Units, EveryNameIsOneRows) {
  std::set<std::string_view> suffixes, options, listNames, singulars;
  for (const Unit& unit : kUnits) {
    EXPECT_GT(unit.MetresPerUnit(), 0.0f) << unit.suffix;
    EXPECT_FALSE(unit.suffix.empty());
    EXPECT_FALSE(unit.singular.empty()) << unit.suffix;
    EXPECT_FALSE(unit.plural.empty()) << unit.suffix;
    EXPECT_FALSE(unit.sizeExample.empty()) << unit.suffix;
    EXPECT_TRUE(suffixes.insert(unit.suffix).second) << unit.suffix;
    EXPECT_TRUE(singulars.insert(unit.singular).second) << unit.suffix;
    if (!unit.resolutionOption.empty()) {
      EXPECT_TRUE(options.insert(unit.resolutionOption).second) << unit.resolutionOption;
    }
    if (!unit.listName.empty()) {
      EXPECT_TRUE(listNames.insert(unit.listName).second) << unit.listName;
    }
  }
}

TEST(Units, SuffixesFindTheirRows) {
  for (const Unit& unit : kUnits) {
    ASSERT_TRUE(UnitBySuffix(unit.suffix)) << unit.suffix;
    EXPECT_EQ(*UnitBySuffix(unit.suffix), unit.id);
  }
  // As typed: the command line folds the letter case of sizes itself.
  for (const char* other : {"", "IN", "inch", "yd", "m "})
    EXPECT_FALSE(UnitBySuffix(other)) << other;
}

TEST(Units, TheWindowListsItsUnitsInTheTablesOrder) {
  std::size_t next = 0;
  for (const Unit& unit : kUnits) {
    if (unit.listName.empty()) continue;
    ASSERT_LT(next, kWindowUnits.size());
    EXPECT_EQ(kWindowUnits[next].id, unit.id);
    EXPECT_EQ(WindowListIndex(unit.id), static_cast<int>(next));
    ++next;
  }
  EXPECT_EQ(next, kWindowUnits.size());
  EXPECT_THROW(WindowListIndex(UnitId::Millimetres), std::invalid_argument);
}

// A unit number from outside the table (a cast byte) reads no memory past it.
TEST(Units, ANumberOfNoRowIsAnInternalError) {
  const auto noRow = static_cast<UnitId>(kUnits.size());
  try {
    (void)UnitOf(noRow);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(e.Is(ErrorNumber::Internal)) << e.Number();
  }
}

// Files store per inch, per centimetre or per metre, and what they store is
// compared across fields and shown again: a conversion gives the decimal a
// file or a person wrote. With a factor of 0.01 in place of the fraction
// 1 / 100, 35 per metre would be 0.35000000000000003 per centimetre, and
// 0.47 per centimetre 46.999999999999993 per metre.
TEST(Units, ConversionsKeepTheNumbersFilesStore) {
  struct Case {
    const char* name;
    double perUnit;
    UnitId unit;
    double perMetre;
  };
  const Case cases[] = {
      {"from_metres_to_centimetres", 0.35, UnitId::Centimetres, 35.0},
      {"from_centimetres_to_metres", 0.47, UnitId::Centimetres, 47.0},
      {"millimetres", 0.7, UnitId::Millimetres, 700.0},
      {"metres_unchanged", 11811.0, UnitId::Metres, 11811.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PerMetre(c.perUnit, c.unit), c.perMetre);
    EXPECT_EQ(PerUnit(c.perMetre, c.unit), c.perUnit);
  }
  for (const double perInch : {72.0, 96.0, 300.0, 1200.0})
    EXPECT_EQ(PerUnit(PerMetre(perInch, UnitId::Inches), UnitId::Inches), perInch) << perInch;
}

}  // namespace
}  // namespace quorrin
