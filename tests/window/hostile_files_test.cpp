// Every kind of file a person could pick, loaded through Browse in the real
// window with each prompt answered No: nothing crashes or hangs, the four
// fields hold what the file's bytes say (or the last value read, where a
// read fails), each failed step prompts in the loading routine's words, and
// Apply then changes the eight resolution bytes or nothing, refusing a file
// with the number and words quorrin-cli gives it.
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <functional>
#include <limits>

#include "window_test_support.h"

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace quorrin;
using namespace quorrin::testing;

namespace {

using Bytes = std::vector<unsigned char>;

std::uint32_t Pattern(std::uint32_t x, std::uint32_t y) {
  return (x * 37 + y * 101) ^ (x / 3 * 0x010203);
}

Bytes Plain(std::uint32_t header, std::uint16_t bits, std::int32_t width, std::int32_t height,
            std::uint32_t compression = 0, std::array<std::uint32_t, 4> masks = {}) {
  BitmapShape shape = MakeShape(header, bits, width, height, compression, masks,
                                [](std::uint32_t i) { return i * 0x030507u; });
  shape.xPelsPerMeter = 2835;
  shape.yPelsPerMeter = 3937;
  if (compression == 1 || compression == 2) return EncodeRunLengthBitmap(shape, Pattern);
  return EncodeBitmap(shape, Pattern);
}

Bytes With(Bytes bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<unsigned char>(value >> (8 * i));
  return bytes;
}

Bytes Cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// Run-length data whose runs overshoot the row and whose rows overshoot the
// picture, and which stops without an end-of-bitmap code.
Bytes RunsPastTheEnd() {
  Bytes bytes = Plain(40, 8, 6, 2, 1);
  bytes.resize(bytes.size() - 2);  // no end-of-bitmap
  for (int row = 0; row < 5; ++row) {
    bytes.push_back(255);  // a run of 255 pixels in a row of 6
    bytes.push_back(7);
    bytes.push_back(0);  // end of line
    bytes.push_back(0);
  }
  bytes.push_back(0);  // absolute run of 200 pixels with too few bytes after it
  bytes.push_back(200);
  bytes.push_back(1);
  return bytes;
}

bool HasNoResolutionFields(const QByteArray& bytes) {
  if (bytes.size() < 18 || !bytes.startsWith("BM")) return false;
  const std::int32_t size = FieldAt(bytes, 14);
  return size == 12 || (size >= 16 && size < 32);
}

// What the window should hold after loading `bytes`: a field whose four
// bytes are in the file reads them, a field past its end keeps the last
// value read; a core header's pixel counts are its 16-bit ones, and its
// resolutions are no number.
std::array<float, 4> FieldsAsRead(const QByteArray& bytes, bool opens) {
  std::array<float, 4> fields{};
  std::int32_t headerValue = 0;
  const int offsets[] = {18, 22, 38, 42};
  for (int i = 0; i < 4; ++i) {
    if (opens && bytes.size() >= offsets[i] + 4) headerValue = FieldAt(bytes, offsets[i]);
    fields[i] = static_cast<float>(headerValue);
  }
  if (!opens || !HasNoResolutionFields(bytes)) return fields;
  if (FieldAt(bytes, 14) == 12) {
    fields[0] = static_cast<float>(FieldAt(bytes, 18) & 0xFFFF);
    fields[1] = static_cast<float>(FieldAt(bytes, 18) >> 16 & 0xFFFF);
  }
  fields[2] = fields[3] = std::numeric_limits<float>::quiet_NaN();
  return fields;
}

bool SameFloat(float a, float b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

// What stood in the way of writing the file: "<number> <words>", or "" where
// nothing did.
using Verdict = QString;

// Apply's refusal: its error box is "Error <number>: ...\n\n<words>".
Verdict ApplyVerdict(const QStringList& boxes) {
  if (boxes.isEmpty()) return {};
  const QString& text = boxes.front();
  const qsizetype colon = text.indexOf(u':');
  return text.mid(6, colon - 6) + u' ' + text.mid(text.lastIndexOf(QStringLiteral("\n\n")) + 2);
}

#ifdef QUORRIN_CLI_PATH
// A dry run's verdict, asked for a resolution any bitmap can take.
Verdict CliVerdict(const QString& path) {
  QProcess cli;
  cli.start(QStringLiteral(QUORRIN_CLI_PATH),
            {QStringLiteral("set"), QStringLiteral("--dry-run"), QStringLiteral("--json"),
             QStringLiteral("--ppm"), QStringLiteral("1000"), path});
  if (!cli.waitForFinished(30000)) return QStringLiteral("(quorrin-cli did not finish)");
  const QString record = QString::fromUtf8(cli.readAllStandardOutput()).split(u'\n').front();
  const QString number = QStringLiteral("{\"number\":");
  const qsizetype at = record.indexOf(number);
  if (at < 0) return {};
  const qsizetype comma = record.indexOf(u',', at);
  const QString message = QStringLiteral("\"message\":\"");
  const qsizetype words = record.indexOf(message, comma) + message.size();
  return record.mid(at + number.size(), comma - at - number.size()) + u' ' +
         record.mid(words, record.lastIndexOf(QStringLiteral("\"}}")) - words)
             .replace(QStringLiteral("\\\""), QStringLiteral("\""));
}
#endif

int NumberOf(const QString& promptText) {
  int digits = 0;
  while (digits < promptText.size() && promptText.at(digits).isDigit()) ++digits;
  return promptText.left(digits).toInt();
}

// How a row's file comes to be; returns the path the dialog hands back.
using Maker = std::function<QString(const QTemporaryDir&)>;

Maker FileOf(const Bytes& bytes) {
  return [bytes](const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("x.bmp"));
    WriteAll(path, QByteArray(reinterpret_cast<const char*>(bytes.data()),
                              static_cast<qsizetype>(bytes.size())));
    return path;
  };
}

}  // namespace

