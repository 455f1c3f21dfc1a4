// The main window on its own: start-up state, layout and keyboard order, the
// display in each unit and locale, the size rule, and the Enter and Escape
// roles. Dimension records come in through SetDimensionsForTesting, so every
// value shown has gone through the real refresh.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "window/access_keys.h"
#include "window/contrast.h"
#include "window/layout.h"
#include "window/resize_rule.h"
#include "window/twips.h"
#include "window/window_test_support.h"

using quorrin::DimensionSet;
using quorrin::FormWindow;
using quorrin::testing::LocaleScope;
using quorrin::testing::MessageBoxAnswerer;
using quorrin::testing::ShownForm;

// Lets a DimensionSet travel as a test data column, which unitSwitch_data adds and unitSwitch
// fetches. The macro specialises a Qt template, so it has to stay at global scope, outside the
// namespace below, and ahead of the first use.
Q_DECLARE_METATYPE(quorrin::DimensionSet)

namespace {

// Positions in the window's unit list.
constexpr int kInches = quorrin::WindowListIndex(quorrin::UnitId::Inches),
              kCentimetres = quorrin::WindowListIndex(quorrin::UnitId::Centimetres),
              kFeet = quorrin::WindowListIndex(quorrin::UnitId::Feet),
              kMetres = quorrin::WindowListIndex(quorrin::UnitId::Metres);

// The record as loading builds it from the header fields.
DimensionSet Loaded(std::int32_t width, std::int32_t height, std::int32_t resolution) {
  // One resolution, in pixels per metre, serves both axes, so the records built here have square
  // pixels.
  DimensionSet dims;
  quorrin::StoreHeaderValue(dims, quorrin::WidthPixels, width);
  quorrin::StoreHeaderValue(dims, quorrin::HeightPixels, height);
  quorrin::StoreHeaderValue(dims, quorrin::HorizontalResolution, resolution);
  quorrin::StoreHeaderValue(dims, quorrin::VerticalResolution, resolution);
  // The physical size comes from pixels and resolution, one axis a call, so both calls must follow
  // the four stores. 800 pixels at 2835 per metre give about 0.2822 m, which the window shows as
  // 11.11 inches.
  quorrin::DerivePhysicalSize(dims, 0);
  quorrin::DerivePhysicalSize(dims, quorrin::VerticalAxis);
  return dims;
}

QStringList Texts(std::initializer_list<const char*> texts) {
  QStringList list;
  for (const char* text : texts) list << QString::fromUtf8(text);
  return list;
}

// Passes the length along, because a string_view need not end in a zero byte.
QString Name(std::string_view name) {
  return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// Searches all levels below the form, so controls inside a frame are found too. The result is null
// when no widget has that name.
QWidget* Find(const QWidget& form, const QString& name) {
  return form.findChild<QWidget*>(name);
}

// Colours no platform palette uses, so that a box showing them can only have
// taken them from the palette.
QPalette DistinctPalette(int shade) {
  // The shade goes into the blue channel alone, so palettes of different shades differ in each
  // colour set here. Base starts at 230, which leaves room for a shade of at most 25 before the
  // channel passes 255.
  QPalette palette;
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Window, QColor(200, 200, 190 + shade));
    palette.setColor(group, QPalette::Base, QColor(250, 240, 230 + shade));
    palette.setColor(group, QPalette::Text, QColor(10, 20, 30 + shade));
    palette.setColor(group, QPalette::Button, QColor(180, 170, 160 + shade));
    palette.setColor(group, QPalette::WindowText, QColor(5, 5, 5 + shade));
  }
  // Has to follow the loop, which gives the disabled group the normal text colour as well.
  // VerifyBoxLook needs the two to differ, because it looks for a text colour between them.
  palette.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 110, 100 + shade));
  return palette;
}

// What a box of `slot` must look like, locked or not, under `palette`.
void VerifyBoxLook(const QLineEdit& box, bool locked, const QPalette& palette) {
  // By default a failing check in this helper leaves the helper alone: the failure is recorded,
  // but the calling test goes on to its next line.
  QCOMPARE(box.isReadOnly(), locked);
  const auto rgb = [](const QColor& c) { return quorrin::Rgb{c.red(), c.green(), c.blue()}; };
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    // A locked box takes the button colour as its background and an open one the ordinary base
    // colour. The disabled group is not compared, since a locked box is read-only rather than
    // disabled.
    const QColor base =
        locked ? palette.color(group, QPalette::Button) : palette.color(group, QPalette::Base);
    QCOMPARE(box.palette().color(group, QPalette::Base), base);
    const QColor normal = palette.color(group, QPalette::Text);
    const QColor text = box.palette().color(group, QPalette::Text);
    // An open box must show exactly the normal text colour. The contrast checks below are for
    // locked boxes, and the normal text would fail the second of them by definition.
    if (!locked) {
      QCOMPARE(text, normal);
      continue;
    }
    // Greyed: between the disabled grey and the normal text, plainly not the
    // normal text, and readable on the button face.
    const double contrast = quorrin::ContrastRatio(rgb(text), rgb(base));
    QVERIFY2(contrast >= 4.5, qPrintable(QString::number(contrast)));
    // The lower bound keeps greyed text legible and this upper bound keeps it visibly weaker: it
    // may reach less than 80% of the contrast that normal text has on the same background.
    QVERIFY(contrast < quorrin::ContrastRatio(rgb(normal), rgb(base)) * 0.8);
    // Red stands in for the whole colour here. With DistinctPalette the disabled grey has red 120
    // and the normal text 10, so the box's text must lie within 10 to 120. Taking min and max lets
    // the check hold for light text on dark as well.
    const QColor grey = palette.color(QPalette::Disabled, QPalette::Text);
    QVERIFY(std::min(grey.red(), normal.red()) <= text.red() &&
            text.red() <= std::max(grey.red(), normal.red()));
  }
}

}  // namespace

