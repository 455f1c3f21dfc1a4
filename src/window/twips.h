// Window geometry is given in twips (1/1440 inch). A face converts with the
// dots per inch its toolkit works in: 96 gives 15 twips a pixel.
#pragma once

namespace quorrin {

inline constexpr int kTwipsPerInch = 1440;
inline constexpr int kDefaultDpi = 96;

// A rectangle in twips, left/top relative to the containing frame or client area.
struct TwipsRect {
  int left, top, width, height;
};

// Nearest pixel, for positions and sizes of controls.
constexpr int TwipsToPixels(int twips, int dpi = kDefaultDpi) {
  const long long scaled = static_cast<long long>(twips) * dpi;
  return static_cast<int>(scaled >= 0 ? (scaled + kTwipsPerInch / 2) / kTwipsPerInch
                                      : -((-scaled + kTwipsPerInch / 2) / kTwipsPerInch));
}

// At least `twips`: a window size asked for beyond a limit must stay beyond it
// once it is a whole number of pixels, or the correction would repeat forever.
constexpr int TwipsToPixelsAtLeast(int twips, int dpi = kDefaultDpi) {
  const long long scaled = static_cast<long long>(twips) * dpi;
  return static_cast<int>(scaled >= 0 ? (scaled + kTwipsPerInch - 1) / kTwipsPerInch
                                      : -(-scaled / kTwipsPerInch));
}

// Nearest twip; exact at 96, 120, 144 and 192 dots per inch.
constexpr int PixelsToTwips(int pixels, int dpi = kDefaultDpi) {
  const long long scaled = static_cast<long long>(pixels) * kTwipsPerInch;
  return static_cast<int>(scaled >= 0 ? (scaled + dpi / 2) / dpi : -((-scaled + dpi / 2) / dpi));
}

}  // namespace quorrin