Q_DECLARE_METATYPE(Maker)

class HostileFilesTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { DropOffscreenPlatformNotes(); }
  void loadsAndAppliesSafely_data();
  void loadsAndAppliesSafely();
  void fileRemovedBetweenDialogAndLoad();
  void fileRemovedBetweenLoadAndApply();
};

void HostileFilesTest::loadsAndAppliesSafely_data() {
  QTest::addColumn<Maker>("make");
  // The error numbers of the prompts, in order.
  QTest::addColumn<QList<int>>("prompts");
  // Apply's refusal: "<number> <words>", or empty where it writes.
  QTest::addColumn<QString>("refusal");
  const QString writes;

  const QList<int> none;
  const QString kNoBM =
      QStringLiteral("321 This is not a Windows bitmap (it does not start with \"BM\")");
  const QString kTooShort = QStringLiteral("62 The file is too short to hold a bitmap header");
  // A readable header and a picture: no prompt at all.
  QTest::newRow("info40-24-bit") << FileOf(Plain(40, 24, 7, 5)) << none << writes;
  QTest::newRow("info40-24-bit-top-down") << FileOf(Plain(40, 24, 7, -5)) << none << writes;
  QTest::newRow("info40-1-bit") << FileOf(Plain(40, 1, 9, 5)) << none << writes;
  QTest::newRow("info40-4-bit") << FileOf(Plain(40, 4, 9, 5)) << none << writes;
  QTest::newRow("info40-8-bit") << FileOf(Plain(40, 8, 9, 5)) << none << writes;
  QTest::newRow("info40-16-bit") << FileOf(Plain(40, 16, 9, 5)) << none << writes;
  QTest::newRow("info40-32-bit") << FileOf(Plain(40, 32, 9, 5)) << none << writes;
  QTest::newRow("info40-fields-565")
      << FileOf(Plain(40, 16, 9, 5, 3, {0xF800, 0x7E0, 0x1F, 0})) << none << writes;
  QTest::newRow("info108-24-bit") << FileOf(Plain(108, 24, 9, 5)) << none << writes;
  QTest::newRow("info124-32-bit-alpha")
      << FileOf(Plain(124, 32, 9, -5, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000u})) << none << writes;
  QTest::newRow("rle8") << FileOf(Plain(40, 8, 30, 6, 1)) << none << writes;
  QTest::newRow("rle4") << FileOf(Plain(40, 4, 30, 6, 2)) << none << writes;
  QTest::newRow("rle-runs-past-the-end") << FileOf(RunsPastTheEnd()) << none << writes;
  // These OS/2 headers hold no resolutions: offsets 38 and 42 are palette
  // or pixels, never shown; the window says so at load and Apply refuses to
  // write there.
  QTest::newRow("os2-core-24-bit") << FileOf(Plain(12, 24, 9, 5)) << none
                                   << QStringLiteral(
                                          "321 This is not a Windows bitmap whose header holds a "
                                          "resolution (its 12-byte header has no "
                                          "resolution fields)");
  QTest::newRow("os2-16-byte-24-bit")
      << FileOf(Plain(16, 24, 9, 5)) << none
      << QStringLiteral(
             "321 This is not a Windows bitmap whose header holds a resolution (its "
             "16-byte OS/2 header has no resolution fields)");
  QTest::newRow("os2-64-byte-24-bit") << FileOf(Plain(64, 24, 9, 5)) << none << writes;
  QTest::newRow("header-of-200-bytes")
      << FileOf(With(Plain(40, 24, 8, 8), 14, 200)) << QList<int>{481}
      << QStringLiteral(
             "321 This is not a Windows bitmap (its 200-byte header is of a kind this "
             "program does not know)");

  // What there is of the picture is shown, the rest as the checkerboard.
  QTest::newRow("truncated-pixels")
      << FileOf(Cut(Plain(40, 24, 900, 700), 20000)) << none << writes;
  QTest::newRow("claims-3000000-x-2000000")
      << FileOf(Cut(With(With(Plain(40, 24, 8, 8), 18, 3000000), 22, 2000000), 24 * 1024))
      << QList<int>{481} << writes;
  QTest::newRow("negative-width")
      << FileOf(With(Plain(40, 24, 8, 8), 18, 0xFFFFFFF8u)) << QList<int>{481}
      << QStringLiteral("321 This is not a Windows bitmap (its width is negative: -8 pixels)");
  QTest::newRow("most-negative-height")
      << FileOf(With(Plain(40, 24, 8, 8), 22, 0x80000000u)) << QList<int>{481} << writes;
  QTest::newRow("non-bitmap-renamed")
      << FileOf(Bytes{'J', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '.', '\n', 0, 0, 0, 0, 0,
                      0,   0,   1,   0,   0,   0,   2,   0,   0,   0,   0,    0, 0, 0, 0, 0,
                      0,   0,   0,   0,   0,   0,   3,   0,   0,   0,   4,    0, 0, 0})
      << QList<int>{481} << kNoBM;
  // Zero resolutions: the physical sizes divide by zero (11) on both axes.
  QTest::newRow("zero-resolutions")
      << FileOf(With(With(Plain(40, 24, 8, 8), 38, 0), 42, 0)) << QList<int>{11, 11} << writes;

  // Too short for some fields: each read past the end prompts (62) and the
  // slot keeps the last value read; 0 / 0 is an invalid operation (12).
  QTest::newRow("empty") << FileOf({}) << QList<int>{481, 62, 62, 62, 62, 12, 12}
                         << QStringLiteral("321 This is not a Windows bitmap (the file is empty)");
  QTest::newRow("ten-bytes") << FileOf({'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0})
                             << QList<int>{481, 62, 62, 62, 62, 12, 12} << kTooShort;
  QTest::newRow("forty-five-bytes")
      << FileOf(Cut(Plain(40, 24, 8, 8), 45)) << QList<int>{481, 62} << kTooShort;

  // Not a file at all: nothing opens (75 folder, 67 pipe), every read finds
  // nothing open (52), and the zeros divide as above.
  QTest::newRow("folder-named-x.bmp") << Maker([](const QTemporaryDir& dir) {
    QDir(dir.path()).mkdir(QStringLiteral("x.bmp"));
    return dir.filePath(QStringLiteral("x.bmp"));
  }) << QList<int>{481, 75, 52, 52, 52, 52, 12, 12}
                                      << writes;
#ifndef Q_OS_WIN
  QTest::newRow("pipe-named-x.bmp") << Maker([](const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("x.bmp"));
    if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0) qFatal("mkfifo failed");
    return path;
  }) << QList<int>{481, 67, 52, 52, 52, 52, 12, 12}
                                    << writes;
  // Reading the device would never end.
  QTest::newRow("device-named-x.bmp") << Maker([](const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("x.bmp"));
    if (!QFile::link(QStringLiteral("/dev/zero"), path)) qFatal("cannot link /dev/zero");
    return path;
  }) << QList<int>{481, 67, 52, 52, 52, 52, 12, 12}
                                      << writes;
  if (::geteuid() != 0) {
    // Root reads whatever the permissions say, so only others see this.
    QTest::newRow("unreadable") << Maker([](const QTemporaryDir& dir) {
      const QString path = FileOf(Plain(40, 24, 8, 8))(dir);
      QFile::setPermissions(path, {});
      return path;
    }) << QList<int>{481, 70, 52, 52, 52, 52, 12, 12}
                                << writes;
  }
