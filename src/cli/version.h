#pragma once

// The program's version as the build gives it; a build that gives none (a
// test or fuzz target compiling the sources itself) says "unknown".
#ifndef QUORRIN_VERSION
#define QUORRIN_VERSION "unknown"
#endif

namespace quorrin::cli {

inline constexpr const char* kVersion = QUORRIN_VERSION;

}  // namespace quorrin::cli
