// The application icon, drawn in code so that the window icon, the preview's
// placeholder and the installed icons all come from this one drawing.
#pragma once

#include <QIcon>
#include <QImage>

class QPainter;
class QRectF;

namespace quorrin {

// Draws the icon into `box` (any size; the drawing is vector).
void PaintAppIcon(QPainter& painter, const QRectF& box);

// The icon rendered at `side` x `side` pixels, transparent around the drawing.
QImage AppIconImage(int side);

// The window icon, with renderings at the usual sizes.
QIcon AppIcon();

}  // namespace quorrin
