// How the window reads on a desktop: locked values and the options' circles
// in readable contrast on a screenshot, in the light and dark palettes; a larger desktop font
// giving a larger window rather than smaller text; every access key doing its job; and the
// placeholder drawn for the preview box's real size.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>

#include "window/access_keys.h"
#include "window/contrast.h"
#include "window/layout.h"
#include "window/resize_rule.h"
#include "window/window_test_support.h"

using quorrin::FormWindow;
using quorrin::testing::ShownForm;

namespace {

quorrin::Rgb ToRgb(QRgb c) {
  return {qRed(c), qGreen(c), qBlue(c)};
}

// The colours qt6ct's "darker" scheme gives a desktop.
QPalette DarkPalette() {
  QPalette dark;
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    dark.setColor(group, QPalette::Window, QColor(0x22, 0x20, 0x20));
    dark.setColor(group, QPalette::WindowText, Qt::white);
    dark.setColor(group, QPalette::Button, QColor(0x42, 0x42, 0x45));
    dark.setColor(group, QPalette::ButtonText, Qt::white);
    dark.setColor(group, QPalette::Base, QColor(0x3d, 0x3d, 0x3d));
    dark.setColor(group, QPalette::Text, Qt::white);
  }
  dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
  dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
  return dark;
}

struct Measured {
  QRgb background;
  double textContrast;  // of the glyph pixel that stands out most
};

// A widget's rectangle on a picture of the window.
QRect OnShot(const QWidget& widget, QRect rect, qreal ratio) {
  rect.translate(widget.mapTo(widget.window(), QPoint(0, 0)));
  return QRect(QPoint(qRound(rect.left() * ratio), qRound(rect.top() * ratio)),
               QPoint(qRound(rect.right() * ratio), qRound(rect.bottom() * ratio)));
}

QRgb MostFrequent(const QImage& shot, const QRect& pixels) {
  QHash<QRgb, int> counts;
  for (int y = pixels.top(); y <= pixels.bottom(); ++y)
    for (int x = pixels.left(); x <= pixels.right(); ++x) ++counts[shot.pixel(x, y) | 0xff000000];
  QRgb most = 0;
  for (auto it = counts.begin(); it != counts.end(); ++it)
    if (it.value() > counts.value(most)) most = it.key();
  return most;
}

// The contrast on `background` of the pixel inside `pixels` that stands out most.
double MostContrast(const QImage& shot, const QRect& pixels, QRgb background) {
  double most = 1.0;
  for (int y = pixels.top(); y <= pixels.bottom(); ++y)
    for (int x = pixels.left(); x <= pixels.right(); ++x)
      most = std::max(most, quorrin::ContrastRatio(ToRgb(shot.pixel(x, y)), ToRgb(background)));
  return most;
}

// The inside of a box on a picture of the window: its most frequent colour
// is the background, and its text the pixels that differ from it most.
Measured MeasureBox(const QImage& shot, const QWidget& box, qreal ratio) {
  const QRect pixels = OnShot(box, box.rect().adjusted(3, 3, -3, -3), ratio);
  const QRgb background = MostFrequent(shot, pixels);
  return {background, MostContrast(shot, pixels, background)};
}

// Adwaita dark as Qt's GTK theme hands it on: the panel #313131, the
// circle's face #242424.
QPalette AdwaitaDarkPalette() {
  QPalette dark = DarkPalette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    dark.setColor(group, QPalette::Window, QColor(0x31, 0x31, 0x31));
    dark.setColor(group, QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(group, QPalette::Base, QColor(0x24, 0x24, 0x24));
  }
  return dark;
}

}  // namespace

class DesktopLookTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase();
  void lockedTextReadsOnScreen_data();
  void lockedTextReadsOnScreen();
  void optionCirclesReadOnScreen_data();
  void optionCirclesReadOnScreen();
  void largerFontGrowsTheWindow();
  void newDesktopFontRefitsARunningWindow();
  void accessKeys_data();
  void accessKeys();
  void placeholderDrawnForTheBox();

 private:
  QTemporaryDir dir_;
};

void DesktopLookTest::initTestCase() {
  quorrin::testing::DropOffscreenPlatformNotes();
  QVERIFY(dir_.isValid());
  quorrin::testing::WriteBitmap(dir_.filePath(QStringLiteral("look.bmp")), 1234, 567, 2835, 2835);
}

void DesktopLookTest::lockedTextReadsOnScreen_data() {
  QTest::addColumn<bool>("dark");
  QTest::newRow("light") << false;
  QTest::newRow("dark") << true;
}

