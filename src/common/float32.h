// 32-bit float arithmetic whose status is tested after the result is stored,
// and the conversion to a 32-bit integer that rounds half to even.
//
// Every quotient or product is first written to its destination; only then is
// it checked, so a failed operation leaves infinity or not-a-number behind
// where the caller asked for the result. A result that is not a finite number
// always raises: callers never carry an infinity on silently.
#pragma once

#include <cstdint>

namespace quorrin {

// Stores a / b into *dest, then raises DivisionByZero, InvalidOperation or
// Overflow if the stored value is not finite.
void StoreQuotient(float& dest, float a, float b);

// Stores a * b into *dest, then raises InvalidOperation or Overflow if the
// stored value is not finite.
void StoreProduct(float& dest, float a, float b);

// Nearest 32-bit signed integer, a half going to the even neighbour; raises
// Overflow outside the 32-bit range, for infinity and for not-a-number.
std::int32_t RoundToInt32(float value);

}  // namespace quorrin
