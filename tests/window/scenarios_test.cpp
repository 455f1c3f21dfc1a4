// The shared end-to-end scenarios through the real Qt window: real mouse and
// key events, the real message boxes answered as a user would, real files.
#include "window/scenarios.h"

#include <QCheckBox>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>

#include "support/test_seams.h"
#include "window/window_test_support.h"

using quorrin::testing::MessageBoxAnswerer;
using quorrin::testing::ReadAll;
using quorrin::testing::ShownForm;
namespace scenarios = quorrin::scenarios;

Q_DECLARE_METATYPE(scenarios::Scenario)

namespace {

// Drops `urls` on the window over a dimension box, as the toolkit delivers a
// drop from another program: to the window, which finds the widget that takes it.
void Drop(ShownForm& shown, const QMimeData& data) {
  QWindow* window = shown.form.windowHandle();
  const QPoint at = shown.Box(1)->mapTo(&shown.form, shown.Box(1)->rect().center());
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &enter);
  QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &move);
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &drop);
  // The window takes up the drop once the drag has ended.
  QApplication::processEvents();
}

void Drop(ShownForm& shown, const QList<QUrl>& urls) {
  QMimeData data;
  data.setUrls(urls);
  Drop(shown, data);
}

void Replay(ShownForm& shown, const scenarios::Step& step, const QStringList& paths) {
  using scenarios::Act;
  switch (step.act) {
    case Act::Browse: return shown.Browse(paths.at(step.arg));
    case Act::TypeAndLeave:
      return shown.TypeAndLeave(step.arg,
                                QString::fromUtf8(step.text.data(), qsizetype(step.text.size())));
    case Act::TypeAndEnter:
      shown.TypeInto(step.arg, QString::fromUtf8(step.text.data(), qsizetype(step.text.size())));
      QTest::keyClick(shown.form.focusWidget(), Qt::Key_Return);
      return;
    case Act::Visit:
      shown.EnsureActive();
      QTest::mouseClick(shown.Box(step.arg), Qt::LeftButton);
      return shown.PressTab();
    case Act::Unit: return shown.SelectUnit(step.arg);
    case Act::Lock:
      return shown.Click(QStringLiteral("OptLock%1").arg(step.arg).toLatin1().constData());
    case Act::Square: return shown.Click("ChxSquare");
    case Act::Apply: return shown.Click("CmdApply");
    case Act::Restore: return shown.Click("CmdRestore");
    case Act::Escape:
      shown.EnsureActive();
      QTest::keyClick(shown.form.focusWidget() ? shown.form.focusWidget() : &shown.form,
                      Qt::Key_Escape);
      return;
    case Act::TypePath: {
      shown.EnsureActive();
      QWidget* box = shown.Control("TextFilePath");
      QTest::mouseClick(box, Qt::LeftButton);
      QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClick(box, Qt::Key_Delete);
      QTest::keyClicks(box, QString::fromUtf8(step.text.data(), qsizetype(step.text.size())));
      return shown.PressTab();
    }
    case Act::Drop: return Drop(shown, {QUrl::fromLocalFile(paths.at(step.arg))});
    case Act::DropAll: {
      QList<QUrl> urls;
      for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
      return Drop(shown, urls);
    }
    case Act::DropFolder:
      return Drop(shown, {QUrl::fromLocalFile(QFileInfo(paths.front()).absolutePath())});
    case Act::ApplyCutBeforeLengthCheck:
    case Act::ApplyCutBeforeWrite: {
      const std::string path = quorrin::NativePath(paths.at(step.arg));
      quorrin::testing::OnSeam(step.act == Act::ApplyCutBeforeWrite
                                   ? quorrin::testing::Seam::BeforeWrite
                                   : quorrin::testing::Seam::BeforeLengthCheck,
                               [path] { std::filesystem::resize_file(path, 40); });
      shown.Click("CmdApply");
      return quorrin::testing::ClearSeams();
    }
  }
}

// The number a prompt ("53No such...") or an error box ("Error 53: ...") starts with.
int NumberIn(const QString& text) {
  static const QRegularExpression leading(QStringLiteral("(\\d+)"));
  const QRegularExpressionMatch match = leading.match(text);
  return match.hasMatch() ? match.captured(1).toInt() : -1;
}

}  // namespace

class ScenariosTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { quorrin::testing::DropOffscreenPlatformNotes(); }
  void replay_data();
  void replay();
  void droppedTextIsRefused_data();
  void droppedTextIsRefused();
};

