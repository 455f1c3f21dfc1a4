// EXPECT_ERROR(statement, number, description): the statement raises a
// quorrin::Error with exactly this number and description. Anything else
// (no error, another exception) fails the test. Needs GoogleTest.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/error.h"

#define EXPECT_ERROR(statement, number, description)                                     \
  do {                                                                                   \
    try {                                                                                \
      statement;                                                                         \
      ADD_FAILURE() << "no error from " #statement;                                      \
    } catch (const ::quorrin::Error& quorrinError) {                                     \
      EXPECT_EQ(quorrinError.Number(), static_cast<std::int32_t>(number)) << #statement; \
      EXPECT_EQ(quorrinError.Description(), std::string(description)) << #statement;     \
    }                                                                                    \
  } while (false)
