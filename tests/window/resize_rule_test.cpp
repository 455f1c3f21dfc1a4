// The size rule alone, in twips: what one pass decides for a window's sizes,
// and that every size a drag can leave settles within two corrections.
#include "window/resize_rule.h"

#include <gtest/gtest.h>

#include <string>

namespace quorrin {
namespace {

using Action = ResizeDecision::Action;

// A row fills the fields its action does not use with {} or 0; OnePass skips those, so they state
// no expectation.
struct DecideCase {
  const char* name;
  WindowSizes sizes;
  Action action;
  TwipsRect preview;            // for PlacePreview
  int outerWidth, outerHeight;  // for ResizeWindow
};

// A border of 120 twips across and 585 down (8 x 39 pixels).
constexpr WindowSizes Window(int clientWidth, int clientHeight, bool minimized = false) {
  // The outer size is the client size plus the border, so Window(9615, 4215) is 9735 x 4800
  // outside. Rows that need an exact outer width spell the sizes out instead: 7200 outside leaves
  // 7080 inside.
  return {minimized, clientWidth + 120, clientHeight + 585, clientWidth, clientHeight};
}

class DecideResizeTest : public ::testing::TestWithParam<DecideCase> {};

TEST_P(DecideResizeTest, OnePass) {
  const DecideCase& c = GetParam();
  // New for each row, so no earlier pass can sway the decision.
  ResizeMemory memory;
  const ResizeDecision d = DecideResize(c.sizes, memory);
  // Ends the row on a wrong action, before any size is compared with a placeholder.
  ASSERT_EQ(d.action, c.action);
  if (d.action == Action::PlacePreview) {
    // The preview starts at 5520, 120 and takes what the client area leaves: its width less 5640
    // and its height less 240. A client area of 15000 x 9000 gives 9360 x 8760.
    EXPECT_EQ(d.preview.left, c.preview.left);
    EXPECT_EQ(d.preview.top, c.preview.top);
    EXPECT_EQ(d.preview.width, c.preview.width);
    EXPECT_EQ(d.preview.height, c.preview.height);
  }
  if (d.action == Action::ResizeWindow) {
    // The width limit applies to the outer size and the height limit to the client area, yet the
    // decision gives both as outer sizes. That is why the rows add 585 to 4212, and why a width
    // that is kept reads 9735 for a client width of 9615.
    EXPECT_EQ(d.outerWidth, c.outerWidth);
    EXPECT_EQ(d.outerHeight, c.outerHeight);
  }
}

// Both limits are exclusive: 7200 outside or 4200 inside is still resized, while 7201 and 4201
// already place the preview. The rows' names become test names, so they must be unique and hold
// only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DecideResizeTest,
    ::testing::Values(
        DecideCase{"MinimizedHoweverSmall", Window(0, 0, true), Action::Nothing, {}, 0, 0},
        DecideCase{"MinimizedLarge", Window(12000, 9000, true), Action::Nothing, {}, 0, 0},
        DecideCase{"StartSizeThePreviewFillsTheRest",
                   Window(9615, 4215),
                   Action::PlacePreview,
                   {5520, 120, 3975, 3975},
                   0,
                   0},
        DecideCase{"LargeThePreviewStretchesBothWays",
                   Window(15000, 9000),
                   Action::PlacePreview,
                   {5520, 120, 9360, 8760},
                   0,
                   0},
        DecideCase{"OuterWidthJustOver7200ClientHeightJustOver4200",
                   {false, 7201, 4201 + 585, 7081, 4201},
                   Action::PlacePreview,
                   {5520, 120, 7081 - 5640, 4201 - 240},
                   0,
                   0},
        DecideCase{"ClientHeightExactly4200SnapsTo4212WidthKept",
                   Window(9615, 4200),
                   Action::ResizeWindow,
                   {},
                   9735,
                   4212 + 585},
        DecideCase{"LowAndWideOnlyTheHeightSnaps",
                   Window(9615, 1000),
                   Action::ResizeWindow,
                   {},
                   9735,
                   4212 + 585},
        DecideCase{"OuterWidthExactly7200SnapsTo7212HeightKept",
                   {false, 7200, 6000 + 585, 7080, 6000},
                   Action::ResizeWindow,
                   {},
                   7212,
                   6000 + 585},
        DecideCase{
            "NarrowAndLowBothSnap", Window(3000, 2000), Action::ResizeWindow, {}, 7212, 4212 + 585},
        DecideCase{"OuterWidthExactly7200AndClientHeightExactly4200BothSnap",
                   {false, 7200, 4200 + 585, 7080, 4200},
                   Action::ResizeWindow,
                   {},
                   7212,
                   4212 + 585}),
    [](const auto& info) { return std::string(info.param.name); });

// A window as the rule sees it: a client area in pixels with a fixed border
// around it, resized exactly as asked.
struct PixelWindow {
  // In pixels, unlike the table above. The border stays fixed; Apply changes only the client area.
  int borderWidth, borderHeight;
  int clientWidth, clientHeight;

