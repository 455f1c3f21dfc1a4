// Window geometry is given in twips (1/1440 inch). At 96 logical dots per
// inch a device-independent pixel is 15 twips; Qt's own high-DPI scaling then
// maps those pixels onto the screen, so the layout scales as one.
#pragma once

#include <QRect>
#include <QSize>

namespace quorrin {

inline constexpr int kTwipsPerPixel = 15;

// A rectangle in twips, left/top relative to the containing frame or client area.
struct TwipsRect {
  int left, top, width, height;
};

// Nearest pixel, for positions and sizes of controls.
constexpr int TwipsToPixels(int twips) {
  return twips >= 0 ? (twips + kTwipsPerPixel / 2) / kTwipsPerPixel
                    : -((-twips + kTwipsPerPixel / 2) / kTwipsPerPixel);
}

// At least `twips`: a window size asked for beyond a limit must stay beyond it
// once it is a whole number of pixels, or the correction would repeat forever.
constexpr int TwipsToPixelsAtLeast(int twips) {
  return twips >= 0 ? (twips + kTwipsPerPixel - 1) / kTwipsPerPixel : -(-twips / kTwipsPerPixel);
}

constexpr int PixelsToTwips(int pixels) { return pixels * kTwipsPerPixel; }

QRect ToPixels(const TwipsRect& r);
QSize ToTwips(const QSize& pixels);

}  // namespace quorrin