// Qt Test runs each private slot as a test, in the order declared. A slot ending in _data fills
// the table for the test of the same name, which then runs once per row. initTestCase runs once at
// the beginning, and init before each test and each row. A helper added as a private slot would be
// run as a test too.
class FormMainTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void init();

  void startUpState();
  void lockLook_data();
  void lockLook();
  void lockLookFollowsANewPalette();
  void controlGeometry_data();
  void controlGeometry();
  void captions_data();
  void captions();
  void captionsAreReadable_data();
  void captionsAreReadable();
  void tabOrder_data();
  void tabOrder();
  void unitSwitch_data();
  void unitSwitch();
  void focusThroughBoxesChangesNothing_data();
  void focusThroughBoxesChangesNothing();
  void applyFollowsTheEdits();
  void realResize_data();
  void realResize();
  void enterAndEscapeRoles_data();
  void enterAndEscapeRoles();
  void paintsWhileALargePictureIsDecoded();
  void enterCommitsTheTypedNumberFirst_data();
  void enterCommitsTheTypedNumberFirst();
};

void FormMainTest::initTestCase() {
  // Every window of this test takes its colours from here.
  QApplication::setPalette(DistinctPalette(0));
  quorrin::testing::DropOffscreenPlatformNotes();
}

void FormMainTest::init() {
  // The expected texts are written in American form, such as "11.11" and "20,000", so the
  // machine's own locale must not reach them. Setting it before each row also undoes what an
  // earlier row left behind.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void FormMainTest::startUpState() {
  // A bare FormWindow, not a ShownForm, so that the state between construction and Form_Load can
  // be looked at.
  FormWindow form;
  auto* units = form.findChild<QComboBox*>(QStringLiteral("ComboUnits"));
  // Nothing is selected and no unit known until start-up chooses one.
  QCOMPARE(units->currentIndex(), -1);
  QCOMPARE(form.Form().State().UnitFactor, 0.0f);

  form.Form_Load();

  QCOMPARE(units->currentText(), QStringLiteral("Inches"));
  // The factor is metres per unit, so inches give 0.0254.
  QCOMPARE(form.Form().State().UnitFactor, 0.0254f);
  // Start-up chooses a unit but must leave both records as newly made ones, with the six boxes
  // reading 0.
  QVERIFY(SameBits(form.Form().State().LoadedDims, DimensionSet{}));
  QVERIFY(SameBits(form.Form().State().CurrentDims, DimensionSet{}));
  for (int slot : quorrin::kDisplayOrder)
    QCOMPARE(form.findChild<QLineEdit*>(QStringLiteral("TextDim%1").arg(slot))->text(),
             QStringLiteral("0"));
  auto* apply = form.findChild<QPushButton*>(QStringLiteral("CmdApply"));
  // With nothing loaded the current record equals the loaded one, and that leaves Apply enabled.
  QVERIFY(apply->isEnabled());
  QVERIFY(apply->isDefault());
  QVERIFY(form.findChild<QRadioButton*>(QStringLiteral("OptLock0"))->isChecked());
  QCOMPARE(form.Form().State().LockMode, quorrin::LockPixelDimensions);
  QCOMPARE(form.findChild<QCheckBox*>(QStringLiteral("ChxSquare"))->checkState(), Qt::Checked);
  auto* check1 = form.findChild<QCheckBox*>(QStringLiteral("Check1"));
  // Check1 stays disabled, which is why tabOrder expects the focus to pass over it.
  QVERIFY(!check1->isEnabled());
  QVERIFY(!check1->isChecked());
  QVERIFY(form.findChild<QLineEdit*>(QStringLiteral("TextFilePath"))->text().isEmpty());
  QVERIFY(form.Form().State().FilePath.empty());
  QVERIFY(!form.Form().State().DimEdited);
  QCOMPARE(form.windowTitle(), QStringLiteral("Quorrin"));
  QVERIFY(!form.windowIcon().isNull());
  // The placeholder is drawn for the box's own size in device pixels, not stretched.
  const auto* box = form.findChild<QLabel*>(QStringLiteral("ImgPreview"));
  const QPixmap preview = box->pixmap();
  // The pixmap must carry the ratio as well as the larger size. At a ratio of 1.5, a box of 200 by
  // 100 needs a pixmap of 300 by 150 marked 1.5, which then covers the box exactly.
  QCOMPARE(preview.devicePixelRatio(), box->devicePixelRatioF());
  QCOMPARE(preview.size(), box->size() * box->devicePixelRatioF());
  QVERIFY(!preview.toImage().isNull());
  QCOMPARE(form.size(), quorrin::ToPixels(quorrin::kClientAreaAtStart).size());
  // The pixel lock is the one chosen at start, so the two pixel boxes are locked and the other
  // four open.
  for (int slot : quorrin::kDisplayOrder)
    VerifyBoxLook(*form.findChild<QLineEdit*>(QStringLiteral("TextDim%1").arg(slot)),
                  quorrin::QuantityOf(slot) == quorrin::Pixels, form.palette());
}

