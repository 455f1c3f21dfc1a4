// The command line writes what the window writes for the same request. The
// window's numbers are worked out here through the shared core as the window
// does it: the record its loading builds (StoreHeaderValue, DerivePhysicalSize,
// Copy), the typed text (TextToFloat) stored in the display unit
// (StoreEntryValue) and recalculated with Lock Pixel Dimensions and Maintain
// Square Pixels, or without it for a single axis (Recalculate), and Apply's
// rounding half to even. The real
// program then runs on real files with that request.
#include <gtest/gtest.h>

#include "bitmap/header_fields.h"
#include "cli/cli_test_support.h"
#include "common/error.h"
#include "common/float32.h"
#include "common/table_rows.h"
#include "dims/dimension_set.h"
#include "dims/recalculate.h"

namespace quorrin {
namespace {

struct Picture {
  std::int32_t width, height, xPelsPerMeter, yPelsPerMeter;
};

// Pixel counts where a float quotient is close to a half, large counts where
// a float holds no fraction, both row orders, and files without a resolution.
const std::vector<Picture> kPictures = {
    {1, 1, 2835, 2835},         {7, 3, 0, 0},
    {800, 600, 2835, 2835},     {800, -600, 3780, 3780},
    {2481, 3508, 11811, 11811}, {4961, 7016, 1, 1},
    {12345, 54321, 9999, 17},   {65535, 65535, 2835, 2835},
    {333333, -77777, 100, 100}, {16777217, 3, 2835, 2835},
};

struct WindowCase {
  const char* name;
  const char* option;                       // --width or --height, or a resolution option
  const char* text;                         // the number as typed, in both programs
  int unit;                                 // index into kUnits: the window's unit list
  int slot;                                 // the box the window user types into
  CheckValue square = CheckValue::Checked;  // Maintain Square Pixels
};

std::array<std::int32_t, 2> WindowWrites(const Picture& p, const WindowCase& c) {
  DimensionSet loaded;
  StoreHeaderValue(loaded, WidthPixels, p.width);
  StoreHeaderValue(loaded, HeightPixels, p.height);
  StoreHeaderValue(loaded, HorizontalResolution, p.xPelsPerMeter);
  StoreHeaderValue(loaded, VerticalResolution, p.yPelsPerMeter);
  for (int axis : {0, VerticalAxis}) {
    try {
      DerivePhysicalSize(loaded, axis);  // 0 pixels per metre: the window goes on
    } catch (const Error&) {
    }
  }
  DimensionSet current;
  Copy(loaded, current);
  std::string typed = c.text;
  // The window shows a top-down picture's height, and its printed height, as
  // negative: the same printed size is typed there with a minus.
  const int pixels = AxisOf(c.slot) + Pixels;
  if (QuantityOf(c.slot) == PhysicalSize && current[pixels] < 0) typed = "-" + typed;
  const std::optional<float> number = TextToFloat(typed, NumberSymbols{});
  StoreEntryValue(current, c.slot, *number, kUnits[static_cast<std::size_t>(c.unit)].metresPerUnit);
  Recalculate(current, c.slot, false, LockPixelDimensions, c.square);
  return {RoundToInt32(current[HorizontalResolution]), RoundToInt32(current[VerticalResolution])};
}

class WindowArithmeticTest : public testing::CliTest,
                             public ::testing::WithParamInterface<WindowCase> {};

TEST_P(WindowArithmeticTest, CommandLineWritesTheWindowsNumbers) {
  const WindowCase& c = GetParam();
  const char* suffixes[] = {"in", "cm", "ft", "m"};
  const bool size = QuantityOf(c.slot) == PhysicalSize;
  std::vector<std::string> args = {"set", c.option,
                                   std::string(c.text) + (size ? suffixes[c.unit] : "")};
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < kPictures.size(); ++i) {
    const Picture& p = kPictures[i];
    paths.push_back(Write(std::string("p").append(std::to_string(i)).append(".bmp"),
                          testing::BitmapBytes({.width = p.width,
                                                .height = p.height,
                                                .xPelsPerMeter = p.xPelsPerMeter,
                                                .yPelsPerMeter = p.yPelsPerMeter})));
    args.push_back(paths.back());
  }

  const testing::ProgramRun run = Cli(args);
  EXPECT_EQ(run.status, 0) << run.err;

  for (std::size_t i = 0; i < kPictures.size(); ++i) {
    const testing::Bytes bytes = testing::ReadBytes(paths[i]);
    const std::array<std::int32_t, 2> written = {testing::Int32At(bytes, 38),
                                                 testing::Int32At(bytes, 42)};
    EXPECT_EQ(written, WindowWrites(kPictures[i], c))
        << kPictures[i].width << " x " << kPictures[i].height;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, WindowArithmeticTest,
    ::testing::Values(WindowCase{"LetterWidth", "--width", "8.5", 0, PhysicalWidth},
                      WindowCase{"A4WidthInCentimetres", "--width", "21", 1, PhysicalWidth},
                      WindowCase{"ThirdOfAnInch", "--width", "3.3333", 0, PhysicalWidth},
                      WindowCase{"HeightInFeet", "--height", "1.5", 2, PhysicalHeight},
                      WindowCase{"HeightInMetres", "--height", "0.297", 3, PhysicalHeight},
                      WindowCase{"TinyHeight", "--height", "0.01", 1, PhysicalHeight},
                      WindowCase{"Ppi", "--ppi", "72.5", 0, HorizontalResolution},
                      WindowCase{"Ppcm", "--ppcm", "47.2441", 1, HorizontalResolution},
                      WindowCase{"Ppm", "--ppm", "2834.6457", 3, HorizontalResolution},
                      WindowCase{"HorizontalOnly", "--x-ppi", "254.5", 0, HorizontalResolution,
                                 CheckValue::Unchecked},
                      WindowCase{"VerticalOnly", "--y-ppcm", "33.3333", 1, VerticalResolution,
                                 CheckValue::Unchecked}));

}  // namespace
}  // namespace quorrin