void ScenariosTest::droppedTextIsRefused_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("url");
  QTest::newRow("plain text") << "150" << QString();
  QTest::newRow("a file's path as text") << "/tmp/road.bmp" << QString();
  QTest::newRow("a web address") << QString() << "https://example.org/road.bmp";
}

// What only this face can be given: text or a web address is refused in
// words, and the box under the pointer does not take it as typing.
void ScenariosTest::droppedTextIsRefused() {
  QFETCH(QString, text);
  QFETCH(QString, url);
  ShownForm shown;
  QMimeData data;
  if (!text.isEmpty()) data.setText(text);
  if (!url.isEmpty()) data.setUrls({QUrl(url)});
  MessageBoxAnswerer answerer;
  Drop(shown, data);
  QCOMPARE(answerer.seen().size(), 1);
  QCOMPARE(answerer.seen().front().icon, QMessageBox::Warning);
  QCOMPARE(answerer.seen().front().text, QString::fromUtf8(quorrin::kDropNotAFile));
  QCOMPARE(shown.Text(1), QStringLiteral("0"));
  QCOMPARE(shown.Control<QLineEdit>("TextFilePath")->text(), QString());
  QVERIFY(shown.form.Form().State().FilePath.empty());
}

void ScenariosTest::replay_data() {
  QTest::addColumn<scenarios::Scenario>("scenario");
  for (const scenarios::Scenario& scenario : scenarios::All())
    QTest::newRow(std::string(scenario.name).c_str()) << scenario;
}

void ScenariosTest::replay() {
  QFETCH(scenarios::Scenario, scenario);
  quorrin::testing::LocaleScope locale(QLocale(QLocale::English, QLocale::UnitedStates));
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QStringList paths;
  QList<QByteArray> written;
  for (const scenarios::File& file : scenario.files) {
    const QString path =
        dir.filePath(QString::fromUtf8(file.name.data(), qsizetype(file.name.size())));
    if (file.notABitmap)
      quorrin::testing::WriteAll(path, QByteArrayLiteral("not a bmp!"));
    else
      quorrin::testing::WriteBitmap(path, file.width, file.height, file.xPelsPerMeter,
                                    file.yPelsPerMeter);
    paths << path;
    written << ReadAll(path);
  }
  ShownForm shown;
  int lastBrowsed = 0;
  for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
    const scenarios::Step& step = scenario.steps[i];
    const QByteArray where = "step " + QByteArray::number(qulonglong(i + 1));
    if (step.act == scenarios::Act::Browse || step.act == scenarios::Act::Drop)
      lastBrowsed = step.arg;
    MessageBoxAnswerer answerer;
    Replay(shown, step, paths);

    QList<QPair<int, int>> seen, expected;
    for (const auto& box : answerer.seen())
      if (box.icon == QMessageBox::Warning)
        seen << qMakePair(int(scenarios::Box::Warning), 0);
      else
        seen << qMakePair(box.icon == QMessageBox::Question ? int(scenarios::Box::Prompt)
                                                            : int(scenarios::Box::Error),
                          NumberIn(box.text));
    for (const scenarios::Message& message : step.messages)
      expected << qMakePair(int(message.kind), message.number);
    QVERIFY2(seen == expected, where.constData());
    if (!step.texts[0].empty()) {
      QStringList texts;
      for (std::string_view text : step.texts)
        texts << QString::fromUtf8(text.data(), qsizetype(text.size()));
      QVERIFY2(shown.SixTexts() == texts,
               (where + ": " + shown.SixTexts().join(u' ').toUtf8()).constData());
    }
    if (step.applyEnabled)
      QVERIFY2(shown.Control("CmdApply")->isEnabled() == *step.applyEnabled, where.constData());
    const QByteArray now = ReadAll(paths.at(lastBrowsed));
    if (step.fileHolds) {
      QCOMPARE(quorrin::testing::FieldAt(now, 38), step.fileHolds->first);
      QCOMPARE(quorrin::testing::FieldAt(now, 42), step.fileHolds->second);
      QCOMPARE(now.size(), written.at(lastBrowsed).size());
      for (int offset : quorrin::testing::DifferingOffsets(now, written.at(lastBrowsed)))
        QVERIFY2(offset >= 38 && offset <= 45, where.constData());
    }
    if (step.fileUnchanged) QVERIFY2(now == written.at(lastBrowsed), where.constData());
    if (step.pathShows)
      QVERIFY2(shown.Control<QLineEdit>("TextFilePath")->text() ==
                   QDir::toNativeSeparators(paths.at(*step.pathShows)),
               where.constData());
  }
}

QTEST_MAIN(ScenariosTest)
#include "scenarios_test.moc"
