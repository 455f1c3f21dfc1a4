// The preview loader against Qt's own reader: every bitmap Qt decodes shows
// the same picture, large ones arrive reduced, and files that hold no picture
// are refused with a reason instead of a hang or a huge allocation.
#include "window/qt/preview_loader.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <functional>

#include "common/error.h"
#include "preview/bitmap_preview.h"
#include "support/bitmap_writer.h"
#include "support/pixel_hash.h"

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

using quorrin::testing::BitmapShape;

namespace {

using Bytes = std::vector<unsigned char>;

// Compression values as the bitmap header stores them. The embedded-picture test adds two more as
// bare numbers, 5 for PNG and 4 for JPEG.
constexpr std::uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3;

// Every pixel position a well-mixed value of its own.
constexpr auto Hash = quorrin::testing::PixelHash;

// Runs of equal values, so that run-length data has something to compress.
std::uint32_t Blocks(std::uint32_t x, std::uint32_t y) {
  // Integer division makes blocks 5 pixels wide and 3 high: x 0 to 4 with y 0 to 2 share Hash(0,
  // 0). A row of 37 pixels is thus seven runs of 5 and one of 2.
  return Hash(x / 5, y / 3);
}

// The sizes come last here but before the compression in MakeShape, so take care when moving a
// call from one to the other. The colour function depends on the index alone, which makes a
// fixture the same in each run.
BitmapShape Make(std::uint32_t header, std::uint16_t bits, std::uint32_t compression,
                 std::array<std::uint32_t, 4> masks, std::int32_t width, std::int32_t height) {
  return quorrin::testing::MakeShape(header, bits, width, height, compression, masks,
                                     [](std::uint32_t i) { return Hash(i, 99); });
}

Bytes Plain(const BitmapShape& shape) {
  // Cuts the hash down to what one pixel can hold, such as 15 for 4 bits or 255 for 8. 32 bits
  // need a case of their own, because shifting a 32-bit 1 by 32 is undefined.
  const std::uint32_t mask = shape.bitCount >= 32 ? 0xFFFFFFFF : (1u << shape.bitCount) - 1;
  return quorrin::testing::EncodeBitmap(
      shape, [mask](std::uint32_t x, std::uint32_t y) { return Hash(x, y) & mask; });
}

// The QFile closes as it goes out of scope, so the bytes are on disk before a caller opens the
// returned path. A failed open ends the program, since QVERIFY cannot return from a function that
// has a result.
QString Write(const QTemporaryDir& dir, const QString& name, const Bytes& bytes) {
  const QString path = dir.filePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write a fixture");
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
  return path;
}

// A limit of 0 lifts Qt's cap on image memory. The setting is static, so it holds for the rest of
// the process and not just for this reader. A failed read gives a null image, which the caller has
// to check.
QImage QtFullDecode(const QString& path) {
  QImageReader reader(path);
  reader.setAllocationLimit(0);
  return reader.read();
}

// What the preview shows of a picture with alpha: the picture over the
// core's checkerboard, which the Qt face must use too.
QImage OverCheckerboard(const QImage& image) {
  if (!image.hasAlphaChannel()) return image;
  // One 32-bit word per pixel, so that the scan lines can be copied as they are into the core's
  // pixel vector.
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  quorrin::PreviewPicture picture;
  picture.width = static_cast<std::uint32_t>(argb.width());
  picture.height = static_cast<std::uint32_t>(argb.height());
  picture.hasAlpha = true;
  for (int y = 0; y < argb.height(); ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(argb.constScanLine(y));
    picture.pixels.insert(picture.pixels.end(), row, row + argb.width());
  }
  // Works in place on rows packed without gaps, so row y starts at y * width when the pixels are
  // copied back below.
  quorrin::FlattenOverCheckerboard(picture);
  QImage flat(argb.width(), argb.height(), QImage::Format_RGB32);
  for (int y = 0; y < flat.height(); ++y)
    std::copy_n(picture.pixels.begin() + std::ptrdiff_t{y} * flat.width(), flat.width(),
                reinterpret_cast<std::uint32_t*>(flat.scanLine(y)));
  return flat;
}

// The mask drops the alpha byte, which QImage::pixel sets to 255 for an opaque image. The two
// values are the white and the grey square.
bool IsCheckerboard(QRgb pixel) {
  const QRgb rgb = pixel & 0xFFFFFFu;
  return rgb == 0xFFFFFFu || rgb == 0xCCCCCCu;
}

// The largest difference of any channel between two images of one size.
int LargestDifference(const QImage& a, const QImage& b) {
  // Bringing both images to one format makes their words comparable byte by byte; an image without
  // alpha gets 255 there. The loops run over the size of the first image and index the second with
  // it, so callers must make sure that the sizes match.
  const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  int largest = 0;
  for (int row = 0; row < x.height(); ++row) {
    const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    // Shifts 0, 8, 16 and 24 pick blue, green, red and alpha. The casts to int come before the
    // subtraction, so that 248 against 255 gives 7 and not a wrapped unsigned number.
    for (int col = 0; col < x.width(); ++col)
      for (int shift = 0; shift < 32; shift += 8)
        largest =
            std::max(largest, std::abs(int(p[col] >> shift & 255) - int(q[col] >> shift & 255)));
  }
  return largest;
}

}  // namespace

