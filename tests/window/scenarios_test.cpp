// The shared end-to-end scenarios through the real Qt window: real mouse and
// key events, the real message boxes answered as a user would (and their
// look checked), real files.
#include "window/scenarios.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <memory>

#include "support/test_seams.h"
#include "window/window_test_support.h"

using quorrin::testing::MessageBoxAnswerer;
using quorrin::testing::SeenBox;
using quorrin::testing::ShownForm;
namespace scenarios = quorrin::scenarios;

// Each row of the shared scenario table becomes one test run on a fresh window and temporary
// folder. The table's own replay function calls back into two lambdas: one turns a step into
// clicks, keys or drops, the other reads the widgets back into a plain record, and the mismatches
// it returns fail the test. Both lambdas share the message box answerer, so a step must be acted
// before it is observed. Dropped text and web addresses have a separate test. The metatype lets a
// scenario travel as a test data column.
Q_DECLARE_METATYPE(scenarios::Scenario)

namespace {

// Drops `urls` on the window over a dimension box, as the toolkit delivers a
// drop from another program: to the window, which finds the widget that takes it.
void Drop(ShownForm& shown, const QMimeData& data) {
  // Qt delivers a drop to the widget that accepted the drag, so enter and move must come before
  // the drop. The position is in the form's coordinates, not the box's.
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

// The events hold only a pointer to the data. A local object is enough because the other overload
// returns after the window has handled the drop.
void Drop(ShownForm& shown, const QList<QUrl>& urls) {
  QMimeData data;
  data.setUrls(urls);
  Drop(shown, data);
}

QUrl LocalUrl(const std::string& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path));
}

// The meaning of `step.arg` depends on the act: an index into `paths`, a box, a unit or a lock
// number. An answerer must already exist, since a box may open before the click or key returns.
void Replay(ShownForm& shown, const scenarios::Step& step, const std::vector<std::string>& paths) {
  using scenarios::Act;
  const QString text = QString::fromUtf8(step.text.data(), qsizetype(step.text.size()));
  switch (step.act) {
    case Act::Browse: return shown.Browse(QString::fromStdString(paths.at(std::size_t(step.arg))));
    case Act::TypeAndLeave: return shown.TypeAndLeave(step.arg, text);
    case Act::Type: return shown.TypeInto(step.arg, text);
    case Act::TypeAndEnter:
      shown.TypeInto(step.arg, text);
      // Return goes to whatever has the focus after typing, with no Tab first, so the edit is
      // still uncommitted when the key arrives.
      QTest::keyClick(shown.form.focusWidget(), Qt::Key_Return);
      return;
    case Act::Visit:
      shown.EnsureActive();
      // A click and a Tab with nothing typed: the box gains and loses the focus without an edit.
      QTest::mouseClick(shown.Box(step.arg), Qt::LeftButton);
      return shown.PressTab();
    case Act::Tab: return shown.PressTab();
    case Act::Unit: return shown.SelectUnit(step.arg);
    case Act::Lock:
      // Lock 1 gives "OptLock1". The temporary byte array lives until the call ends, so the
      // pointer stays valid.
      return shown.Click(QStringLiteral("OptLock%1").arg(step.arg).toLatin1().constData());
    case Act::Square: return shown.Click("ChxSquare");
    case Act::Apply: return shown.Click("CmdApply");
    case Act::Restore: return shown.Click("CmdRestore");
    case Act::Escape:
      shown.EnsureActive();
      // The key goes to the form itself when no widget has the focus, as a key click needs a
      // target.
      QTest::keyClick(shown.form.focusWidget() ? shown.form.focusWidget() : &shown.form,
                      Qt::Key_Escape);
      return;
    case Act::TypePath: {
      shown.EnsureActive();
      QWidget* box = shown.Control("TextFilePath");
      QTest::mouseClick(box, Qt::LeftButton);
      // Select all and delete first, or the new path would be mixed with the one already in the
      // box.
      QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClick(box, Qt::Key_Delete);
      QTest::keyClicks(box, QString::fromUtf8(step.text.data(), qsizetype(step.text.size())));
      return shown.PressTab();
    }
    case Act::Drop: return Drop(shown, {LocalUrl(paths.at(std::size_t(step.arg)))});
    case Act::DropAll: {
      QList<QUrl> urls;
      for (const std::string& path : paths) urls << LocalUrl(path);
      return Drop(shown, urls);
    }
    case Act::DropFolder:
      return Drop(
          shown,
          {QUrl::fromLocalFile(QFileInfo(QString::fromStdString(paths.front())).absolutePath())});
    case Act::ApplyCutBeforeLengthCheck:
    case Act::ApplyCutBeforeWrite: {
      const std::string path = paths.at(std::size_t(step.arg));
      // Cuts the file to 40 bytes in the middle of Apply, at the point the act names. The seam is
      // set before the click and cleared after it, so that a later Apply runs without the cut.
      quorrin::testing::OnSeam(step.act == Act::ApplyCutBeforeWrite
                                   ? quorrin::testing::Seam::BeforeWrite
                                   : quorrin::testing::Seam::BeforeLengthCheck,
                               [path] { std::filesystem::resize_file(path, 40); });
      shown.Click("CmdApply");
      return quorrin::testing::ClearSeams();
    }
  }
}

