// The locked boxes' greyed text: readable (4.5:1 and more) on the button face
// of light and dark palettes, yet still plainly lighter than normal text.
#include "window/contrast.h"

#include <gtest/gtest.h>

namespace quorrin {
namespace {

TEST(Contrast, KnownRatios) {
  EXPECT_NEAR(ContrastRatio({0, 0, 0}, {255, 255, 255}), 21.0, 1e-9);
  EXPECT_NEAR(ContrastRatio({119, 119, 119}, {255, 255, 255}), 4.48, 0.01);
  // The old locked look of Qt's light Fusion palette.
  EXPECT_NEAR(ContrastRatio({0xbe, 0xbe, 0xbe}, {0xef, 0xef, 0xef}), 1.6, 0.05);
}

struct Palette {
  const char* name;
  Rgb disabledText, text, button;
};

void PrintTo(const Palette& p, std::ostream* os) {
  *os << p.name;
}

class ReadableGreyTest : public ::testing::TestWithParam<Palette> {};

TEST_P(ReadableGreyTest, ReadsOnTheFaceAndStaysGrey) {
  const Palette& p = GetParam();
  const Rgb grey = ReadableGrey(p.disabledText, p.text, p.button);
  EXPECT_GE(ContrastRatio(grey, p.button), kLockedTextContrast);
  EXPECT_LT(ContrastRatio(grey, p.button), ContrastRatio(p.text, p.button) * 0.8);
}

INSTANTIATE_TEST_SUITE_P(
    Palettes, ReadableGreyTest,
    ::testing::Values(Palette{"FusionLight", {0xbe, 0xbe, 0xbe}, {0, 0, 0}, {0xef, 0xef, 0xef}},
                      Palette{"Dark", {0x80, 0x80, 0x80}, {0xff, 0xff, 0xff}, {0x42, 0x42, 0x45}},
                      Palette{
                          "AlreadyReadable", {0x60, 0x60, 0x60}, {0, 0, 0}, {0xff, 0xff, 0xff}}),
    [](const ::testing::TestParamInfo<Palette>& info) { return info.param.name; });

TEST(ReadableGrey, FallsBackToTheTextWhenNothingReads) {
  EXPECT_EQ(ReadableGrey({0x80, 0x80, 0x80}, {0x90, 0x90, 0x90}, {0x88, 0x88, 0x88}),
            (Rgb{0x90, 0x90, 0x90}));
}

}  // namespace
}  // namespace quorrin