// Lets the byte vector travel as a column of the test tables. It must stay outside the unnamed
// namespace, because the macro specialises a Qt template.
Q_DECLARE_METATYPE(Bytes)

class PreviewLoaderTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test pairs the slots by name: the one ending in _data fills a table, and its partner then
  // runs once per row. Renaming one of a pair without the other separates them.
  void showsWhatQtShows_data();
  void showsWhatQtShows();
  void reducesLargePictures_data();
  void reducesLargePictures();
  void showsWhatThereIsOfAShortFile_data();
  void showsWhatThereIsOfAShortFile();
  void showsEmbeddedPictures_data();
  void showsEmbeddedPictures();
  void refusesWithAReason_data();
  void refusesWithAReason();
};

void PreviewLoaderTest::showsWhatQtShows_data() {
  QTest::addColumn<Bytes>("bytes");
  // Qt widens 5 bits by shifting, so that 31 reads 248; the preview repeats
  // the high bits, so that 31 reads 255 and white stays white.
  QTest::addColumn<int>("tolerance");
  // Masks are in the order red, green, blue, alpha; a zero in the last place means that no alpha
  // is declared.
  const std::array<std::uint32_t, 4> none{}, m555{0x7C00, 0x3E0, 0x1F, 0},
      m565{0xF800, 0x7E0, 0x1F, 0}, bgra{0xFF0000, 0xFF00, 0xFF, 0xFF000000u},
      bgrx{0xFF0000, 0xFF00, 0xFF, 0};
  // Read directly: each header variant, depth and orientation.
  for (const std::uint32_t header : {40u, 108u, 124u}) {
    // Eleven pixels leave a gap at the end of the row for the depths below 32: at 24 bits, 33
    // bytes are padded to 36. At 1 and 4 bits the last pixel byte is also only partly used.
    for (const std::uint16_t bits : {1, 4, 8, 16, 24, 32}) {
      for (const bool topDown : {false, true}) {
        // A negative height marks a picture stored from its top row down.
        const std::int32_t h = topDown ? -9 : 9;
        const QByteArray name = QByteArray::number(header) + "-" + QByteArray::number(bits) +
                                (topDown ? "-top-down" : "-bottom-up");
        // Uncompressed 16-bit pixels have 5 bits per channel, hence up to 255 - 248 = 7 of
        // difference; the other depths must match exactly.
        QTest::newRow(name.constData())
            << Plain(Make(header, bits, kBiRgb, none, 11, h)) << (bits == 16 ? 7 : 0);
      }
    }
    // The six-bit green differs less than the five-bit channels, 252 against 255 at full value, so
    // 7 covers it too.
    QTest::newRow(QByteArray::number(header) + "-fields-565")
        << Plain(Make(header, 16, kBiBitfields, m565, 11, 9)) << 7;
    QTest::newRow(QByteArray::number(header) + "-fields-555")
        << Plain(Make(header, 16, kBiBitfields, m555, 11, 9)) << 7;
    QTest::newRow(QByteArray::number(header) + "-fields-bgrx")
        << Plain(Make(header, 32, kBiBitfields, bgrx, 11, 9)) << 0;
  }
  // Pictures with alpha can still be held to 0, because the expected image is flattened by the
  // same core routine.
  QTest::newRow("108-fields-bgra") << Plain(Make(108, 32, kBiBitfields, bgra, 11, 9)) << 0;
  QTest::newRow("124-fields-bgra-top-down")
      << Plain(Make(124, 32, kBiBitfields, bgra, 11, -9)) << 0;
  QTest::newRow("124-plain-32-with-alpha-mask") << Plain(Make(124, 32, kBiRgb, bgra, 11, 9)) << 0;
  // Run-length data, decoded by the core too since it has its own decoder.
  QTest::newRow("rle8") << quorrin::testing::EncodeRunLengthBitmap(
                               Make(40, 8, kBiRle8, none, 37, 9), Blocks)
                        << 0;
  QTest::newRow("rle4") << quorrin::testing::EncodeRunLengthBitmap(
                               Make(40, 4, kBiRle4, none, 37, 9), Blocks)
                        << 0;
  QTest::newRow("os2-core-8") << Plain(Make(12, 8, kBiRgb, none, 11, 9)) << 0;
  QTest::newRow("os2-core-24") << Plain(Make(12, 24, kBiRgb, none, 11, 9)) << 0;
  // Qt widens 4 bits by shifting (15 reads 240), the preview exactly (255).
  QTest::newRow("fields-444") << Plain(Make(40, 16, kBiBitfields, {0xF00, 0xF0, 0xF, 0}, 11, 9))
                              << 15;
  // Red sits in the lowest byte here, the reverse of the rows above, so a decoder that ignored the
  // masks would swap red and blue.
  QTest::newRow("fields-rgba") << Plain(Make(108, 32, kBiBitfields,
                                             {0xFF, 0xFF00, 0xFF0000, 0xFF000000u}, 11, 9))
                               << 0;
}