#endif
}

void HostileFilesTest::loadsAndAppliesSafely() {
  QFETCH(Maker, make);
  QFETCH(QList<int>, prompts);
  QTemporaryDir dir;
  const QString path = make(dir);
  // Opening a pipe to read would wait for a writer: only files are read here.
  const bool regular = QFileInfo(path).isFile() && QFileInfo(path).isReadable();
  const QByteArray before = regular ? ReadAll(path) : QByteArray();

  ShownForm shown;
  MessageBoxAnswerer answerer;  // answers every prompt No
  QElapsedTimer clock;
  clock.start();
  shown.Browse(path);
  // A pipe must never make the load wait for a writer.
  QVERIFY2(clock.elapsed() < 10000, "loading took far too long");

  // A header without resolution fields is said once, after the prompts.
  QStringList boxes = answerer.texts();
  if (regular && HasNoResolutionFields(before)) {
    QVERIFY2(!boxes.isEmpty() && boxes.back().startsWith(
                                     QStringLiteral("This bitmap's header holds no resolution (")),
             qPrintable(boxes.join(u'|')));
    boxes.removeLast();
  }
  QList<int> numbers;
  for (const QString& text : boxes) {
    QVERIFY2(text.endsWith(QStringLiteral("in SelectFile routine.  Quit?")), qPrintable(text));
    numbers << NumberOf(text);
  }
  // The steps up to the derivations prompt exactly so; the refresh after
  // them may add one more where a size is not finite.
  QCOMPARE(numbers.mid(0, prompts.size()), prompts);
  QVERIFY2(numbers.size() <= prompts.size() + 1, qPrintable(boxes.join(u'|')));
  QCOMPARE(QString::fromStdString(shown.form.Form().State().FilePath), path);

  const std::array<float, 4> fields = FieldsAsRead(before, regular);
  const DimensionSet& loaded = shown.form.Form().State().LoadedDims;
  const int slots[] = {WidthPixels, HeightPixels, HorizontalResolution, VerticalResolution};
  for (std::size_t i = 0; i < 4; ++i)
    QVERIFY2(SameFloat(loaded[slots[i]], fields[i]),
             qPrintable(QStringLiteral("slot %1 holds %2").arg(slots[i]).arg(loaded[slots[i]])));

  // Apply, where it is offered, writes the same resolutions back: eight
  // bytes at most may change, and the file keeps its length.
  const qsizetype seenBeforeApply = answerer.texts().size();
  QVERIFY(shown.Control<QPushButton>("CmdApply")->isEnabled());
  shown.Click("CmdApply");
  const QByteArray after = regular ? ReadAll(path) : QByteArray();
  QCOMPARE(after.size(), before.size());
  for (const int offset : DifferingOffsets(before, after))
    QVERIFY2(offset >= 38 && offset < 46,
             qPrintable(QStringLiteral("byte %1 changed").arg(offset)));
  if (!regular) return;  // the window refused to load it: quorrin-cli never reads it
  QFETCH(QString, refusal);
  const Verdict applied = ApplyVerdict(answerer.texts().mid(seenBeforeApply));
  QCOMPARE(applied, refusal);
  if (!refusal.isEmpty()) QCOMPARE(after, before);
#ifdef QUORRIN_CLI_PATH
  QCOMPARE(CliVerdict(path), applied);
#endif
}