// What only a Qt message box can get wrong: its title, icon and buttons.
QString BoxLookMismatch(const SeenBox& box) {
  // A drop is refused as the file dialog refuses a file, under its title.
  const QString title = box.icon == QMessageBox::Warning ? QString::fromUtf8(quorrin::kDialogTitle)
                                                         : QStringLiteral("Error");
  // An empty result means the look is right; otherwise the first difference found is returned.
  // Only questions go on to the button check, which wants exactly Yes and No: an added Cancel
  // would fail it.
  if (box.title != title) return QStringLiteral("a box titled ") + box.title;
  if (box.icon != QMessageBox::Question) return {};
  if (box.buttons != (QMessageBox::Yes | QMessageBox::No) || box.defaultButton != QMessageBox::Yes)
    return QStringLiteral("a prompt without Yes (the default) and No");
  return {};
}

}  // namespace

// Qt Test pairs slots by name: `replay_data` fills the rows that `replay` runs through, one call
// per row.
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
  // Each row fills one column and leaves the other empty, which the test reads as "do not set this
  // format". "150" would pass for a typed number, so a box that took the drop would no longer show
  // "0".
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
  // The count comes first because a failed comparison leaves the test, so `front()` is never
  // called on an empty list.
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
  // Set before the form is built, so the number separators do not depend on the machine's locale.
  quorrin::testing::LocaleScope locale(QLocale(QLocale::English, QLocale::UnitedStates));
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  ShownForm shown;
  std::unique_ptr<MessageBoxAnswerer> answerer;
  const auto act = [&](const scenarios::Step& step, const std::vector<std::string>& paths) {
    // A new answerer for each step, so `observe` sees only the boxes of the last one. It is built
    // before the old one is destroyed, so two exist for a moment.
    answerer = std::make_unique<MessageBoxAnswerer>();
    Replay(shown, step, paths);
  };
  const auto observe = [&] {
    scenarios::Seen seen;
    for (const SeenBox& box : answerer->seen()) {
      seen.messages.emplace_back(box.icon == QMessageBox::Question  ? scenarios::Box::Prompt
                                 : box.icon == QMessageBox::Warning ? scenarios::Box::Warning
                                                                    : scenarios::Box::Error,
                                 box.text.toStdString());
      if (const QString look = BoxLookMismatch(box); !look.isEmpty())
        seen.faceMismatches.push_back(look.toStdString());
    }
    const QStringList texts = shown.SixTexts();
    for (int i = 0; i < 6; ++i) {
      seen.texts[std::size_t(i)] = texts.at(i).toStdString();
      // `i` is a place in the display order, not a box number; `kDisplayOrder` translates it.
      seen.readOnly[std::size_t(i)] =
          shown.Box(quorrin::kDisplayOrder[std::size_t(i)])->isReadOnly();
    }
    seen.applyEnabled = shown.Control("CmdApply")->isEnabled();
    for (int lock = 0; lock < 3; ++lock)
      if (shown.Control<QRadioButton>(qPrintable(QStringLiteral("OptLock%1").arg(lock)))
              ->isChecked())
        seen.lockChecked = lock;
    seen.squareChecked = shown.Control<QCheckBox>("ChxSquare")->isChecked();
    seen.unitIndex = shown.Control<QComboBox>("ComboUnits")->currentIndex();
    // The box shows the path with the system's separators; the form keeps it as given.
    seen.pathText =
        QDir::fromNativeSeparators(shown.Control<QLineEdit>("TextFilePath")->text()).toStdString();
    const QImage picture = shown.Control<QLabel>("ImgPreview")->pixmap().toImage();
    if (!picture.isNull()) {
      seen.picture = std::pair{picture.width(), picture.height()};
      // The image is captured by value, so the function works after `observe` returns. The mask
      // drops the alpha byte: 0xFF141414 is reported as 0x141414.
      seen.pixel = [picture](int x, int y) {
        return std::uint32_t(picture.pixel(x, y) & 0xFFFFFFu);
      };
    }
    // A pointer to the live state, not a copy: it changes with the next step and is valid only
    // while `shown` exists.
    seen.state = &shown.form.Form().State();
    return seen;
  };
  const std::vector<std::string> wrong =
      scenarios::Replay(scenario, QFile::encodeName(dir.path()).toStdString(), act, observe);
  // The mismatches are joined into one message, because the check can fail only once per row.
  QStringList all;
  for (const std::string& what : wrong) all << QString::fromStdString(what);
  QVERIFY2(wrong.empty(), qPrintable(all.join(QStringLiteral("; "))));
}

QTEST_MAIN(ScenariosTest)
#include "scenarios_test.moc"
