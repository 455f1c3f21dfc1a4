/*
 * Decides from the window's sizes whether to place the preview or request another window size,
 * counting repeated requests in the caller's ResizeMemory so that a window that keeps its size is
 * not corrected forever.
 */
#include "window/resize_rule.h"

namespace quorrin {

namespace {

TwipsRect PreviewFor(const WindowSizes& s) {
  return {kPreviewLeft, kMargin, s.clientWidth - kPreviewLeft - kMargin,
          s.clientHeight - 2 * kMargin};
}

}  // namespace

ResizeDecision DecideResize(const WindowSizes& s, ResizeMemory& memory) {
  ResizeDecision d;
  if (s.minimized) return d;
  // Outer minus client height is the frame's share, which the snapped height must include.
  const int snappedOuterHeight = s.outerHeight - s.clientHeight + kSnapClientHeight;
  if (s.outerWidth > kMinOuterWidth && s.clientHeight > kMinClientHeight) {
    memory.correctionsInARow = 0;
    d.action = ResizeDecision::Action::PlacePreview;
    d.preview = PreviewFor(s);
    return d;
  }
  if (s.outerWidth > kMinOuterWidth) {
    d.outerWidth = s.outerWidth;
    d.outerHeight = snappedOuterHeight;
  } else {
    d.outerWidth = kSnapOuterWidth;
    // A height that already passes is kept when only the width falls short.
    d.outerHeight = s.clientHeight > kMinClientHeight ? s.outerHeight : snappedOuterHeight;
  }
  if (s.outerWidth != memory.lastOuterWidth || s.outerHeight != memory.lastOuterHeight)
    memory.correctionsInARow = 0;
  memory.lastOuterWidth = s.outerWidth;
  memory.lastOuterHeight = s.outerHeight;
  // The count stays over the limit, so this size keeps getting a preview until it changes.
  if (++memory.correctionsInARow > kMaxCorrectionsAtOneSize) {
    d.action = ResizeDecision::Action::PlacePreview;
    d.preview = PreviewFor(s);
    return d;
  }
  d.action = ResizeDecision::Action::ResizeWindow;
  return d;
}

MinimumSize MinimumOuterSize(const WindowSizes& s) {
  return {kSnapOuterWidth, s.outerHeight - s.clientHeight + kSnapClientHeight};
}

}  // namespace quorrin