void FormMainTest::lockLook_data() {
  // The number does three jobs: it is the suffix of the OptLock button, the value of
  // quorrin::Lock, and the quantity whose boxes must be locked. The test depends on these
  // agreeing.
  QTest::addColumn<int>("lock");
  QTest::newRow("pixel dimensions") << 0;
  QTest::newRow("physical size") << 1;
  QTest::newRow("resolution") << 2;
}

void FormMainTest::lockLook() {
  QFETCH(int, lock);
  ShownForm shown;
  shown.form.Form().SetDimensionsForTesting(Loaded(800, 600, 2835));
  // Read before the first click, so that a change made by either of the two clicks below would
  // show.
  const QStringList texts = shown.SixTexts();
  // Away from the lock first, so that every row sees a change of lock.
  shown.Click(lock == 2 ? "OptLock1" : "OptLock2");
  // For row 0 the lock goes from 0 to 2 and back to 0. Without the detour that row would click the
  // option already selected and check nothing but the start-up look.
  shown.Click(qPrintable(QStringLiteral("OptLock%1").arg(lock)));

  QCOMPARE(shown.form.Form().State().LockMode, static_cast<quorrin::Lock>(lock));
  for (int slot : quorrin::kDisplayOrder)
    VerifyBoxLook(*shown.Box(slot), quorrin::QuantityOf(slot) == lock, shown.form.palette());
  // Choosing a lock changes no value.
  QCOMPARE(shown.SixTexts(), texts);
  QVERIFY(SameBits(shown.form.Form().State().CurrentDims, Loaded(800, 600, 2835)));
}

void FormMainTest::lockLookFollowsANewPalette() {
  ShownForm shown;
  // A lock other than the one at start, so the repaint has to use the current lock and not the
  // initial one.
  shown.Click("OptLock1");
  // Each colour moves by 20 in blue: an open box must go from 230 to 250 and a locked one from 160
  // to 180. Boxes that kept colours worked out for the earlier palette would fail.
  const QPalette next = DistinctPalette(20);
  shown.form.setPalette(next);
  for (int slot : quorrin::kDisplayOrder)
    VerifyBoxLook(*shown.Box(slot), quorrin::QuantityOf(slot) == quorrin::PhysicalSize, next);
}

void FormMainTest::controlGeometry_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("container");
  QTest::addColumn<QRect>("pixels");
  // 15 twips to a pixel, to the nearest pixel.
  const auto px = [](int twips) { return static_cast<int>(std::lround(twips / 15.0)); };
  // The rows come from the layout table itself, so a control added there is tested without a
  // change here.
  for (const quorrin::Placement& place : quorrin::kLayout) {
    const quorrin::TwipsRect& r = place.rect;
    // newRow reads the tag up to a zero byte, so the names in kLayout must be zero-terminated, as
    // string literals are. A control without a container is expected directly on the form.
    QTest::newRow(place.name.data())
        << Name(place.name)
        << (place.container ? Name(quorrin::PlacementOf(*place.container).name)
                            : QStringLiteral("FormMain"))
        << QRect(px(r.left), px(r.top), px(r.width), px(r.height));
  }
}

void FormMainTest::controlGeometry() {
  QFETCH(QString, name);
  QFETCH(QString, container);
  QFETCH(QRect, pixels);
  // Shown, so that the first resize has run and placed the preview.
  ShownForm shown;
  QWidget* control = Find(shown.form, name);
  QVERIFY(control);
  // The lock options lie in a group of their own inside their frame.
  QWidget* frame = container == shown.form.objectName() ? &shown.form : Find(shown.form, container);
  QVERIFY(frame && frame->isAncestorOf(control));
  QCOMPARE(QRect(control->mapTo(frame, QPoint(0, 0)), control->size()), pixels);
  QVERIFY(control->isVisible());
}

