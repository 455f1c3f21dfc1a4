// The rule that keeps the window at its working size while the preview grows
// with it; a function of the sizes alone, in twips, so it can be tested.
#pragma once

#include "window/twips.h"

namespace quorrin {

struct WindowSizes {
  bool minimized;
  int outerWidth, outerHeight;    // with the border and caption
  int clientWidth, clientHeight;  // inside them
};

struct ResizeDecision {
  enum class Action { Nothing, PlacePreview, ResizeWindow };
  Action action = Action::Nothing;
  TwipsRect preview{};              // for PlacePreview
  int outerWidth = 0, outerHeight = 0;  // for ResizeWindow
};

inline constexpr int kMinOuterWidth = 7200;    // narrower snaps back to kSnapOuterWidth
inline constexpr int kMinClientHeight = 4200;  // lower snaps back to kSnapClientHeight
inline constexpr int kSnapOuterWidth = 7212;
inline constexpr int kSnapClientHeight = 4212;
inline constexpr int kPreviewLeft = 5520;
inline constexpr int kMargin = 120;

ResizeDecision DecideResize(const WindowSizes& s);

}  // namespace quorrin
