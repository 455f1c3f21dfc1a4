#include <gtest/gtest.h>

#include "dims/dimension_set.h"

namespace quorrin {
namespace {

TEST(DimensionSet, DerivesPhysicalWidthOf800At2835) {
  DimensionSet dims;
  StoreHeaderValue(dims, WidthPixels, 800);
  StoreHeaderValue(dims, HorizontalResolution, 2835);
  DerivePhysicalSize(dims, 0);
  EXPECT_FLOAT_EQ(dims[PhysicalWidth], 800.0f / 2835.0f);
}

}  // namespace
}  // namespace quorrin