void PreviewLoaderTest::showsWhatQtShows() {
  QFETCH(Bytes, bytes);
  QFETCH(int, tolerance);
  QTemporaryDir dir;
  const QString path = Write(dir, QStringLiteral("x.bmp"), bytes);
  const QImage decoded = QtFullDecode(path);
  QVERIFY2(!decoded.isNull(), "Qt's reader should decode this fixture");
  const QImage expected = OverCheckerboard(decoded);
  const QImage preview = quorrin::LoadPreview(path);
  // The sizes must be compared first, as LargestDifference relies on them being equal.
  QCOMPARE(preview.size(), expected.size());
  QVERIFY(!preview.hasAlphaChannel());
  QVERIFY(LargestDifference(preview, expected) <= tolerance);
}

void PreviewLoaderTest::reducesLargePictures_data() {
  QTest::addColumn<Bytes>("bytes");
  QTest::addColumn<QSize>("size");
  QTest::addColumn<int>("tolerance");
  const std::array<std::uint32_t, 4> none{};
  // A smooth gradient with a fine checkerboard over half of it: the reduced
  // picture must look like Qt's own smooth scaling, with no stripes.
  auto gradient = Make(40, 24, kBiRgb, none, 4500, 300);
  // The longer side comes down to 2048 and the other follows, rounded to the nearest: 300 * 2048 /
  // 4500 = 136.5 gives 137.
  QTest::newRow("direct-24") << quorrin::testing::EncodeBitmap(gradient, [](std::uint32_t x,
                                                                            std::uint32_t y) {
    // Right of the middle, pixels whose x and y differ in their lowest bit turn white. At a
    // reduction of about 2.2, picking single pixels instead of averaging would turn this pattern
    // into stripes.
    if (x > 2250 && ((x ^ y) & 1)) return 0xFFFFFFu;
    return (x * 255 / 4500) << 16 | (y * 255 / 300) << 8 | 0x40;
  }) << QSize(2048, 137) << 24;
  // Neighbouring pixels are unrelated hash values here, so small differences in the averaging
  // weigh more than in the gradient, and the tolerance is wider. The width becomes 90 * 2048 /
  // 5000 = 36.9, so 37.
  auto tall = Make(40, 8, kBiRgb, none, 90, -5000);
  QTest::newRow("direct-8-tall") << Plain(tall) << QSize(37, 2048) << 96;
  QTest::newRow("rle8-through-qt")
      << quorrin::testing::EncodeRunLengthBitmap(Make(40, 8, kBiRle8, none, 3000, 40), Blocks)
      << QSize(2048, 27) << 96;
}