// Captions are listed without the '&', and the test compares the marked form separately. The buddy
// column is read for labels alone and stays empty in the other rows.
void FormMainTest::captions_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QString>("buddy");  // the box a label names for screen readers
  QTest::newRow("FrameFile") << "FrameFile"
                             << "BMP File"
                             << "";
  QTest::newRow("LblFilePath") << "LblFilePath"
                               << "Full Path and Filename"
                               << "TextFilePath";
  QTest::newRow("CmdFileBrowse") << "CmdFileBrowse"
                                 << "Browse..."
                                 << "";
  QTest::newRow("FrameSize") << "FrameSize"
                             << "Dimensions"
                             << "";
  QTest::newRow("LblDim0") << "LblDim0"
                           << "Width in Pixels"
                           << "TextDim0";
  QTest::newRow("LblDim4") << "LblDim4"
                           << "Height in Pixels"
                           << "TextDim4";
  QTest::newRow("LblDim1") << "LblDim1"
                           << "Physical Width"
                           << "TextDim1";
  QTest::newRow("LblDim5") << "LblDim5"
                           << "Physical Height"
                           << "TextDim5";
  QTest::newRow("LblDim2") << "LblDim2"
                           << "Horizontal Resolution"
                           << "TextDim2";
  QTest::newRow("LblDim6") << "LblDim6"
                           << "Vertical Resolution"
                           << "TextDim6";
  QTest::newRow("ChxSquare") << "ChxSquare"
                             << "Maintain Square Pixels"
                             << "";
  QTest::newRow("LblUnits") << "LblUnits"
                            << "Units"
                            << "ComboUnits";
  QTest::newRow("OptLock0") << "OptLock0"
                            << "Lock Pixel Dimensions"
                            << "";
  QTest::newRow("OptLock1") << "OptLock1"
                            << "Lock Physical Size"
                            << "";
  QTest::newRow("OptLock2") << "OptLock2"
                            << "Lock Resolution"
                            << "";
  QTest::newRow("CmdRestore") << "CmdRestore"
                              << "Restore"
                              << "";
  QTest::newRow("CmdApply") << "CmdApply"
                            << "Apply"
                            << "";
  QTest::newRow("Check1") << "Check1"
                          << "Lock Image Aspect Ratio"
                          << "";
}

void FormMainTest::captions() {
  QFETCH(QString, name);
  QFETCH(QString, caption);
  QFETCH(QString, buddy);
  // Form_Load is not called, so captions, buddies and accessible names must already be in place
  // after construction.
  FormWindow form;
  QWidget* control = Find(form, name);
  QVERIFY(control);
  // Every caption a person reaches carries an access key, marked with '&'.
  QString marked;
  for (const quorrin::Placement& place : quorrin::kLayout)
    if (Name(place.name) == name)
      marked = QString::fromStdString(quorrin::CaptionWithAccessKey(place.id));
  if (auto* label = qobject_cast<QLabel*>(control)) {
    // The '&' is taken out of a copy. The plain text is compared first, then the marked text, so a
    // wrong word and a misplaced access key fail on different lines.
    QCOMPARE(QString(label->text()).remove(u'&'), caption);
    QCOMPARE(label->text(), marked);
    QVERIFY(label->text().contains(u'&'));
    QVERIFY(label->buddy());
    QCOMPARE(label->buddy()->objectName(), buddy);
    // The accessible name is the caption without the '&', which a screen reader should not meet.
    QCOMPARE(label->buddy()->accessibleName(), caption);
  } else if (auto* frame = qobject_cast<QGroupBox*>(control)) {
    // Compared without removing anything, so a frame title has to be free of an access key.
    QCOMPARE(frame->title(), caption);
  } else {
    // What remains are push buttons, check boxes and options, which share this base class. A row
    // for any other kind of control needs a branch of its own above.
    auto* button = qobject_cast<QAbstractButton*>(control);
    QCOMPARE(QString(button->text()).remove(u'&'), caption);
    QCOMPARE(button->text(), marked);
    QVERIFY(button->text().contains(u'&'));
  }
}

void FormMainTest::captionsAreReadable_data() {
  QTest::addColumn<double>("pointSize");  // 0 keeps the platform's font
  QTest::newRow("platform font") << 0.0;
  // Too wide for the fixed layout until the window makes it smaller.
  QTest::newRow("large font") << 14.0;
}

void FormMainTest::captionsAreReadable() {
  QFETCH(double, pointSize);
  // Declared before the form, so the font is in force while the form lays itself out and outlives
  // the form at the end.
  const quorrin::testing::FontScope font(pointSize);
  FormWindow form;
  form.Form_Load();
  QCOMPARE(form.ClippedCaptions(), QStringList());
  QStringList items;
  auto* units = form.findChild<QComboBox*>(QStringLiteral("ComboUnits"));
  for (int i = 0; i < units->count(); ++i) items << units->itemText(i);
  // Pins both spelling and order. The index constants at the top rely on this order.
  QCOMPARE(items, Texts({"Inches", "Centimeters", "Feet", "Metres"}));
}

void FormMainTest::tabOrder_data() {
  QTest::addColumn<int>("lock");
  QTest::addColumn<bool>("backwards");
  QTest::addColumn<QStringList>("stops");
  // Read-only boxes take the focus; the lock options are one stop, the
  // selected option; the disabled Check1 is passed over.
  const QStringList forward =
      Texts({"TextFilePath", "CmdFileBrowse", "TextDim0", "TextDim4", "TextDim1", "TextDim5",
             "TextDim2", "TextDim6", "ChxSquare", "ComboUnits", "OptLock0", "CmdRestore",
             "CmdApply", "TextFilePath"});
  QTest::newRow("forward, pixel dimensions locked") << 0 << false << forward;
  QStringList resolutionLocked = forward;
  // Entry 10 is the lock option's stop. A stop added earlier in the list moves it, and this index
  // must move too.
  resolutionLocked.replace(10, QStringLiteral("OptLock2"));
  QTest::newRow("forward, resolution locked") << 2 << false << resolutionLocked;
  QStringList backward = forward;
  // Reversing is enough because the list begins and ends with TextFilePath, so the backward walk
  // also starts there.
  std::reverse(backward.begin(), backward.end());
  QTest::newRow("backward, pixel dimensions locked") << 0 << true << backward;
}

