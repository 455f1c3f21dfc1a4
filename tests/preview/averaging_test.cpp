#include "preview/averaging.h"

#include <gtest/gtest.h>

#include <random>

namespace quorrin::preview {
namespace {

// Each shortcut of the rounding, at its edges and between them, gives the
// quotient a 64-bit division gives, for every sum a pixel can have.
TEST(DividerTest, RoundsAsDivisionDoes) {
  std::mt19937_64 random(7);
  const std::uint64_t divisors[] = {1,
                                    2,
                                    3,
                                    255,
                                    (1u << 20) - 1,
                                    1u << 20,
                                    (1u << 20) + 1,
                                    33640000,
                                    8578200000,
                                    (std::uint64_t{1} << 40) - 1,
                                    std::uint64_t{1} << 40,
                                    random() >> 30};
  // Each shortcut's multiplier, shift and cut depend on the divisor's bits:
  // both sides of every power of two up to past the last shortcut's.
  std::vector<std::uint64_t> all(std::begin(divisors), std::end(divisors));
  for (unsigned b = 1; b <= 41; ++b)
    for (const std::uint64_t d : {(std::uint64_t{1} << b) - 1, (std::uint64_t{1} << b) + 1,
                                  (std::uint64_t{3} << (b - 1)) + 1})
      all.push_back(d);
  for (const std::uint64_t d : all) {
    SCOPED_TRACE(d);
    const Divider divider(d);
    const std::uint64_t most = 255 * d;
    std::vector<std::uint64_t> sums = {0, d / 2 - (d > 1 ? 1 : 0), d / 2,        d / 2 + 1, d - 1,
                                       d, most - d / 2 - 1,        most - d / 2, most};
    for (int i = 0; i < 2000; ++i) sums.push_back(random() % (most + 1));
    // Just below and at each half-way point.
    for (std::uint64_t q = 0; q < 255; q += 17) {
      const std::uint64_t halfway = q * d + (d + 1) / 2;
      sums.push_back(halfway - 1);
      sums.push_back(halfway);
    }
    for (const std::uint64_t sum : sums) ASSERT_EQ(divider.Round(sum), (sum + d / 2) / d) << sum;
  }
}

}  // namespace
}  // namespace quorrin::preview