void HostileFilesTest::fileRemovedBetweenDialogAndLoad() {
  QTemporaryDir dir;
  const QString path = FileOf(Plain(40, 24, 8, 8))(dir);
  ShownForm shown;
  shown.form.SetFilePicker([&](QWidget*) -> std::optional<QString> {
    QFile::remove(path);
    return path;
  });
  MessageBoxAnswerer answerer;
  shown.Browse(path);
  QList<int> numbers;
  for (const QString& text : answerer.texts()) numbers << NumberOf(text);
  const QList<int> expected{481, 53, 52, 52, 52, 52, 12, 12};
  QCOMPARE(numbers.mid(0, expected.size()), expected);
  QVERIFY(!QFile::exists(path));
}

void HostileFilesTest::fileRemovedBetweenLoadAndApply() {
  QTemporaryDir dir;
  const QString path = FileOf(Plain(40, 24, 8, 8))(dir);
  ShownForm shown;
  MessageBoxAnswerer answerer;
  shown.Browse(path);
  QVERIFY(answerer.texts().isEmpty());
  QVERIFY(shown.Control<QPushButton>("CmdApply")->isEnabled());
  QVERIFY(QFile::remove(path));
  shown.Click("CmdApply");
  // The failure is reported, and no file is made in its place.
  QCOMPARE(answerer.texts().size(), 1);
  QVERIFY2(answerer.texts().front().contains(QStringLiteral("No such file or directory")),
           qPrintable(answerer.texts().front()));
  QVERIFY(!QFile::exists(path));
}

QTEST_MAIN(HostileFilesTest)
#include "hostile_files_test.moc"