void DesktopLookTest::lockedTextReadsOnScreen() {
  QFETCH(bool, dark);
  const QPalette before = QApplication::palette();
  if (dark) QApplication::setPalette(DarkPalette());
  {
    ShownForm shown;
    quorrin::testing::LocaleScope locale(QLocale(QLocale::English, QLocale::UnitedStates));
    shown.Browse(dir_.filePath(QStringLiteral("look.bmp")));
    QVERIFY(!shown.Text(0).isEmpty());
    const qreal ratio = shown.form.devicePixelRatioF();
    QImage shot = shown.form.screen()->grabWindow(shown.form.winId()).toImage();
    if (shot.isNull() || shot.width() < shown.form.width()) shot = shown.form.grab().toImage();
    QVERIFY(!shot.isNull());

    const QPalette& palette = shown.form.palette();
    // Lock Pixel Dimensions: the pixel boxes are locked, the others editable.
    for (int slot : {0, 4}) {
      const Measured locked = MeasureBox(shot, *shown.Box(slot), ratio);
      const Measured editable = MeasureBox(shot, *shown.Box(slot + 1), ratio);
      qInfo("%s, box %d: locked text %.2f:1 on %s; editable text %.2f:1", dark ? "dark" : "light",
            slot, locked.textContrast, qPrintable(QColor(locked.background).name()),
            editable.textContrast);
      QVERIFY2(locked.textContrast >= 4.5, qPrintable(QString::number(locked.textContrast)));
      // The look is kept: the button face behind greyed text, plainly unlike
      // an editable box.
      QCOMPARE(QColor(locked.background), palette.color(QPalette::Active, QPalette::Button));
      QCOMPARE(QColor(editable.background), palette.color(QPalette::Active, QPalette::Base));
      QVERIFY(locked.textContrast < editable.textContrast * 0.8);
    }
  }
  QApplication::setPalette(before);
}

void DesktopLookTest::optionCirclesReadOnScreen_data() {
  QTest::addColumn<QPalette>("palette");
  QTest::newRow("light") << QApplication::palette();
  QTest::newRow("dark") << DarkPalette();
  QTest::newRow("Adwaita dark") << AdwaitaDarkPalette();
}

// An unchosen option's circle stands out from the panel as a control's edge
// must (3:1), whatever the palette's face of the circle.
void DesktopLookTest::optionCirclesReadOnScreen() {
  QFETCH(QPalette, palette);
  const QPalette before = QApplication::palette();
  QApplication::setPalette(palette);
  {
    ShownForm shown;
    const qreal ratio = shown.form.devicePixelRatioF();
    QImage shot = shown.form.screen()->grabWindow(shown.form.winId()).toImage();
    if (shot.isNull() || shot.width() < shown.form.width()) shot = shown.form.grab().toImage();
    QVERIFY(!shot.isNull());
    for (const char* name : {"OptLock1", "OptLock2"}) {
      const auto* option = shown.form.findChild<QRadioButton*>(QString::fromLatin1(name));
      QVERIFY(option && !option->isChecked());
      QStyleOptionButton look;
      look.initFrom(option);
      QRect circle =
          option->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &look, option);
      circle.moveTop((option->height() - circle.height()) / 2);
      const QRgb panel = MostFrequent(shot, OnShot(*option, option->rect(), ratio));
      const double contrast = MostContrast(shot, OnShot(*option, circle, ratio), panel);
      qInfo("%s: circle %.2f:1 on %s", name, contrast, qPrintable(QColor(panel).name()));
      QVERIFY2(contrast >= 3.0, qPrintable(QString::number(contrast)));
    }
  }
  QApplication::setPalette(before);
}

void DesktopLookTest::largerFontGrowsTheWindow() {
  const int plainDpi = FormWindow().Dpi();
  const quorrin::testing::FontScope large(13);
  FormWindow grown;

  // The font is the user's, not shrunk back; the layout grew instead.
  QCOMPARE(grown.font().pointSizeF(), 13.0);
  QVERIFY2(grown.Dpi() > plainDpi, qPrintable(QString::number(grown.Dpi())));
  QCOMPARE(grown.ClippedCaptions(), QStringList());
  QCOMPARE(grown.size(), quorrin::ToPixels(quorrin::kClientAreaAtStart, grown.Dpi()).size());
  for (const quorrin::Placement& place : quorrin::kLayout) {
    auto* control = grown.findChild<QWidget*>(
        QString::fromLatin1(place.name.data(), qsizetype(place.name.size())));
    const QWidget* frame = &grown;
    if (place.container) {
      const std::string_view name = quorrin::PlacementOf(*place.container).name;
      frame = grown.findChild<QWidget*>(QString::fromLatin1(name.data(), qsizetype(name.size())));
    }
    QCOMPARE(QRect(control->mapTo(frame, QPoint(0, 0)), control->size()),
             quorrin::ToPixels(place.rect, grown.Dpi()));
  }
  // The size rule's limits are in twips and scale with the same factor.
  grown.Form_Load();
  grown.show();
  QVERIFY(QTest::qWaitForWindowExposed(&grown));
  const QSize border = grown.frameGeometry().size() - grown.size();
  QCOMPARE(grown.minimumWidth(),
           quorrin::TwipsToPixelsAtLeast(quorrin::kSnapOuterWidth, grown.Dpi()) - border.width());
  QCOMPARE(grown.minimumHeight(),
           quorrin::TwipsToPixelsAtLeast(quorrin::kSnapClientHeight, grown.Dpi()));
  grown.close();
}