void FormMainTest::tabOrder() {
  QFETCH(int, lock);
  QFETCH(bool, backwards);
  QFETCH(QStringList, stops);
  ShownForm shown;
  shown.Click(qPrintable(QStringLiteral("OptLock%1").arg(lock)));
  // Set after the click, which may itself move the focus, so every row starts from the same box.
  shown.Control("TextFilePath")->setFocus(Qt::OtherFocusReason);
  QStringList seen{QApplication::focusWidget()->objectName()};
  // Ends after a fixed number of stops, so a wrong order, or a control that holds on to the focus,
  // fails the comparison instead of looping for ever.
  while (seen.size() < stops.size()) {
    // Each key goes to whichever control has the focus at that moment, so the walk follows the
    // window's real order.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab,
                    backwards ? Qt::ShiftModifier : Qt::NoModifier);
    seen << QApplication::focusWidget()->objectName();
  }
  QCOMPARE(seen, stops);
}

void FormMainTest::unitSwitch_data() {
  QTest::addColumn<QLocale>("locale");
  QTest::addColumn<DimensionSet>("dims");
  QTest::addColumn<int>("unit");
  QTest::addColumn<QStringList>("texts");  // slots 0, 4, 1, 5, 2, 6
  const QLocale en(QLocale::English, QLocale::UnitedStates);
  const QLocale de(QLocale::German, QLocale::Germany);
  // The large record has a width and a resolution in feet above 999, so its rows also exercise the
  // thousands separator.
  const DimensionSet small = Loaded(800, 600, 2835), large = Loaded(1024, 768, 3780);

  // Sizes show up to three decimals and resolutions one, with trailing zeros dropped. 2835 per
  // metre times 0.0254 is 72.009 per inch, shown as 72, while 800 / 2835 / 0.0254 is 11.1097,
  // shown as 11.11.
  QTest::newRow("800x600@2835 inches en_US")
      << en << small << kInches << Texts({"800", "600", "11.11", "8.332", "72", "72"});
  // 2835 px/m is 28.35 px/cm, but its product with the 32-bit 0.01 is the
  // float 28.349998, below the half: one decimal shows 28.3.
  QTest::newRow("800x600@2835 centimeters en_US")
      << en << small << kCentimetres << Texts({"800", "600", "28.219", "21.164", "28.3", "28.3"});
  QTest::newRow("800x600@2835 metres en_US")
      << en << small << kMetres << Texts({"800", "600", "0.282", "0.212", "2,835", "2,835"});
  QTest::newRow("800x600@2835 metres de_DE")
      << de << small << kMetres << Texts({"800", "600", "0,282", "0,212", "2.835", "2.835"});
  QTest::newRow("1024x768@3780 centimeters en_US")
      << en << large << kCentimetres << Texts({"1,024", "768", "27.09", "20.317", "37.8", "37.8"});
  // A size is divided by the factor and a resolution multiplied by it. With 0.3048 m to a foot,
  // 1024 / 3780 is 0.2709 m or 0.889 ft, and 3780 per metre becomes 1152.1 per foot.
  QTest::newRow("1024x768@3780 feet en_US")
      << en << large << kFeet << Texts({"1,024", "768", "0.889", "0.667", "1,152.1", "1,152.1"});
  QTest::newRow("1024x768@3780 centimeters de_DE")
      << de << large << kCentimetres << Texts({"1.024", "768", "27,09", "20,317", "37,8", "37,8"});
  // German swaps the two separators, so "1.152,1" is the same value as "1,152.1" in the row for
  // en_US.
  QTest::newRow("1024x768@3780 feet de_DE")
      << de << large << kFeet << Texts({"1.024", "768", "0,889", "0,667", "1.152,1", "1.152,1"});
}

void FormMainTest::unitSwitch() {
  QFETCH(QLocale, locale);
  QFETCH(DimensionSet, dims);
  QFETCH(int, unit);
  QFETCH(QStringList, texts);
  LocaleScope scope(locale);
  ShownForm shown;
  shown.form.Form().SetDimensionsForTesting(dims);
  auto* units = shown.Control<QComboBox>("ComboUnits");
  const QStringList inchTexts = shown.SixTexts();

  units->setCurrentIndex(unit);
  QCOMPARE(shown.form.Form().State().UnitFactor,
           quorrin::kWindowUnits[static_cast<std::size_t>(unit)].MetresPerUnit());
  QCOMPARE(shown.SixTexts(), texts);
  QVERIFY(shown.Control("CmdApply")->isEnabled());

  // There and back again: the display follows, the records never move.
  units->setCurrentIndex(kInches);
  QCOMPARE(shown.SixTexts(), inchTexts);
  units->setCurrentIndex(unit);
  QCOMPARE(shown.SixTexts(), texts);
  QVERIFY(SameBits(shown.form.Form().State().CurrentDims, dims));
  QVERIFY(SameBits(shown.form.Form().State().LoadedDims, dims));
  QVERIFY(!shown.form.Form().State().DimEdited);
}

void FormMainTest::focusThroughBoxesChangesNothing_data() {
  QTest::addColumn<QString>("after");
  QTest::newRow("a load") << "load";
  QTest::newRow("a unit change") << "unit";
  QTest::newRow("a Restore") << "restore";
}

