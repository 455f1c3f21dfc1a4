#include "common/float32.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "common/error.h"

namespace quorrin {

static_assert(std::numeric_limits<float>::is_iec559, "IEEE 754 single precision is required");
// With x87 arithmetic each result is held in 80 bits until stored, and the
// rounding and overflow tested after each store would not be a float's.
static_assert(FLT_EVAL_METHOD == 0,
              "float arithmetic must be done in float precision: build 32-bit x86 with "
              "-msse2 -mfpmath=sse");

namespace {

[[noreturn]] void RaiseOverflow() {
  throw Error(ErrorNumber::Overflow, "Overflow");
}

[[noreturn]] void RaiseInvalid() {
  throw Error(ErrorNumber::InvalidOperation,
              "Invalid floating-point operation (the result is not a number)");
}

}  // namespace

void StoreQuotient(float& dest, float a, float b) {
  dest = a / b;
  if ((a == 0.0f && b == 0.0f) || (std::isinf(a) && std::isinf(b))) RaiseInvalid();
  if (b == 0.0f && std::isfinite(a)) throw Error(ErrorNumber::DivisionByZero, "Division by zero");
  if (std::isinf(dest) && std::isfinite(a) && std::isfinite(b)) RaiseOverflow();
}

void StoreProduct(float& dest, float a, float b) {
  dest = a * b;
  if ((a == 0.0f && std::isinf(b)) || (std::isinf(a) && b == 0.0f)) RaiseInvalid();
  if (std::isinf(dest) && std::isfinite(a) && std::isfinite(b)) RaiseOverflow();
}

std::int32_t RoundToInt32(float value) {
  // Exact in double; the limits are the half-way points just outside the range
  // (-2147483648.5 rounds to the even -2147483648 and is still in range).
  const double v = value;
  if (!(v >= -2147483648.5 && v < 2147483647.5)) RaiseOverflow();
  double whole = std::floor(v);
  const double fraction = v - whole;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
  return static_cast<std::int32_t>(whole);
}

}  // namespace quorrin
