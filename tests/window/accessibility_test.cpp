// What a screen reader and a high-DPI screen get from the window. The names,
// roles, states and label relations are read through Qt's accessibility
// interfaces, as an assistive technology reads them, not from widget
// properties. CTest runs this program at QT_SCALE_FACTOR 1, 1.5 and 2; the
// layout and caption checks then hold at each of them.
#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QStyleOptionGroupBox>
#include <QTest>

#include "window/layout.h"
#include "window/qt/form_window.h"
#include "window/twips.h"

using quorrin::FormWindow;

namespace {

QString Name(std::string_view name) {
  return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

QWidget* Find(const QWidget& form, const QString& name) {
  return form.findChild<QWidget*>(name);
}

// The scale factor this run was started with; 1 when none was given.
double ExpectedScale() {
  bool ok = false;
  const double scale = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
  return ok ? scale : 1.0;
}

}  // namespace

class AccessibilityTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase();
  void cleanupTestCase();
  void controls_data();
  void controls();
  void startUpStates();
  void scaleTookEffect();
  void layoutScalesAsOne();
  void captionsFit();
  void frameTitlesAreClear();
  void lockOptionsAreAGroup();

 private:
  FormWindow* form_ = nullptr;
};

void AccessibilityTest::initTestCase() {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  form_ = new FormWindow;
  form_->Form_Load();
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_));
}

void AccessibilityTest::cleanupTestCase() {
  // Closed first, as a person closes it; the focus leaves the boxes while the
  // window is still whole.
  form_->close();
  delete form_;
}

void AccessibilityTest::controls_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("role");
  QTest::addColumn<QString>("accessibleName");
  QTest::addColumn<QString>("label");  // the label a reader announces with it, if any
  const auto row = [](const char* name, QAccessible::Role role, const char* accessible,
                      const char* label = "") {
    QTest::newRow(name) << QString::fromLatin1(name) << static_cast<int>(role)
                        << QString::fromLatin1(accessible) << QString::fromLatin1(label);
  };
  row("TextFilePath", QAccessible::EditableText, "Full Path and Filename", "LblFilePath");
  row("CmdFileBrowse", QAccessible::Button, "Browse...");
  row("TextDim0", QAccessible::EditableText, "Width in Pixels", "LblDim0");
  row("TextDim4", QAccessible::EditableText, "Height in Pixels", "LblDim4");
  row("TextDim1", QAccessible::EditableText, "Physical Width", "LblDim1");
  row("TextDim5", QAccessible::EditableText, "Physical Height", "LblDim5");
  row("TextDim2", QAccessible::EditableText, "Horizontal Resolution", "LblDim2");
  row("TextDim6", QAccessible::EditableText, "Vertical Resolution", "LblDim6");
  row("ChxSquare", QAccessible::CheckBox, "Maintain Square Pixels");
  row("ComboUnits", QAccessible::ComboBox, "Units", "LblUnits");
  row("OptLock0", QAccessible::RadioButton, "Lock Pixel Dimensions");
  row("OptLock1", QAccessible::RadioButton, "Lock Physical Size");
  row("OptLock2", QAccessible::RadioButton, "Lock Resolution");
  row("CmdRestore", QAccessible::Button, "Restore");
  row("CmdApply", QAccessible::Button, "Apply");
  row("Check1", QAccessible::CheckBox, "Lock Image Aspect Ratio");
}

void AccessibilityTest::controls() {
  QFETCH(QString, name);
  QFETCH(int, role);
  QFETCH(QString, accessibleName);
  QFETCH(QString, label);
  QWidget* control = Find(*form_, name);
  QVERIFY(control);
  QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(control);
  QVERIFY(a11y && a11y->isValid());
  QCOMPARE(static_cast<int>(a11y->role()), role);
#ifdef Q_OS_UNIX
  // Qt gives a list box on Unix its current item as the name; a reader there
  // announces the list by its label relation, checked below.
  if (role != QAccessible::ComboBox)
#endif
    QCOMPARE(a11y->text(QAccessible::Name), accessibleName);
  // The label's text is the name, so a reader says what the label shows.
  if (!label.isEmpty()) {
    const auto* shown = form_->findChild<QLabel*>(label);
    QVERIFY(shown);
    // Read without the '&' that marks its access key.
    QCOMPARE(QString(shown->text()).remove(u'&'), accessibleName);
    bool related = false;
    for (const auto& [other, relation] : a11y->relations(QAccessible::Label))
      related = related || other->object() == shown;
    QVERIFY2(related, "the box is not related to its label");
  }
  QVERIFY(!a11y->state().invisible);
}

