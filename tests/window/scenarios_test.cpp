// The shared end-to-end scenarios through the real Qt window: real mouse and
// key events, the real message boxes answered as a user would (and their
// look checked), real files.
#include "window/scenarios.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "window/window_test_support.h"

using quorrin::testing::MessageBoxAnswerer;
using quorrin::testing::SeenBox;
using quorrin::testing::ShownForm;
namespace scenarios = quorrin::scenarios;

Q_DECLARE_METATYPE(scenarios::Scenario)

namespace {

void Replay(ShownForm& shown, const scenarios::Step& step, const std::vector<std::string>& paths) {
  using scenarios::Act;
  const QString text = QString::fromUtf8(step.text.data(), qsizetype(step.text.size()));
  switch (step.act) {
    case Act::Browse: return shown.Browse(QString::fromStdString(paths.at(std::size_t(step.arg))));
    case Act::TypeAndLeave: return shown.TypeAndLeave(step.arg, text);
    case Act::Type: return shown.TypeInto(step.arg, text);
    case Act::TypeAndEnter:
      shown.TypeInto(step.arg, text);
      QTest::keyClick(shown.form.focusWidget(), Qt::Key_Return);
      return;
    case Act::Visit:
      shown.EnsureActive();
      QTest::mouseClick(shown.Box(step.arg), Qt::LeftButton);
      return shown.PressTab();
    case Act::Tab: return shown.PressTab();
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
  }
}

// What only a Qt message box can get wrong: its title, icon and buttons.
QString BoxLookMismatch(const SeenBox& box) {
  if (box.title != QStringLiteral("Error")) return QStringLiteral("a box titled ") + box.title;
  if (box.icon != QMessageBox::Question) return {};
  if (box.buttons != (QMessageBox::Yes | QMessageBox::No) || box.defaultButton != QMessageBox::Yes)
    return QStringLiteral("a prompt without Yes (the default) and No");
  return {};
}

}  // namespace

class ScenariosTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { quorrin::testing::DropOffscreenPlatformNotes(); }
  void replay_data();
  void replay();
};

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
  ShownForm shown;
  std::unique_ptr<MessageBoxAnswerer> answerer;
  const auto act = [&](const scenarios::Step& step, const std::vector<std::string>& paths) {
    answerer = std::make_unique<MessageBoxAnswerer>();
    Replay(shown, step, paths);
  };
  const auto observe = [&] {
    scenarios::Seen seen;
    for (const SeenBox& box : answerer->seen()) {
      seen.messages.emplace_back(
          box.icon == QMessageBox::Question ? scenarios::Box::Prompt : scenarios::Box::Error,
          box.text.toStdString());
      if (const QString look = BoxLookMismatch(box); !look.isEmpty())
        seen.faceMismatches.push_back(look.toStdString());
    }
    const QStringList texts = shown.SixTexts();
    for (int i = 0; i < 6; ++i) {
      seen.texts[std::size_t(i)] = texts.at(i).toStdString();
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
      seen.pixel = [picture](int x, int y) {
        return std::uint32_t(picture.pixel(x, y) & 0xFFFFFFu);
      };
    }
    seen.state = &shown.form.Form().State();
    return seen;
  };
  const std::vector<std::string> wrong =
      scenarios::Replay(scenario, QFile::encodeName(dir.path()).toStdString(), act, observe);
  QStringList all;
  for (const std::string& what : wrong) all << QString::fromStdString(what);
  QVERIFY2(wrong.empty(), qPrintable(all.join(QStringLiteral("; "))));
}

QTEST_MAIN(ScenariosTest)
#include "scenarios_test.moc"