void FormMainTest::focusThroughBoxesChangesNothing() {
  QFETCH(QString, after);
  ShownForm shown;
  // With the resolution locked, the pixel and size boxes take edits.
  shown.Click("OptLock2");
  // The boxes show rounded values: a refresh counted as typing would commit
  // them and move the record.
  const DimensionSet dims = Loaded(800, 600, 2835);
  shown.form.Form().SetDimensionsForTesting(dims);
  // The load row skips both of these steps: SetDimensionsForTesting has already refreshed the
  // boxes.
  if (after == QLatin1String("unit"))
    shown.Control<QComboBox>("ComboUnits")->setCurrentIndex(kCentimetres);
  if (after == QLatin1String("restore")) shown.Click("CmdRestore");

  // From the first box whose text is rounded, so that the first commit a
  // refresh could cause already moves the record.
  QTest::mouseClick(shown.Box(quorrin::PhysicalWidth), Qt::LeftButton);
  // Four presses go through TextDim5, TextDim2 and TextDim6 to ChxSquare, so each of the four
  // boxes loses the focus once. The two resolution boxes are locked here but still take it.
  for (int i = 0; i < 4; ++i) shown.PressTab();
  QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("ChxSquare"));
  QVERIFY(SameBits(shown.form.Form().State().CurrentDims, dims));
  QVERIFY(!shown.form.Form().State().DimEdited);
}

void FormMainTest::applyFollowsTheEdits() {
  ShownForm shown;
  QWidget* apply = shown.Control("CmdApply");
  shown.form.Form().SetDimensionsForTesting(Loaded(800, 600, 2835));
  // Opens the pixel boxes, which are read-only under the lock chosen at start.
  shown.Click("OptLock1");
  QVERIFY(apply->isEnabled());

  // A pixel count other than the file's turns Apply off. A changed physical size does not, as the
  // first row of enterCommitsTheTypedNumberFirst shows.
  shown.TypeAndLeave(quorrin::WidthPixels, QStringLiteral("801"));
  QVERIFY(!apply->isEnabled());
  // A unit change refreshes, and the record still differs from the file's.
  shown.Control<QComboBox>("ComboUnits")->setCurrentIndex(kFeet);
  QVERIFY(!apply->isEnabled());
  shown.Click("CmdRestore");
  QVERIFY(apply->isEnabled());
  // Typing the loaded number again leaves Apply on: what counts is whether the values differ, not
  // whether something was typed.
  shown.TypeAndLeave(quorrin::WidthPixels, QStringLiteral("800"));
  QVERIFY(apply->isEnabled());
}

void FormMainTest::realResize_data() {
  QTest::addColumn<QSize>("asked");
  QTest::addColumn<bool>("withoutMinimumHint");  // as under a window manager that ignores it
  QTest::newRow("too small both ways") << QSize(100, 100) << false;
  QTest::newRow("too narrow, tall enough") << QSize(300, 500) << false;
  QTest::newRow("wide enough, too low") << QSize(900, 120) << false;
  QTest::newRow("too small, hint removed") << QSize(100, 100) << true;
  QTest::newRow("larger than at start") << QSize(900, 500) << false;
}

void FormMainTest::realResize() {
  QFETCH(QSize, asked);
  QFETCH(bool, withoutMinimumHint);
  ShownForm shown;
  // The smallest width is given for the outer window and the smallest height for the client area,
  // so the frame's width is subtracted from the first and nothing from the second.
  const QSize border = shown.form.frameGeometry().size() - shown.form.size();
  const int smallestWidth =
      quorrin::TwipsToPixelsAtLeast(quorrin::kSnapOuterWidth) - border.width();
  const int smallestHeight = quorrin::TwipsToPixelsAtLeast(quorrin::kSnapClientHeight);

  // With the minimum in place Qt itself refuses 100 by 100. Without it the small size gets
  // through, and the form has to enlarge itself.
  if (withoutMinimumHint) shown.form.setMinimumSize(0, 0);
  shown.form.resize(asked);
  // Lets the resize events be handled before the sizes are read.
  QApplication::processEvents();

  // Each direction is corrected on its own, so 300 by 500 is widened and keeps its height. 900 by
  // 500 passes unchanged, and the preview then measures 524 by 484, which leaves 8 pixels free at
  // the right and the bottom.
  const QSize expected(asked.width() < smallestWidth ? smallestWidth : asked.width(),
                       asked.height() < smallestHeight ? smallestHeight : asked.height());
  QCOMPARE(shown.form.size(), expected);
  // The preview stretches to the client area less the margins.
  QCOMPARE(shown.Control("ImgPreview")->geometry(),
           QRect(368, 8, expected.width() - 376, expected.height() - 16));
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
 public:
  // Sees the events sent to this widget, not those of its children, which get paint events of
  // their own.
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    // False passes the event on, so the widget still paints.
    return false;
  }
};