// What a reader tells about the state at start-up: Lock Pixel Dimensions is
// chosen, so the pixel boxes are read-only; square pixels are kept; the
// aspect ratio check box is unavailable.
void AccessibilityTest::startUpStates() {
  const auto state = [this](const char* name) {
    return QAccessible::queryAccessibleInterface(Find(*form_, QString::fromLatin1(name)))->state();
  };
  QVERIFY(state("OptLock0").checked);
  QVERIFY(!state("OptLock1").checked);
  QVERIFY(!state("OptLock2").checked);
  QVERIFY(state("TextDim0").readOnly);
  QVERIFY(state("TextDim4").readOnly);
  for (const char* editable : {"TextDim1", "TextDim5", "TextDim2", "TextDim6"})
    QVERIFY2(!state(editable).readOnly, editable);
  QVERIFY(state("ChxSquare").checked);
  QVERIFY(state("Check1").disabled);
}

// Without this the other cases would pass at scale 1 whatever CTest asked.
void AccessibilityTest::scaleTookEffect() {
  QCOMPARE(form_->devicePixelRatioF(), ExpectedScale());
}

// Qt scales device-independent pixels, so the twips layout must come out the
// same in them at every scale factor; the preview stays stretched to its box.
void AccessibilityTest::layoutScalesAsOne() {
  for (const quorrin::Placement& place : quorrin::kLayout) {
    QWidget* control = Find(*form_, Name(place.name));
    QVERIFY2(control, place.name.data());
    const QWidget* frame =
        place.container ? Find(*form_, Name(quorrin::PlacementOf(*place.container).name)) : form_;
    QCOMPARE(QRect(control->mapTo(frame, QPoint(0, 0)), control->size()),
             quorrin::ToPixels(place.rect));
  }
  const auto* preview = form_->findChild<QLabel*>(QStringLiteral("ImgPreview"));
  QVERIFY(preview->hasScaledContents());
  QCOMPARE(preview->contentsRect().size(), preview->size());
}

// Text metrics at a fractional scale are not those at 1: a caption that just
// fits at one factor can be cut at another.
void AccessibilityTest::captionsFit() {
  QCOMPARE(form_->ClippedCaptions(), QStringList());
}

// A frame's title is drawn in full, with no control of the frame over it.
void AccessibilityTest::frameTitlesAreClear() {
  for (const QGroupBox* frame : form_->findChildren<QGroupBox*>()) {
    if (frame->title().isEmpty()) continue;  // the options' group shows nothing
    QStyleOptionGroupBox option;
    option.initFrom(frame);
    option.text = frame->title();
    option.textAlignment = frame->alignment();
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    option.lineWidth = 1;
    const QRect title = frame->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                       QStyle::SC_GroupBoxLabel, frame);
    const QString which = frame->objectName();
    QVERIFY2(frame->rect().contains(title), qPrintable(which));
    QVERIFY2(title.width() >= frame->fontMetrics().horizontalAdvance(frame->title()),
             qPrintable(which));
    QVERIFY2(title.height() >= frame->fontMetrics().height(), qPrintable(which));
    for (const QWidget* child : frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      QVERIFY2(!child->geometry().intersects(title),
               qPrintable(which + QStringLiteral(" title under ") + child->objectName()));
  }
}

// A reader announces the three options as one group, named, inside the
// Dimensions frame; nothing else is in it, and nothing of it is drawn.
void AccessibilityTest::lockOptionsAreAGroup() {
  QAccessibleInterface* frame =
      QAccessible::queryAccessibleInterface(Find(*form_, QStringLiteral("FrameSize")));
  QAccessibleInterface* group = nullptr;
  for (const char* name : {"OptLock0", "OptLock1", "OptLock2"}) {
    QAccessibleInterface* option =
        QAccessible::queryAccessibleInterface(Find(*form_, QString::fromLatin1(name)));
    QVERIFY(option && option->parent());
    QCOMPARE(static_cast<int>(option->parent()->role()), static_cast<int>(QAccessible::Grouping));
    QCOMPARE(option->parent()->text(QAccessible::Name), QStringLiteral("Lock"));
    if (!group) group = option->parent();
    QCOMPARE(option->parent()->object(), group->object());
  }
  QCOMPARE(group->parent()->object(), frame->object());
  QCOMPARE(group->childCount(), 3);
  auto* box = qobject_cast<QGroupBox*>(group->object());
  QVERIFY(box);
  QVERIFY(box->title().isEmpty());
  // Drawn as the frame's background: the picture of the group without its
  // options is the frame's picture of that place.
  QImage withGroup = box->grab().toImage();
  QImage plain(withGroup.size(), withGroup.format());
  plain.setDevicePixelRatio(withGroup.devicePixelRatio());
  plain.fill(withGroup.pixel(0, 0));
  for (QWidget* option : box->findChildren<QWidget*>()) option->hide();
  withGroup = box->grab().toImage();
  for (QWidget* option : box->findChildren<QWidget*>()) option->show();
  QCOMPARE(withGroup, plain);
}

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
