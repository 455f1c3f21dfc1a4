// Helpers shared by the core's table-driven tests.
#pragma once

#include <limits>
#include <ostream>

namespace quorrin {
// The rows live in each test file's unnamed namespace, so the printer does
// too, for GoogleTest to find it beside them.
namespace {

// A table row prints as its name, so that test names stay readable.
template <typename Row>
requires requires(const Row& row) {
  row.name;
}
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace
}  // namespace quorrin
