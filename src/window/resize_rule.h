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
  TwipsRect preview{};                  // for PlacePreview
  int outerWidth = 0, outerHeight = 0;  // for ResizeWindow
};

// What the rule remembers between passes: a window manager that refuses a
// size answers every correction with that same size again.
struct ResizeMemory {
  int correctionsInARow = 0;
  int lastOuterWidth = -1, lastOuterHeight = -1;  // the size the last correction started from
};

inline constexpr int kMinOuterWidth = 7200;    // narrower snaps back to kSnapOuterWidth
inline constexpr int kMinClientHeight = 4200;  // lower snaps back to kSnapClientHeight
inline constexpr int kSnapOuterWidth = 7212;
inline constexpr int kSnapClientHeight = 4212;
inline constexpr int kPreviewLeft = 5520;
inline constexpr int kMargin = 120;
// Corrections tried at one refused size before the window lays out what it got.
inline constexpr int kMaxCorrectionsAtOneSize = 2;

// The decision for one resize pass. After kMaxCorrectionsAtOneSize corrections
// that started from the same outer size, the window stops fighting and places
// the preview in what it has; a new size gets fresh tries.
ResizeDecision DecideResize(const WindowSizes& s, ResizeMemory& memory);

// The outer size below which a drag should not go, for toolkits that take a
// minimum size hint: the snap width, and the snap client height plus the
// frame the window has now.
struct MinimumSize {
  int outerWidth, outerHeight;
};
MinimumSize MinimumOuterSize(const WindowSizes& s);

}  // namespace quorrin