  WindowSizes Sizes() const {
    return {false, PixelsToTwips(clientWidth + borderWidth),
            PixelsToTwips(clientHeight + borderHeight), PixelsToTwips(clientWidth),
            PixelsToTwips(clientHeight)};
  }
  // Carries out a decision as the window does; false when nothing was resized.
  bool Apply(const ResizeDecision& d) {
    // PlacePreview and Nothing both end the caller's loop here; the size checks after it catch a
    // Nothing given to a window that is still too small.
    if (d.action != Action::ResizeWindow) return false;
    // The decision is an outer size, so the border comes off again. At 15 twips to the pixel 7212
    // is 480.8 pixels; cut to 480 it would read back as 7200 and be resized again without end.
    clientWidth = TwipsToPixelsAtLeast(d.outerWidth) - borderWidth;
    clientHeight = TwipsToPixelsAtLeast(d.outerHeight) - borderHeight;
    return true;
  }
};

struct Border {
  const char* name;
  int width, height;
};

class ResizeSettlesTest : public ::testing::TestWithParam<Border> {};

TEST_P(ResizeSettlesTest, FromEverySizeADragCouldLeave) {
  const Border& border = GetParam();
  // Around and below both limits.
  for (int width = 1; width <= 700; width += 3) {
    // The limits lie at 480 pixels outside and 280 inside, so the sweep covers both sides of each.
    for (int height = 1; height <= 420; height += 7) {
      PixelWindow window{border.width, border.height, width, height};
      int corrections = 0;
      // Lives through all passes for one starting size, so the rule sees what it remembered from
      // the pass before; the next size starts afresh.
      ResizeMemory memory;
      while (window.Apply(DecideResize(window.Sizes(), memory))) {
        ++corrections;
        // Keeps a rule that does not settle from looping forever; the count of 3 then fails the
        // check below.
        if (corrections > 2) break;
      }
      ASSERT_LE(corrections, 2) << width << " x " << height << " does not settle";
      // Settled means the preview is placed, so the window is within its limits.
      const WindowSizes settled = window.Sizes();
      ASSERT_GT(settled.outerWidth, kMinOuterWidth) << width << " x " << height;
      ASSERT_GT(settled.clientHeight, kMinClientHeight) << width << " x " << height;
      // A window already within its limits is never resized.
      if (PixelsToTwips(width + border.width) > kMinOuterWidth &&
          PixelsToTwips(height) > kMinClientHeight) {
        // Without a border, 481 x 281 pixels is the smallest such window: 7215 and 4215 twips.
        ASSERT_EQ(corrections, 0) << width << " x " << height;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Borders, ResizeSettlesTest,
                         ::testing::Values(Border{"NoBorder", 0, 0}, Border{"ThinFrame", 2, 2},
                                           Border{"FrameAndCaption", 8, 31},
                                           Border{"WideFrameAndTallCaption", 17, 45}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorrin
