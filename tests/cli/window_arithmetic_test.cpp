// The command line writes what the window writes for the same request. The
// window is FormMain through the recording face, used as a person would: the
// file browsed, the unit picked, Maintain Square Pixels set, the number typed
// into its box and the box left, then Apply. The real program runs on a copy
// of the same file, and both copies must hold the same bytes. Where the window
// withholds Apply (the physical width's whole metres change), its record is
// written as Apply writes it, so the numbers are still compared.
#include <gtest/gtest.h>

#include "bitmap/header_fields.h"
#include "cli/cli_test_support.h"
#include "dims/dimension_set.h"
#include "support/recording_face.h"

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
  UnitId unit;                              // one the window's list holds
  int slot;                                 // the box the window user types into
  CheckValue square = CheckValue::Checked;  // Maintain Square Pixels
};

// The window run on the file at `path` with the request; true when it
// offered Apply and wrote, false when it withheld Apply and the test wrote its
// record instead.
bool WindowWrites(const std::string& path, const WindowCase& c) {
  testing::RecordingFace face;
  face.form.Form_Load();
  face.Browse(path);
  face.SelectUnit(WindowListIndex(c.unit));
  face.square = c.square;
  std::string typed = c.text;
  // The window shows a top-down picture's height, and its printed height, as
  // negative: the same printed size is typed there with a minus.
  if (QuantityOf(c.slot) == PhysicalSize &&
      face.form.State().CurrentDims[AxisOf(c.slot) + Pixels] < 0)
    typed = "-" + typed;
  face.TypeAndLeave(c.slot, typed);
  EXPECT_FALSE(face.form.State().DimEdited) << typed << " was not taken";
  if (face.applyEnabled) {
    face.PressButton(ControlId::CmdApply);
    return true;
  }
  WriteResolution(face.form.State().CurrentDims, path);
  return false;
}

class WindowArithmeticTest : public testing::CliTest,
                             public ::testing::WithParamInterface<WindowCase> {};

TEST_P(WindowArithmeticTest, CommandLineWritesTheWindowsNumbers) {
  const WindowCase& c = GetParam();
  const bool size = QuantityOf(c.slot) == PhysicalSize;
  std::vector<std::string> args = {
      "set", c.option, std::string(c.text) + std::string(size ? UnitOf(c.unit).suffix : "")};
  std::vector<std::string> cliPaths, windowPaths;
  std::vector<testing::Bytes> originals;
  for (std::size_t i = 0; i < kPictures.size(); ++i) {
    const Picture& p = kPictures[i];
    originals.push_back(testing::BitmapBytes({.width = p.width,
                                              .height = p.height,
                                              .xPelsPerMeter = p.xPelsPerMeter,
                                              .yPelsPerMeter = p.yPelsPerMeter}));
    const std::string name = std::string("p").append(std::to_string(i));
    cliPaths.push_back(Write(name + "-cli.bmp", originals.back()));
    windowPaths.push_back(Write(name + "-window.bmp", originals.back()));
    args.push_back(cliPaths.back());
  }

  const testing::ProgramRun run = Cli(args);
  EXPECT_EQ(run.status, 0) << run.err;

  int applied = 0;
  for (std::size_t i = 0; i < kPictures.size(); ++i) {
    SCOPED_TRACE(std::to_string(kPictures[i].width) + " x " + std::to_string(kPictures[i].height));
    applied += WindowWrites(windowPaths[i], c) ? 1 : 0;
    const testing::Bytes window = testing::ReadBytes(windowPaths[i]);
    const testing::Bytes cli = testing::ReadBytes(cliPaths[i]);
    EXPECT_EQ((std::array{testing::Int32At(cli, 38), testing::Int32At(cli, 42)}),
              (std::array{testing::Int32At(window, 38), testing::Int32At(window, 42)}));
    EXPECT_EQ(cli, window);
  }
  // The window's own Apply wrote at least the files of under half a metre.
  EXPECT_GT(applied, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, WindowArithmeticTest,
    ::testing::Values(
        WindowCase{"LetterWidth", "--width", "8.5", UnitId::Inches, PhysicalWidth},
        WindowCase{"A4WidthInCentimetres", "--width", "21", UnitId::Centimetres, PhysicalWidth},
        WindowCase{"ThirdOfAnInch", "--width", "3.3333", UnitId::Inches, PhysicalWidth},
        WindowCase{"HeightInFeet", "--height", "1.5", UnitId::Feet, PhysicalHeight},
        WindowCase{"HeightInMetres", "--height", "0.297", UnitId::Metres, PhysicalHeight},
        WindowCase{"TinyHeight", "--height", "0.01", UnitId::Centimetres, PhysicalHeight},
        WindowCase{"Ppi", "--ppi", "72.5", UnitId::Inches, HorizontalResolution},
        WindowCase{"Ppcm", "--ppcm", "47.2441", UnitId::Centimetres, HorizontalResolution},
        WindowCase{"Ppm", "--ppm", "2834.6457", UnitId::Metres, HorizontalResolution},
        WindowCase{"HorizontalOnly", "--x-ppi", "254.5", UnitId::Inches, HorizontalResolution,
                   CheckValue::Unchecked},
        WindowCase{"VerticalOnly", "--y-ppcm", "33.3333", UnitId::Centimetres, VerticalResolution,
                   CheckValue::Unchecked}));

}  // namespace
}  // namespace quorrin