void DesktopLookTest::newDesktopFontRefitsARunningWindow() {
  ShownForm shown;
  const int before = shown.form.Dpi();
  {
    const quorrin::testing::FontScope large(13);
    QTRY_VERIFY(shown.form.Dpi() > before);
    QCOMPARE(shown.form.font().pointSizeF(), 13.0);
    QCOMPARE(shown.form.ClippedCaptions(), QStringList());
  }
  QTRY_COMPARE(shown.form.Dpi(), before);
  QCOMPARE(shown.form.ClippedCaptions(), QStringList());
}

void DesktopLookTest::accessKeys_data() {
  QTest::addColumn<QString>("control");
  QTest::addColumn<bool>("greyed");  // the control is disabled first, as Apply is at times
  for (const bool greyed : {false, true})
    for (const quorrin::AccessKey& key : quorrin::kAccessKeys) {
      const quorrin::Placement& place = quorrin::PlacementOf(key.id);
      if (greyed && place.kind == quorrin::ControlKind::Label) continue;
      const QString control = QString::fromLatin1(place.name.data(), qsizetype(place.name.size()));
      QTest::newRow(qPrintable(greyed ? control + QStringLiteral(" greyed out") : control))
          << control << greyed;
    }
}

// Alt and the key: a label puts the focus in its box, a button is clicked,
// a check box toggled, an option chosen. A disabled control takes nothing,
// and its key is no text for the focused box either.
void DesktopLookTest::accessKeys() {
  QFETCH(QString, control);
  QFETCH(bool, greyed);
  ShownForm shown;
  shown.Browse(dir_.filePath(QStringLiteral("look.bmp")));
  shown.EnsureActive();
  int browsed = shown.dialogsShown;
  auto* pathBox = shown.form.findChild<QLineEdit*>(QStringLiteral("TextFilePath"));
  QVERIFY(pathBox);
  pathBox->setFocus();
  const QString pathText = pathBox->text();
  QWidget* target = shown.form.findChild<QWidget*>(control);
  QVERIFY(target);
  if (greyed) target->setEnabled(false);
  char letter = 0;
  for (const quorrin::AccessKey& key : quorrin::kAccessKeys)
    if (quorrin::PlacementOf(key.id).name == control.toStdString()) letter = key.letter;
  const auto key = static_cast<Qt::Key>(Qt::Key_A + (QChar::toUpper(char16_t(letter)) - u'A'));

  auto* check = qobject_cast<QCheckBox*>(target);
  const bool wasChecked = check && check->isChecked();
  auto* choice = qobject_cast<QRadioButton*>(target);
  const bool wasChosen = choice && choice->isChecked();
  int clicks = 0;
  if (auto* button = qobject_cast<QPushButton*>(target))
    connect(button, &QPushButton::clicked, this, [&] { ++clicks; });
  shown.nextChoice.reset();  // Browse cancels
  QTest::keyClick(shown.form.focusWidget(), key, Qt::AltModifier);
  QCOMPARE(pathBox->text(), pathText);

  if (auto* label = qobject_cast<QLabel*>(target)) {
    QCOMPARE(QApplication::focusWidget(), label->buddy());
  } else if (qobject_cast<QPushButton*>(target)) {
    // A button's key clicks it the way the mouse does, after a short press.
    QTRY_COMPARE(clicks, target->isEnabled() ? 1 : 0);
    if (control == QLatin1String("CmdFileBrowse"))
      QCOMPARE(shown.dialogsShown, browsed + (target->isEnabled() ? 1 : 0));
  } else if (check) {
    if (check->isEnabled())
      QTRY_COMPARE(check->isChecked(), !wasChecked);
    else
      QCOMPARE(check->isChecked(), wasChecked);
  } else if (auto* option = qobject_cast<QRadioButton*>(target)) {
    if (option->isEnabled())
      QTRY_VERIFY(option->isChecked());
    else
      QCOMPARE(option->isChecked(), wasChosen);
  }
}

void DesktopLookTest::placeholderDrawnForTheBox() {
  ShownForm shown;
  auto* preview = shown.Control<QLabel>("ImgPreview");
  const auto verify = [&] {
    const QPixmap placeholder = preview->pixmap();
    QCOMPARE(placeholder.devicePixelRatio(), preview->devicePixelRatioF());
    QCOMPARE(placeholder.size(), preview->size() * preview->devicePixelRatioF());
  };
  verify();
  // A taller window gives a larger preview box, and a placeholder drawn anew for it.
  const QSize before = preview->size();
  shown.form.resize(shown.form.width() + 200, shown.form.height() + 200);
  QTRY_VERIFY(preview->size() != before);
  verify();
}

QTEST_MAIN(DesktopLookTest)
#include "desktop_look_test.moc"
