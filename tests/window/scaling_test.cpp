// The twips-to-pixels arithmetic both faces share: controls inside their
// frames at every scale, the lock options' group around them and no wider,
// window sizes that the size rule does not ask for again once they are
// whole pixels, and the scale that fits the font within the screen.
#include "window/scaling.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorrin {
namespace {

constexpr int kScales[] = {96, 108, 110, 120, 144, 168, 192, 240};

bool Inside(const PixelRect& inner, const PixelRect& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.Right() <= outer.Right() &&
         inner.Bottom() <= outer.Bottom();
}

TEST(ScalingTest, AControlInAFrameIsPlacedInTheWindowInsideItsFrame) {
  // TextFilePath: frame at 120, 120 twips, the box at 120, 450 in it.
  EXPECT_EQ(InWindowPixels(PlacementOf(ControlId::TextFilePath).rect, ControlId::FrameFile, 96),
            (PixelRect{16, 38, 249, 19}));
  for (int dpi : kScales)
    for (const Placement& place : kLayout) {
      SCOPED_TRACE(std::string(place.name) + " at " + std::to_string(dpi));
      const PixelRect r = InWindowPixels(place.rect, place.container, dpi);
      if (!place.container) {
        EXPECT_EQ(r, PixelsOf(place.rect, dpi));
        continue;
      }
      const Placement& frame = PlacementOf(*place.container);
      EXPECT_TRUE(Inside(r, InWindowPixels(frame.rect, frame.container, dpi)));
    }
}

TEST(ScalingTest, TheLockGroupHoldsTheOptionsAndNoMore) {
  for (int dpi : kScales) {
    SCOPED_TRACE(dpi);
    const auto inFrame = [dpi](ControlId id) { return PixelsOf(PlacementOf(id).rect, dpi); };
    const auto inWindow = [dpi](ControlId id) {
      const Placement& place = PlacementOf(id);
      return InWindowPixels(place.rect, place.container, dpi);
    };
    for (const auto& placed : {std::function<PixelRect(ControlId)>(inFrame),
                               std::function<PixelRect(ControlId)>(inWindow)}) {
      const PixelRect group = LockGroupPixels(placed);
      bool left = false, top = false, right = false, bottom = false;
      for (ControlId id : kLockOptions) {
        const PixelRect option = placed(id);
        EXPECT_TRUE(Inside(option, group));
        left |= option.left == group.left, top |= option.top == group.top;
        right |= option.Right() == group.Right(), bottom |= option.Bottom() == group.Bottom();
      }
      EXPECT_TRUE(left && top && right && bottom) << "an edge that no option reaches";
    }
  }
}

TEST(ScalingTest, AWindowResizedToTheRulesSizeIsNotResizedAgain) {
  // A window too small both ways: the rule asks for a size in twips; once
  // that size is whole pixels (the client area where the toolkit sizes
  // that), the rule must take it, or the correction would repeat forever.
  for (int dpi : kScales) {
    for (const PixelSize border : {PixelSize{0, 0}, PixelSize{2, 24}, PixelSize{9, 31}}) {
      SCOPED_TRACE(std::to_string(dpi) + " dpi, border " + std::to_string(border.width) + " x " +
                   std::to_string(border.height));
      const PixelSize client{300, 150};
      const PixelSize outer{client.width + border.width, client.height + border.height};
      ResizeMemory memory;
      const ResizeDecision first = DecideResize(SizesInTwips(false, outer, client, dpi), memory);
      ASSERT_EQ(first.action, ResizeDecision::Action::ResizeWindow);
      const PixelSize resized = PixelsAtLeast(first.outerWidth, first.outerHeight, dpi, border);
      const PixelSize resizedOuter{resized.width + border.width, resized.height + border.height};
      const WindowSizes after = SizesInTwips(false, resizedOuter, resized, dpi);
      EXPECT_GE(after.outerWidth, first.outerWidth);
      EXPECT_GE(after.outerHeight, first.outerHeight);
      ResizeMemory fresh;
      EXPECT_NE(DecideResize(after, fresh).action, ResizeDecision::Action::ResizeWindow);
    }
  }
}

TEST(ScalingTest, TheStartSizeFitsNineTenthsOfTheScreen) {
  // 9615 x 4215 twips are 641 x 281 pixels at 96 dots per inch.
  const struct {
    const char* name;
    int dpi;
    PixelSize screen;
    bool fits;
  } cases[] = {
      {"just-wide-enough", 96, {713, 313}, true},
      {"a-pixel-too-narrow", 96, {712, 313}, false},
      {"a-pixel-too-low", 96, {713, 312}, false},
      {"no-screen-known", 960, {0, 0}, true},
      {"twice-the-scale", 192, {1425, 625}, true},
      {"twice-the-scale-too-narrow", 192, {1424, 625}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(StartSizeFitsScreen(c.dpi, c.screen), c.fits) << c.name;
}

TEST(ScalingTest, TheFittingScaleIsTheLeastThatFitsWithinTheScreen) {
  const struct {
    const char* name;
    int fitsFrom;  // the font fits from this scale up
    PixelSize screen;
    std::vector<int> tried;
  } cases[] = {
      {"fits-at-once", 96, {1920, 1080}, {96}},
      {"fits-three-steps-up", 130, {1920, 1080}, {96, 108, 120, 132}},
      // 1280 x 500: 281 pixels high at 96, so 500 * 9 / 10 = 450 holds up to 144.
      {"screen-too-small-for-it", 1000, {1280, 500}, {96, 108, 120, 132, 144}},
      {"no-screen-known", 200, {0, 0}, {96, 108, 120, 132, 144, 156, 168, 180, 192, 204}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> tried;
    const int dpi = FittingDpi(
        [&](int at) {
          tried.push_back(at);
          return at >= c.fitsFrom;
        },
        c.screen);
    EXPECT_EQ(tried, c.tried);
    // The face is left laid out at the scale it gets.
    EXPECT_EQ(dpi, tried.back());
  }
}

// What the faces' font fitting asks of each control: a caption one pixel too
// wide or too tall, or a box without its frame's pixels, is clipped.
TEST(ScalingTest, ACaptionFitsItsRoomBothWaysAndABoxHoldsALineInItsFrame) {
  const struct {
    const char* name;
    ControlKind kind;
    PixelSize room, caption;
    bool fits;
  } cases[] = {
      {"label-exactly", ControlKind::Label, {100, 17}, {100, 17}, true},
      {"label-a-pixel-wide", ControlKind::Label, {100, 17}, {101, 17}, false},
      {"label-a-pixel-tall", ControlKind::Label, {100, 17}, {40, 18}, false},
      {"option-wrapped-too-tall", ControlKind::OptionButton, {80, 30}, {80, 32}, false},
      {"check-box-beside-its-mark", ControlKind::CheckBox, {90, 17}, {90, 17}, true},
      // A box's width is not the caption's: its text scrolls.
      {"box-line-and-frame", ControlKind::TextBox, {20, 21}, {0, 17}, true},
      {"box-frame-a-pixel-short", ControlKind::TextBox, {200, 20}, {0, 17}, false},
      {"list-frame-a-pixel-short", ControlKind::DropDownList, {200, 20}, {0, 17}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(CaptionFits(c.kind, c.room, c.caption), c.fits) << c.name;
}

}  // namespace
}  // namespace quorrin