void PreviewLoaderTest::reducesLargePictures() {
  QFETCH(Bytes, bytes);
  QFETCH(QSize, size);
  QFETCH(int, tolerance);
  QTemporaryDir dir;
  const QString path = Write(dir, QStringLiteral("x.bmp"), bytes);
  const QImage preview = quorrin::LoadPreview(path);
  QCOMPARE(preview.size(), size);
  // Scales to exactly the expected size. Keeping the aspect ratio could miss it by a pixel, as 137
  // is already rounded.
  const QImage smooth =
      QtFullDecode(path).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QVERIFY2(LargestDifference(preview, smooth) <= tolerance,
           qPrintable(QStringLiteral("differs from Qt's smooth scaling by %1")
                          .arg(LargestDifference(preview, smooth))));
}

void PreviewLoaderTest::showsWhatThereIsOfAShortFile_data() {
  QTest::addColumn<Bytes>("bytes");
  QTest::addColumn<QSize>("size");
  QTest::addColumn<QPoint>("held");     // a pixel the file holds, shown as coded
  QTest::addColumn<QPoint>("missing");  // a pixel it does not, shown as the checkerboard
  const std::array<std::uint32_t, 4> none{};
  // A row takes 1200 bytes, so losing 1000 leaves 200 bytes of the last stored row, its first 66
  // pixels. That row is the top of the picture, where x = 399 is gone.
  Bytes cut = Plain(Make(40, 24, kBiRgb, none, 400, 300));
  cut.resize(cut.size() - 1000);
  // Bottom-up: the file's first rows are the picture's last.
  QTest::newRow("a few bytes short") << cut << QSize(400, 300) << QPoint(5, 290) << QPoint(399, 0);
  // At 6000 bytes a row, a quarter of the file holds about 375 of the 1500 rows, counted from the
  // bottom of the picture.
  Bytes quarter = Plain(Make(40, 24, kBiRgb, none, 2000, 1500));
  quarter.resize(quarter.size() / 4);
  QTest::newRow("a quarter of the pixels")
      << quarter << QSize(2000, 1500) << QPoint(7, 1499) << QPoint(7, 0);
  // Mostly end-of-line codes: a picture far larger than its file, as the
  // format allows; what the codes skip is the checkerboard, the same every time.
  {
    // The codes come to 1000 * 4 + 2 = 4002 bytes for a million pixels. Column 1 lies within the
    // run of 3, column 500 in the part skipped.
    const BitmapShape sparse = Make(40, 8, kBiRle8, none, 1000, 1000);
    Bytes data;
    for (int row = 0; row < 1000; ++row)
      data.insert(data.end(), {std::uint8_t{3}, std::uint8_t{7}, 0, 0});  // 3 pixels, end of line
    // The end-of-bitmap code. The headers are built after the data because they need its final
    // size.
    data.insert(data.end(), {0, 1});
    Bytes bytes = quorrin::testing::BitmapHeaders(sparse, data.size());
    bytes.insert(bytes.end(), data.begin(), data.end());
    QTest::newRow("run-length codes that skip")
        << bytes << QSize(1000, 1000) << QPoint(1, 500) << QPoint(500, 500);
  }
}

