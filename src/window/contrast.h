// Text contrast as the WCAG defines it, and the greyed text of a locked box:
// the toolkit's disabled grey, darkened (or, on a dark face, lightened)
// towards the normal text just far enough to be read on the button face; and
// the same rule for a control's edge that its face leaves unseen.
#pragma once

#include <algorithm>
#include <cmath>

namespace quorrin {

struct Rgb {
  int r, g, b;  // 0 to 255, sRGB
  bool operator==(const Rgb&) const = default;
};

inline double RelativeLuminance(Rgb c) {
  const auto linear = [](int channel) {
    const double v = channel / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

// From 1 (the same) to 21 (black on white).
inline double ContrastRatio(Rgb a, Rgb b) {
  const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The least step from `grey` towards `text` that reads at `wanted` on `face`;
// `text` itself when even that does not. Normal-size text needs 4.5:1; the
// default leaves room for the edges that antialiasing softens.
inline constexpr double kLockedTextContrast = 4.8;
inline Rgb ReadableGrey(Rgb grey, Rgb text, Rgb face, double wanted = kLockedTextContrast) {
  constexpr int kSteps = 64;
  for (int step = 0; step <= kSteps; ++step) {
    const auto mix = [step](int from, int to) {
      return from + static_cast<int>(std::lround((to - from) * step / static_cast<double>(kSteps)));
    };
    const Rgb c{mix(grey.r, text.r), mix(grey.g, text.g), mix(grey.b, text.b)};
    if (ContrastRatio(c, face) >= wanted) return c;
  }
  return text;
}

// A control's edge (an option's circle, a box's outline) must stand out from
// its panel at 3:1 where its face does not; the default leaves room for
// antialiasing, and for a panel a shade off the palette's.
inline constexpr double kControlEdgeContrast = 3.3;

// The edge drawn around a control's face on `panel`: the least step from the
// face towards `text` that stands out at kControlEdgeContrast.
inline Rgb ReadableEdge(Rgb face, Rgb text, Rgb panel) {
  return ReadableGrey(face, text, panel, kControlEdgeContrast);
}

}  // namespace quorrin