// A picture of 900 MB takes a while to decode, whatever the decoder does with
// it: meanwhile the window paints what it is asked to, under a busy cursor,
// and then shows the file as loaded. The pixels are a hole in a sparse file,
// so the test writes only the header.
void FormMainTest::paintsWhileALargePictureIsDecoded() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("large.bmp"));
  quorrin::testing::BitmapShape shape;
  shape.width = 20000;
  shape.height = 15000;
  // The headers announce the full size of the pixel data, which has to match the length given to
  // the file below.
  const std::vector<unsigned char> header = quorrin::testing::BitmapHeaders(
      shape, quorrin::testing::RowStride(shape) * quorrin::testing::AbsHeight(shape));
  {
    // The inner block closes the file before the window opens it, so the header has left the write
    // buffer by then.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(reinterpret_cast<const char*>(header.data()), qint64(header.size())),
             qint64(header.size()));
    // Three bytes a pixel make a row of 60,000 bytes. BMP rows are padded to a multiple of four,
    // which this already is, so the plain product of 900,000,000 is the full length. Another width
    // could need padding here.
    QVERIFY(file.resize(qint64(header.size()) + qint64(shape.width) * 3 * shape.height));
  }
  ShownForm shown;
  PaintCounter counter(&shown.form);
  bool busy = false;
  // The timer can fire during the load only if events are handled meanwhile. If loading blocked
  // the window, the count would stay 0 and busy false.
  QTimer ticker;
  connect(&ticker, &QTimer::timeout, this, [&] {
    shown.form.update();
    // Once seen, the busy cursor stays noted, although later ticks may find it gone. The override
    // cursor is null when none is set, so that is tested before its shape.
    busy = busy || (QApplication::overrideCursor() &&
                    QApplication::overrideCursor()->shape() == Qt::WaitCursor);
  });
  ticker.start(2);
  counter.paints = 0;
  shown.Browse(path);  // returns once the file is loaded
  // Read before anything else runs, so that later paints are not counted as part of the load.
  const int paintsDuringLoad = counter.paints;
  ticker.stop();
  QVERIFY2(paintsDuringLoad > 0, "the window did not paint during the load");
  QVERIFY(busy);
  // The wait cursor must be taken off again, as it would otherwise stay over the whole
  // application.
  QVERIFY(!QApplication::overrideCursor());
  QCOMPARE(shown.Text(quorrin::WidthPixels), QStringLiteral("20,000"));
}

// The last three columns are the clicks expected on each button. Keys and modifiers are stored as
// plain int, and the test casts them back.
void FormMainTest::enterAndEscapeRoles_data() {
  QTest::addColumn<QString>("focus");
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<bool>("applyDisabled");
  QTest::addColumn<bool>("viaPathBox");  // the focus passed through the path box first
  QTest::addColumn<int>("applies");
  QTest::addColumn<int>("restores");
  QTest::addColumn<int>("browses");
  const int none = Qt::NoModifier, keypad = Qt::KeypadModifier;

  QTest::newRow("Enter in a dimension box applies")
      << "TextDim1" << int(Qt::Key_Return) << none << false << false << 1 << 0 << 0;
  // The keypad's key has its own code, Key_Enter, and arrives with the keypad modifier, so it
  // needs a row beside Key_Return.
  QTest::newRow("keypad Enter in a dimension box applies")
      << "TextDim2" << int(Qt::Key_Enter) << keypad << false << false << 1 << 0 << 0;
  QTest::newRow("Enter in the unit list applies")
      << "ComboUnits" << int(Qt::Key_Return) << none << false << false << 1 << 0 << 0;
  // Some platform themes make Enter press the focused check box or option.
  QTest::newRow("Enter on the square-pixels box applies")
      << "ChxSquare" << int(Qt::Key_Return) << none << false << false << 1 << 0 << 0;
  QTest::newRow("Enter on a lock option applies")
      << "OptLock2" << int(Qt::Key_Return) << none << false << false << 1 << 0 << 0;
  // Apply is enabled in this row, so it is the focus in the path box that keeps Enter from
  // pressing it.
  QTest::newRow("Enter in the path box does nothing")
      << "TextFilePath" << int(Qt::Key_Return) << none << false << false << 0 << 0 << 0;
  QTest::newRow("Enter applies again once the path box is left")
      << "TextDim5" << int(Qt::Key_Return) << none << false << true << 1 << 0 << 0;
  QTest::newRow("Enter while Apply is disabled does nothing")
      << "TextDim2" << int(Qt::Key_Return) << none << true << false << 0 << 0 << 0;
  // A focused push button takes Enter for itself, ahead of the default button.
  QTest::newRow("Enter on Restore clicks Restore")
      << "CmdRestore" << int(Qt::Key_Return) << none << false << false << 0 << 1 << 0;
  QTest::newRow("Enter on Browse clicks Browse")
      << "CmdFileBrowse" << int(Qt::Key_Return) << none << false << false << 0 << 0 << 1;
  QTest::newRow("Enter on Apply clicks it once")
      << "CmdApply" << int(Qt::Key_Return) << none << false << false << 1 << 0 << 0;
  QTest::newRow("Escape in a dimension box restores")
      << "TextDim1" << int(Qt::Key_Escape) << none << false << false << 0 << 1 << 0;
  QTest::newRow("Escape in the path box restores")
      << "TextFilePath" << int(Qt::Key_Escape) << none << false << false << 0 << 1 << 0;
  QTest::newRow("Escape on Apply restores")
      << "CmdApply" << int(Qt::Key_Escape) << none << false << false << 0 << 1 << 0;
  QTest::newRow("Escape while Apply is disabled restores")
      << "TextDim2" << int(Qt::Key_Escape) << none << true << false << 0 << 1 << 0;
}

