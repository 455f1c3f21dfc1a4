// Built into the core tests on every target, so that a 32-bit x86 build
// (the Windows cross-build above all) fails at once when it loses SSE2
// arithmetic: with x87 each float result is held in 80 bits until stored, and
// the overflow and rounding the core tests after each store would no longer be
// those of a 32-bit float.
#include <cfloat>

static_assert(FLT_EVAL_METHOD == 0,
              "float arithmetic must be done in float precision: build "
              "32-bit x86 with -msse2 -mfpmath=sse");
