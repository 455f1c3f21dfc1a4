#include "window/app_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace quorrin {

void PaintAppIcon(QPainter& painter, const QRectF& box) {
  // A sheet of paper with a ruler along its edge: a picture's printed size.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(box.topLeft());
  painter.scale(box.width() / 32.0, box.height() / 32.0);

  painter.setPen(QPen(QColor(0x2b, 0x4a, 0x6f), 1.0));
  painter.setBrush(QColor(0xf4, 0xf7, 0xfb));
  painter.drawRoundedRect(QRectF(6.5, 2.5, 23, 27), 1.5, 1.5);

  // The picture on the sheet: sky and a hill.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x7f, 0xb8, 0xe8));
  painter.drawRect(QRectF(10, 6, 16, 12));
  QPainterPath hill;
  hill.moveTo(10, 18);
  hill.cubicTo(14, 11, 19, 12, 26, 15);
  hill.lineTo(26, 18);
  hill.closeSubpath();
  painter.setBrush(QColor(0x3f, 0x9a, 0x4a));
  painter.drawPath(hill);
  painter.setBrush(QColor(0xf6, 0xc3, 0x3b));
  painter.drawEllipse(QPointF(22, 9.5), 1.8, 1.8);

  // The ruler down the left edge with its marks.
  painter.setBrush(QColor(0xe8, 0x9a, 0x2c));
  painter.setPen(QPen(QColor(0x8a, 0x52, 0x0c), 1.0));
  painter.drawRect(QRectF(1.5, 2.5, 5, 27));
  for (int i = 0; i < 7; ++i) {
    const double y = 5.5 + i * 3.5;
    painter.drawLine(QPointF(1.5, y), QPointF(i % 2 == 0 ? 5.0 : 3.5, y));
  }

  // Arrows for the width being measured.
  painter.setPen(QPen(QColor(0x2b, 0x4a, 0x6f), 1.2));
  painter.drawLine(QPointF(10.5, 23.5), QPointF(25.5, 23.5));
  painter.drawLine(QPointF(10.5, 23.5), QPointF(12.5, 21.8));
  painter.drawLine(QPointF(10.5, 23.5), QPointF(12.5, 25.2));
  painter.drawLine(QPointF(25.5, 23.5), QPointF(23.5, 21.8));
  painter.drawLine(QPointF(25.5, 23.5), QPointF(23.5, 25.2));
  painter.restore();
}

QImage AppIconImage(int side) {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  PaintAppIcon(painter, QRectF(0, 0, side, side));
  return image;
}

QIcon AppIcon() {
  QIcon icon;
  for (int side : {16, 22, 24, 32, 48, 64, 128, 256}) icon.addPixmap(QPixmap::fromImage(AppIconImage(side)));
  return icon;
}

}  // namespace quorrin
