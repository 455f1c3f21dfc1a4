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
    EXPECT_GT(unit.metresPerUnit, 0.0f) << unit.suffix;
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

}  // namespace
}  // namespace quorrin