void PreviewLoaderTest::showsWhatThereIsOfAShortFile() {
  QFETCH(Bytes, bytes);
  QFETCH(QSize, size);
  QFETCH(QPoint, held);
  QFETCH(QPoint, missing);
  QTemporaryDir dir;
  const QString path = Write(dir, QStringLiteral("x.bmp"), bytes);
  const QImage preview = quorrin::LoadPreview(path);
  QCOMPARE(preview.size(), size);
  // A coded colour may happen to equal one of the checkerboard's shades; only then is Qt's
  // decoding of the same pixel asked to confirm it.
  QVERIFY(!IsCheckerboard(preview.pixel(held)) ||
          QtFullDecode(path).pixel(held) == preview.pixel(held));
  QVERIFY(IsCheckerboard(preview.pixel(missing)));
  // Shown the same way every time.
  QCOMPARE(quorrin::LoadPreview(path), preview);
}

void PreviewLoaderTest::showsEmbeddedPictures_data() {
  QTest::addColumn<QByteArray>("format");
  QTest::addColumn<bool>("insideABitmap");  // or renamed .bmp
  QTest::addColumn<int>("tolerance");
  QTest::newRow("PNG inside a bitmap") << QByteArray("PNG") << true << 0;
  QTest::newRow("PNG renamed .bmp") << QByteArray("PNG") << false << 0;
  // PNG keeps the pixels exactly, while JPEG loses some detail even at quality 100, so it gets a
  // tolerance.
  QTest::newRow("JPEG inside a bitmap") << QByteArray("JPEG") << true << 48;
  QTest::newRow("JPEG renamed .bmp") << QByteArray("JPEG") << false << 48;
}

void PreviewLoaderTest::showsEmbeddedPictures() {
  QFETCH(QByteArray, format);
  QFETCH(bool, insideABitmap);
  QFETCH(int, tolerance);
  QImage picture(23, 17, QImage::Format_RGB32);
  // The factors keep the channels within a byte: 22 * 11 = 242 and 16 * 15 = 240.
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x * 11, y * 15, 128));
  QByteArray stream;
  QBuffer buffer(&stream);
  buffer.open(QIODevice::WriteOnly);
  QVERIFY(picture.save(&buffer, format.constData(), 100));
  Bytes bytes(stream.begin(), stream.end());
  if (insideABitmap) {
    // The bit count is 0 because the embedded stream carries its own depth. The palette is cleared
    // so that no colour entries come between the header and the stream.
    BitmapShape shape = Make(40, 0, format == "PNG" ? 5u : 4u, {}, 23, 17);
    shape.palette.clear();
    bytes = quorrin::testing::BitmapHeaders(shape, stream.size());
    bytes.insert(bytes.end(), stream.begin(), stream.end());
  }
  QTemporaryDir dir;
  const QImage preview = quorrin::LoadPreview(Write(dir, QStringLiteral("x.bmp"), bytes));
  QCOMPARE(preview.size(), picture.size());
  QVERIFY(LargestDifference(preview, picture) <= tolerance);
}

