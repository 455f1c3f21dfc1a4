#include "window/resize_rule.h"

namespace quorrin {

ResizeDecision DecideResize(const WindowSizes& s) {
  ResizeDecision d;
  if (s.minimized) return d;
  const int snappedOuterHeight = s.outerHeight - s.clientHeight + kSnapClientHeight;
  if (s.outerWidth > kMinOuterWidth) {
    if (s.clientHeight > kMinClientHeight) {
      d.action = ResizeDecision::Action::PlacePreview;
      d.preview = {kPreviewLeft, kMargin, s.clientWidth - kPreviewLeft - kMargin,
                   s.clientHeight - 2 * kMargin};
    } else {
      d.action = ResizeDecision::Action::ResizeWindow;
      d.outerWidth = s.outerWidth;
      d.outerHeight = snappedOuterHeight;
    }
  } else {
    d.action = ResizeDecision::Action::ResizeWindow;
    d.outerWidth = kSnapOuterWidth;
    d.outerHeight = s.clientHeight > kMinClientHeight ? s.outerHeight : snappedOuterHeight;
  }
  return d;
}

}  // namespace quorrin
