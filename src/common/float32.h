// 32-bit float arithmetic whose status is tested after the result is stored,
// and the conversion to a 32-bit integer that rounds half to even.
//
// Every quotient or product is first written to its destination; only then is
// the operation's status tested, with the IEEE 754 meaning of each condition:
// division by zero (a finite non-zero number divided by zero), invalid
// operation (0 / 0, infinity / infinity, 0 x infinity) and overflow (finite
// operands whose result is too large). A failed operation so leaves infinity or
// not-a-number behind where the caller asked for the result. Arithmetic on a
// value that is already infinite or not a number raises nothing: it carries
// on, as the display of a file without a resolution needs, and the conversion
// to an integer is where such a value is finally refused.
#pragma once

#include <cstdint>

namespace quorrin {

// Stores a / b into dest, then raises DivisionByZero, InvalidOperation or
// Overflow if the division raised that condition.
void StoreQuotient(float& dest, float a, float b);

// Stores a * b into dest, then raises InvalidOperation or Overflow if the
// multiplication raised that condition.
void StoreProduct(float& dest, float a, float b);

// Nearest 32-bit signed integer, a half going to the even neighbour; raises
// Overflow outside the 32-bit range, for infinity and for not-a-number.
std::int32_t RoundToInt32(float value);

}  // namespace quorrin
