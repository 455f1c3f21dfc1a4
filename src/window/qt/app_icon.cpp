#include "window/qt/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace quorrin {

namespace {

const QColor kInk(0x2b, 0x4a, 0x6f);
const QColor kPaper(0xf4, 0xf7, 0xfb);
const QColor kSky(0x7f, 0xb8, 0xe8);
const QColor kHill(0x3f, 0x9a, 0x4a);
const QColor kSun(0xf6, 0xc3, 0x3b);
const QColor kRuler(0xe8, 0x9a, 0x2c);
const QColor kRulerInk(0x8a, 0x52, 0x0c);

// The drawing is laid out on a 32 x 32 grid. Up to 48 pixels, edges fall on
// whole pixels and lines are whole pixels wide, so the small sizes a menu or
// a task bar shows stay sharp instead of blurring half-pixel lines; above
// that (and in the SVG) the grid scales exactly.
class Grid {
 public:
  explicit Grid(const QRectF& box)
      : origin_(box.topLeft()),
        unit_(std::min(box.width(), box.height()) / 32.0),
        snap_(std::min(box.width(), box.height()) <= 48.0) {}

  double X(double units) const { return origin_.x() + Snap(units * unit_); }
  double Y(double units) const { return origin_.y() + Snap(units * unit_); }
  // A line width of `units`, at least one pixel when snapping.
  double Width(double units) const {
    return snap_ ? std::max(1.0, std::round(units * unit_)) : units * unit_;
  }
  // The rectangle whose outer edges are the given grid lines, inset by half
  // the outline so the outline stays inside them.
  QRectF Outlined(double left, double top, double right, double bottom, double outline) const {
    const double half = outline / 2.0;
    return QRectF(QPointF(X(left) + half, Y(top) + half),
                  QPointF(X(right) - half, Y(bottom) - half));
  }
  // The centre of a horizontal line `width` device pixels wide around grid row
  // `units`, on the pixel grid when snapping.
  double RowCentre(double units, double width) const {
    if (!snap_) return origin_.y() + units * unit_;
    return origin_.y() + std::round(units * unit_ - width / 2.0) + width / 2.0;
  }
  double Unit() const { return unit_; }
  bool Snapping() const { return snap_; }

 private:
  double Snap(double pixels) const { return snap_ ? std::round(pixels) : pixels; }

  QPointF origin_;
  double unit_;
  bool snap_;
};

}  // namespace

void PaintAppIcon(QPainter& painter, const QRectF& box) {
  // A sheet of paper with a ruler along its edge: a picture's printed size.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const Grid g(box);
  const double outline = g.Width(1.0);

  // The sheet, with rounded corners once there are pixels enough for them.
  painter.setPen(QPen(kInk, outline, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  painter.setBrush(kPaper);
  const QRectF sheet = g.Outlined(6, 2, 30, 30, outline);
  const bool tiny = g.Snapping() && g.Unit() < 1.0;  // under 32 pixels
  if (tiny)
    painter.drawRect(sheet);
  else
    painter.drawRoundedRect(sheet, 1.5 * g.Unit(), 1.5 * g.Unit());

  // The picture on the sheet: sky, a hill and the sun.
  painter.setPen(Qt::NoPen);
  const QRectF picture(QPointF(g.X(10), g.Y(6)), QPointF(g.X(26), g.Y(18)));
  painter.setBrush(kSky);
  painter.drawRect(picture);
  const double w = picture.width(), h = picture.height();
  QPainterPath hill;
  hill.moveTo(picture.left(), picture.bottom());
  hill.cubicTo(picture.left() + w * 0.25, picture.top() + h * (5.0 / 12.0),
               picture.left() + w * 0.5625, picture.top() + h * 0.5, picture.right(),
               picture.top() + h * 0.75);
  hill.lineTo(picture.bottomRight());
  hill.closeSubpath();
  painter.setBrush(kHill);
  painter.drawPath(hill);
  painter.setBrush(kSun);
  painter.drawEllipse(QPointF(picture.left() + w * 0.75, picture.top() + h * (3.5 / 12.0)),
                      std::max(1.8 * g.Unit(), 0.8), std::max(1.8 * g.Unit(), 0.8));

  // The ruler down the left edge, sharing its right edge with the sheet's.
  painter.setPen(QPen(kRulerInk, outline, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  painter.setBrush(kRuler);
  const QRectF ruler = g.Outlined(1, 2, 7, 30, outline);
  painter.drawRect(ruler);
  // Marks no closer than two pixels, long and short in turn.
  const double spacing = std::max(3.5 * g.Unit(), 2.0);
  const double first = ruler.top() + spacing;
  const double longEnd = g.X(5), shortEnd = g.X(3.5);
  painter.setPen(QPen(kRulerInk, outline, Qt::SolidLine, Qt::FlatCap));
  int i = 0;
  for (double y = first; y < ruler.bottom() - outline; y += spacing, ++i) {
    const double centre = g.Snapping() ? std::floor(y) + outline / 2.0 : y;
    painter.drawLine(QPointF(ruler.left(), centre),
                     QPointF(i % 2 == 0 ? longEnd : shortEnd, centre));
  }

  // A double arrow for the width being measured.
  const double shaft = g.Width(1.2);
  const double y = g.RowCentre(23.5, shaft);
  const double left = g.X(10.5), right = g.X(25.5);
  const double headX = 2.0 * g.Unit(), headY = std::max(1.7 * g.Unit(), shaft);
  painter.setPen(QPen(kInk, shaft, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  painter.drawLine(QPointF(left, y), QPointF(right, y));
  if (tiny) {
    // Too few pixels for open arrow heads: solid ones read better.
    painter.setPen(Qt::NoPen);
    painter.setBrush(kInk);
    const double reach = headY + shaft / 2.0;
    painter.drawPolygon(QPolygonF({QPointF(left - shaft / 2.0, y), QPointF(left + 2.0, y - reach),
                                   QPointF(left + 2.0, y + reach)}));
    painter.drawPolygon(QPolygonF({QPointF(right + shaft / 2.0, y), QPointF(right - 2.0, y - reach),
                                   QPointF(right - 2.0, y + reach)}));
  } else {
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(QPolygonF(
        {QPointF(left + headX, y - headY), QPointF(left, y), QPointF(left + headX, y + headY)}));
    painter.drawPolyline(QPolygonF(
        {QPointF(right - headX, y - headY), QPointF(right, y), QPointF(right - headX, y + headY)}));
  }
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
  for (int side : {16, 22, 24, 32, 48, 64, 128, 256})
    icon.addPixmap(QPixmap::fromImage(AppIconImage(side)));
  return icon;
}

}  // namespace quorrin