void FormMainTest::enterAndEscapeRoles() {
  QFETCH(QString, focus);
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(bool, applyDisabled);
  QFETCH(bool, viaPathBox);
  QFETCH(int, applies);
  QFETCH(int, restores);
  QFETCH(int, browses);
  ShownForm shown;
  shown.form.Form().SetDimensionsForTesting(Loaded(800, 600, 2835));
  // The same steps as in applyFollowsTheEdits: one pixel more than the file has, under the size
  // lock, disables Apply.
  if (applyDisabled) {
    shown.Click("OptLock1");
    shown.TypeAndLeave(quorrin::WidthPixels, QStringLiteral("801"));
    QVERIFY(!shown.Control("CmdApply")->isEnabled());
  }
  // The spies start after the set-up, so they count just what the key does.
  QSignalSpy applied(shown.Control<QPushButton>("CmdApply"), &QPushButton::clicked);
  QSignalSpy restored(shown.Control<QPushButton>("CmdRestore"), &QPushButton::clicked);
  QSignalSpy browsed(shown.Control<QPushButton>("CmdFileBrowse"), &QPushButton::clicked);
  shown.nextChoice.reset();  // Browse is cancelled

  if (viaPathBox) shown.Control("TextFilePath")->setFocus(Qt::MouseFocusReason);
  // The focus is set directly, because a real click would toggle the check box, choose the option
  // or press the button before the key is sent.
  Find(shown.form, focus)->setFocus(Qt::MouseFocusReason);
  QCOMPARE(QApplication::focusWidget()->objectName(), focus);
  // With no file chosen, Apply reports that there is nothing to write to.
  MessageBoxAnswerer answerer;
  // Taken before the key, since the lock differs between rows: it is 1 where Apply was disabled
  // and 0 elsewhere.
  const bool square = shown.Control<QCheckBox>("ChxSquare")->isChecked();
  const quorrin::Lock lock = shown.form.Form().State().LockMode;
  QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key),
                  static_cast<Qt::KeyboardModifiers>(modifiers));

  // The keys press no check box or option on the way.
  QCOMPARE(shown.Control<QCheckBox>("ChxSquare")->isChecked(), square);
  QCOMPARE(shown.form.Form().State().LockMode, lock);
  QCOMPARE(applied.count(), applies);
  QCOMPARE(restored.count(), restores);
  QCOMPARE(browsed.count(), browses);
  // Each click on Browse opens one dialog and, below, each click on Apply gives one message, so a
  // handler that ran twice would show here.
  QCOMPARE(shown.dialogsShown, browses);
  QCOMPARE(answerer.seen().size(), applies);
  if (restores > 0) {
    // Says most in the row with Apply disabled: the width goes from 801 back to 800, and that
    // enables Apply again.
    QVERIFY(SameBits(shown.form.Form().State().CurrentDims, Loaded(800, 600, 2835)));
    QVERIFY(shown.Control("CmdApply")->isEnabled());
  }
}

void FormMainTest::enterCommitsTheTypedNumberFirst_data() {
  QTest::addColumn<int>("lock");
  QTest::addColumn<int>("slot");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("shown");
  QTest::addColumn<int>("applies");
  QTest::newRow("physical width: Apply writes what is shown")
      << 0 << int(quorrin::PhysicalWidth) << "4"
      << "4" << 1;
  // The commit itself makes the record differ from the file's.
  QTest::newRow("pixel width under a size lock: the commit disables Apply")
      << 1 << int(quorrin::WidthPixels) << "801"
      << "801" << 0;
  // Not a number: the box is reset and Apply goes ahead with the record.
  QTest::newRow("letters: the box is reset, Apply goes ahead")
      << 0 << int(quorrin::PhysicalWidth) << "abc"
      << "11.11" << 1;
}

void FormMainTest::enterCommitsTheTypedNumberFirst() {
  QFETCH(int, lock);
  QFETCH(int, slot);
  QFETCH(QString, typed);
  QFETCH(QString, shown);
  QFETCH(int, applies);
  // Called form because the column already uses the name shown; form.form is the window inside it.
  ShownForm form;
  form.form.Form().SetDimensionsForTesting(Loaded(800, 600, 2835));
  form.Click(qPrintable(QStringLiteral("OptLock%1").arg(lock)));
  QSignalSpy applied(form.Control<QPushButton>("CmdApply"), &QPushButton::clicked);
  // Types without leaving the box, so the number is still uncommitted when Enter arrives.
  form.TypeInto(slot, typed);
  MessageBoxAnswerer answerer;
  QTest::keyClick(form.Box(slot), Qt::Key_Return);

  QCOMPARE(form.Text(slot), shown);
  // Enter leaves the focus where it was.
  QCOMPARE(form.form.focusWidget(), form.Box(slot));
  // No typed text may be left waiting, or leaving the box later would commit it a second time.
  QVERIFY(!form.form.Form().State().DimEdited);
  QCOMPARE(applied.count(), applies);
}

// Supplies main with the application object that the widgets need. The class is defined in a
// source file, so its generated meta-object code is included below, after the definition it refers
// to.
QTEST_MAIN(FormMainTest)
#include "form_main_test.moc"
