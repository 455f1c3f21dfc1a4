/*
 * Rounds each edge and extent separately to whole units, at the default 96 dots per inch.
 */
#include "window/twips.h"

namespace quorrin {

QRect ToPixels(const TwipsRect& r) {
  return QRect(TwipsToPixels(r.left), TwipsToPixels(r.top), TwipsToPixels(r.width),
               TwipsToPixels(r.height));
}

QSize ToTwips(const QSize& pixels) {
  return QSize(PixelsToTwips(pixels.width()), PixelsToTwips(pixels.height()));
}

}  // namespace quorrin
