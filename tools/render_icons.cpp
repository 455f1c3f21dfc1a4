// Renders the application icon from its one drawing (PaintAppIcon) into the
// files a desktop installation and the platform packages need:
//   render_icons OUTPUT_FOLDER ICON_NAME
// writes OUTPUT_FOLDER/hicolor/NxN/apps/ICON_NAME.png for the usual sizes,
// OUTPUT_FOLDER/hicolor/scalable/apps/ICON_NAME.svg, and ICON_NAME.ico
// (Windows) and ICON_NAME.icns (macOS) in OUTPUT_FOLDER. Runs at build time,
// without a display.
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgGenerator>
#include <QTextStream>
#include <QtEndian>
#include <cstdio>
#include <utility>
#include <vector>

#include "window/qt/app_icon.h"

namespace {

constexpr int kHicolorSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

[[noreturn]] void Fail(const QString& what) {
  std::fprintf(stderr, "render_icons: %s\n", qPrintable(what));
  std::exit(1);
}

void Save(const QString& path, const QByteArray& bytes) {
  if (!QDir().mkpath(QFileInfo(path).absolutePath()))
    Fail(QStringLiteral("cannot create the folder of ") + path);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    Fail(QStringLiteral("cannot write ") + path);
}

QByteArray Png(int side) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!quorrin::AppIconImage(side).save(&buffer, "PNG"))
    Fail(QStringLiteral("PNG encoding failed"));
  return bytes;
}

// The drawing as vector graphics on a 256-unit canvas.
QByteArray Svg() {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  QSvgGenerator svg;
  svg.setOutputDevice(&buffer);
  svg.setSize(QSize(256, 256));
  svg.setViewBox(QRect(0, 0, 256, 256));
  svg.setTitle(QStringLiteral("Quorrin"));
  svg.setDescription(QStringLiteral("The Quorrin application icon"));
  QPainter painter;
  if (!painter.begin(&svg)) Fail(QStringLiteral("SVG generation failed"));
  quorrin::PaintAppIcon(painter, QRectF(0, 0, 256, 256));
  painter.end();
  return bytes;
}

void Append16(QByteArray& out, quint16 v) {
  const quint16 le = qToLittleEndian(v);
  out.append(reinterpret_cast<const char*>(&le), 2);
}
void Append32(QByteArray& out, quint32 v, bool bigEndian = false) {
  const quint32 x = bigEndian ? qToBigEndian(v) : qToLittleEndian(v);
  out.append(reinterpret_cast<const char*>(&x), 4);
}

// A Windows icon whose images are PNG streams (read since Windows Vista).
QByteArray Ico(const std::vector<std::pair<int, QByteArray>>& images) {
  QByteArray out;
  Append16(out, 0);  // reserved
  Append16(out, 1);  // icon
  Append16(out, static_cast<quint16>(images.size()));
  quint32 offset = 6 + 16 * static_cast<quint32>(images.size());
  for (const auto& [side, png] : images) {
    out.append(static_cast<char>(side >= 256 ? 0 : side));  // 0 stands for 256
    out.append(static_cast<char>(side >= 256 ? 0 : side));
    out.append('\0');   // no palette
    out.append('\0');   // reserved
    Append16(out, 1);   // planes
    Append16(out, 32);  // bits per pixel
    Append32(out, static_cast<quint32>(png.size()));
    Append32(out, offset);
    offset += static_cast<quint32>(png.size());
  }
  for (const auto& image : images) out.append(image.second);
  return out;
}

// A macOS icon family of PNG elements, keyed by the element types for
// 16, 32, 64, 128, 256 and 512 points.
QByteArray Icns() {
  const std::pair<const char*, int> elements[] = {{"icp4", 16},  {"icp5", 32},  {"icp6", 64},
                                                  {"ic07", 128}, {"ic08", 256}, {"ic09", 512},
                                                  {"ic10", 1024}};
  QByteArray body;
  for (const auto& [type, side] : elements) {
    const QByteArray png = Png(side);
    body.append(type, 4);
    Append32(body, static_cast<quint32>(png.size() + 8), true);
    body.append(png);
  }
  QByteArray out("icns", 4);
  Append32(out, static_cast<quint32>(body.size() + 8), true);
  return out + body;
}

}  // namespace

int main(int argc, char* argv[]) {
  // A build step never has (or wants) a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 3) Fail(QStringLiteral("usage: render_icons OUTPUT_FOLDER ICON_NAME"));
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const QString name = QString::fromLocal8Bit(argv[2]);

  std::vector<std::pair<int, QByteArray>> icoImages;
  for (const int side : kHicolorSizes) {
    const QString size = QString::number(side) + QLatin1Char('x') + QString::number(side);
    const QByteArray png = Png(side);
    Save(folder + QStringLiteral("/hicolor/") + size + QStringLiteral("/apps/") + name +
             QStringLiteral(".png"),
         png);
    if (side != 22 && side != 64 && side != 128) icoImages.emplace_back(side, png);
  }
  Save(folder + QStringLiteral("/hicolor/scalable/apps/") + name + QStringLiteral(".svg"), Svg());
  Save(folder + QLatin1Char('/') + name + QStringLiteral(".ico"), Ico(icoImages));
  Save(folder + QLatin1Char('/') + name + QStringLiteral(".icns"), Icns());
  return 0;
}
