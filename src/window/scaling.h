// The form's twips in a face's pixels. The form is laid out in twips (layout
// and size rule), which never change; how many pixels a twip takes is each
// face's choice, and the conversion is the same arithmetic in every face.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>

#include "window/layout.h"
#include "window/lock_group.h"
#include "window/resize_rule.h"
#include "window/twips.h"

namespace quorrin {

struct PixelRect {
  int left = 0, top = 0, width = 0, height = 0;
  constexpr int Right() const { return left + width; }
  constexpr int Bottom() const { return top + height; }
  friend constexpr bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct PixelSize {
  int width = 0, height = 0;
  friend constexpr bool operator==(const PixelSize&, const PixelSize&) = default;
};

// Each of the four numbers to its nearest pixel, for a toolkit whose
// controls sit inside their frames.
constexpr PixelRect PixelsOf(const TwipsRect& r, int dpi) {
  return {TwipsToPixels(r.left, dpi), TwipsToPixels(r.top, dpi), TwipsToPixels(r.width, dpi),
          TwipsToPixels(r.height, dpi)};
}

// `r`, which lies in `container` (none: the client area), in the pixels of
// the client area, for a toolkit whose controls are all the window's
// children: the frame's place is added in twips, before rounding, so that a
// control lands on the pixel its own twips give.
constexpr PixelRect InWindowPixels(TwipsRect r, std::optional<ControlId> container, int dpi) {
  if (container) {
    const TwipsRect& frame = PlacementOf(*container).rect;
    r.left += frame.left;
    r.top += frame.top;
  }
  return PixelsOf(r, dpi);
}

// The smallest rectangle around the three lock options, each where
// `pixelsOf(ControlId)` puts it: their group then moves none of them.
template <typename Place>
constexpr PixelRect LockGroupPixels(Place&& pixelsOf) {
  PixelRect around = pixelsOf(kLockOptions.front());
  for (ControlId id : kLockOptions) {
    const PixelRect r = pixelsOf(id);
    const int right = std::max(around.Right(), r.Right()),
              bottom = std::max(around.Bottom(), r.Bottom());
    around.left = std::min(around.left, r.left);
    around.top = std::min(around.top, r.top);
    around.width = right - around.left;
    around.height = bottom - around.top;
  }
  return around;
}

// The window's sizes, as the size rule takes them, from its pixels.
constexpr WindowSizes SizesInTwips(bool minimized, PixelSize outer, PixelSize client, int dpi) {
  return {minimized, PixelsToTwips(outer.width, dpi), PixelsToTwips(outer.height, dpi),
          PixelsToTwips(client.width, dpi), PixelsToTwips(client.height, dpi)};
}

// A window size in twips (the size rule's, or its minimum), in whole pixels
// that are no smaller, less `border` for a toolkit that sizes the client
// area rather than the whole window.
constexpr PixelSize PixelsAtLeast(int width, int height, int dpi, PixelSize border = {}) {
  return {TwipsToPixelsAtLeast(width, dpi) - border.width,
          TwipsToPixelsAtLeast(height, dpi) - border.height};
}

// Whether a control shows its caption whole, from what a face measured in
// its own pixels: `room`, the control's box less a check box's mark or an
// option's circle, and `caption`, what the caption takes in the control's
// font (on one line; an option's wrapped; a box's or list's: a line's
// height). A caption fits its room both ways; a text box or list holds a
// line of text inside its frame, two pixels a side.
constexpr bool CaptionFits(ControlKind kind, PixelSize room, PixelSize caption) {
  if (kind == ControlKind::TextBox || kind == ControlKind::DropDownList)
    return caption.height + 4 <= room.height;
  return caption.width <= room.width && caption.height <= room.height;
}

// A step of the window's scale: an eighth of 96 dots per inch.
inline constexpr int kDpiStep = kDefaultDpi / 8;

// Whether the client area at its start size, at `dpi`, takes at most nine
// tenths of each side of `screen`; a screen of no size is no limit.
constexpr bool StartSizeFitsScreen(int dpi, PixelSize screen) {
  if (screen.width <= 0 || screen.height <= 0) return true;
  const PixelRect client = PixelsOf(kClientAreaAtStart, dpi);
  return client.width <= screen.width * 9 / 10 && client.height <= screen.height * 9 / 10;
}

// The least scale, from 96 dots per inch up by kDpiStep, at which
// `fits(dpi)` holds, going no further than the window at its start size fits
// `screen` (and staying at the last one tried where none fits). `fits` is
// asked at each scale in turn, as a face lays out at it and measures.
int FittingDpi(const std::function<bool(int dpi)>& fits, PixelSize screen);

}  // namespace quorrin
