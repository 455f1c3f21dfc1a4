#include "window/scaling.h"

namespace quorrin {

int FittingDpi(const std::function<bool(int dpi)>& fits, PixelSize screen) {
  int dpi = kDefaultDpi;
  bool fitting = fits(dpi);
  while (!fitting && StartSizeFitsScreen(dpi + kDpiStep, screen)) fitting = fits(dpi += kDpiStep);
  return dpi;
}

}  // namespace quorrin