void PreviewLoaderTest::refusesWithAReason_data() {
  QTest::addColumn<std::function<QString(const QTemporaryDir&)>>("make");
  QTest::addColumn<QString>("reason");
  using Maker = std::function<QString(const QTemporaryDir&)>;
  // Only describes how to make the file: the test calls the maker later with its own folder. The
  // bytes are captured by value because the locals here are gone by then.
  const auto file = [](Bytes bytes) {
    return Maker(
        [bytes](const QTemporaryDir& dir) { return Write(dir, QStringLiteral("x.bmp"), bytes); });
  };
  Bytes small = Plain(Make(40, 24, kBiRgb, {}, 4, 3));
  Bytes huge = small;
  // 3,000,000 x 2,000,000 pixels claimed in 24 KB.
  for (int i = 0; i < 4; ++i) huge[18 + i] = static_cast<unsigned char>(3000000u >> (8 * i));
  // The sizes are stored lowest byte first, the width from offset 18 and the height from 22:
  // 2000000 is 0x1E8480, written as 80 84 1E 00.
  for (int i = 0; i < 4; ++i) huge[22 + i] = static_cast<unsigned char>(2000000u >> (8 * i));
  // Padded by copying into a buffer of the full size: resize() here makes
  // GCC 12's optimiser warn of an overflow it invents (-Wstringop-overflow).
  Bytes padded(24 * 1024, 0x33);
  std::copy(huge.begin(), huge.end(), padded.begin());
  huge = std::move(padded);

  QTest::newRow("empty") << file({}) << QStringLiteral("the file is empty");
  // The file starts with a bitmap's two letters, so it is reported as a damaged bitmap, whereas
  // the text in the next row is no picture at all.
  QTest::newRow("ten-bytes") << file({'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8})
                             << QStringLiteral("damaged or incomplete");
  QTest::newRow("text-renamed") << file({'h', 'e', 'l', 'l', 'o', '\n'})
                                << QStringLiteral("not a picture");
  QTest::newRow("huge-claim")
      << file(huge)
      << QStringLiteral("ends before the pixels its header declares (3000000 x 2000000)");
  QTest::newRow("missing") << Maker([](const QTemporaryDir& dir) {
    return dir.filePath(QStringLiteral("gone.bmp"));
  }) << QStringLiteral("No such file");
  QTest::newRow("folder") << Maker([](const QTemporaryDir& dir) {
    QDir(dir.path()).mkdir(QStringLiteral("x.bmp"));
    return dir.filePath(QStringLiteral("x.bmp"));
  }) << QStringLiteral("folder");
#ifndef Q_OS_WIN
  // Nobody writes to this pipe, so opening it to read in the usual way would wait forever; the
  // loader has to refuse it for what it is.
  QTest::newRow("named-pipe") << Maker([](const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("x.bmp"));
    if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0) qFatal("mkfifo failed");
    return path;
  }) << QStringLiteral("pipe");
#endif
}

void PreviewLoaderTest::refusesWithAReason() {
  QFETCH(std::function<QString(const QTemporaryDir&)>, make);
  QFETCH(QString, reason);
  QTemporaryDir dir;
  const QString path = make(dir);
  try {
    // The result is dropped, as only the exception matters. QFAIL returns from the test without
    // throwing, so the handler below does not see it.
    quorrin::LoadPreview(path);
    QFAIL("the picture should have been refused");
  } catch (const quorrin::Error& e) {
    QCOMPARE(e.Number(), static_cast<std::int32_t>(quorrin::ErrorNumber::PictureUnreadable));
    const QString description = QString::fromStdString(e.Description());
    // The description is a fixed opening followed by the reason; the table holds only a fragment
    // of the reason, hence the search with contains.
    QVERIFY2(description.startsWith(QStringLiteral("The picture cannot be shown: ")),
             qPrintable(description));
    QVERIFY2(description.contains(reason), qPrintable(description));
  }
}

// Runs with a QCoreApplication and so needs no display: the loader and the checks work on QImage,
// which does without a window system.
QTEST_GUILESS_MAIN(PreviewLoaderTest)
#include "preview_loader_test.moc"
