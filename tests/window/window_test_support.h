// What the window tests share: bitmap files on disk, the bytes of a file,
// message boxes answered from the test, and a shown FormMain driven through
// real key and mouse events.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "common/little_endian.h"
#include "support/bitmap_writer.h"
#include "window/qt/file_dialog.h"
#include "window/qt/form_window.h"

namespace quorrin::testing {

// The colour of each pixel of the bitmaps the tests write, so a preview can
// be checked against what is in the file.
inline QRgb PixelColour(int x, int y) {
  return qRgb((x * 37) & 255, (y * 59) & 255, ((x + y) * 11) & 255);
}

// Writes a valid uncompressed 24-bit bitmap with these sizes and resolutions.
inline void WriteBitmap(const QString& path, int width, int height, std::int32_t xPelsPerMeter,
                        std::int32_t yPelsPerMeter) {
  BitmapShape shape;
  shape.width = width;
  shape.height = height;
  shape.xPelsPerMeter = xPelsPerMeter;
  shape.yPelsPerMeter = yPelsPerMeter;
  const std::vector<unsigned char> bytes =
      EncodeBitmap(shape, [](std::uint32_t x, std::uint32_t y) {
        return static_cast<std::uint32_t>(PixelColour(static_cast<int>(x), static_cast<int>(y))) &
               0xFFFFFFu;
      });
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) !=
          static_cast<qint64>(bytes.size()))
    qFatal("cannot write the bitmap %s", qPrintable(path));
}

inline QByteArray ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

inline void WriteAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
    qFatal("cannot write %s", qPrintable(path));
}

// The little-endian 32-bit field at `offset`.
inline std::int32_t FieldAt(const QByteArray& bytes, int offset) {
  (void)bytes.at(offset + 3);
  return static_cast<std::int32_t>(quorrin::LoadLittleEndian32(
      reinterpret_cast<const unsigned char*>(bytes.constData()) + offset));
}

// Offsets at which two byte strings of one length differ.
inline QList<int> DifferingOffsets(const QByteArray& a, const QByteArray& b) {
  QList<int> offsets;
  for (int i = 0; i < qMin(a.size(), b.size()); ++i)
    if (a.at(i) != b.at(i)) offsets << i;
  return offsets;
}

// A message box as the user saw it.
struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Answers every message box that opens while it exists, the way a user
// would: it waits for the box to be the active modal window, notes what the
// box shows and clicks a button. Without a rule of its own it answers No
// where there is a No and the default button (or OK) elsewhere, so no box is
// ever left waiting. Where several exist, the one made last answers.
class MessageBoxAnswerer : public QObject {
 public:
  // Answers the box with a button; kPressEnter answers with the Enter key
  // instead, which is what the default button is for.
  using Rule = std::function<int(const SeenBox& box, int index)>;
  static constexpr int kPressEnter = -1;

  explicit MessageBoxAnswerer(Rule rule = {}) : rule_(std::move(rule)) {
    Answerers().push_back(this);
    connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start(1);
  }
  ~MessageBoxAnswerer() override { std::erase(Answerers(), this); }
  MessageBoxAnswerer(const MessageBoxAnswerer&) = delete;
  MessageBoxAnswerer& operator=(const MessageBoxAnswerer&) = delete;

  const QList<SeenBox>& seen() const {
    read_ = true;
    return seen_;
  }
  QStringList texts() const {
    read_ = true;
    QStringList all;
    for (const SeenBox& box : seen_) all << box.text;
    return all;
  }
  bool Unread() const { return !seen_.isEmpty() && !read_; }

 private:
  static std::vector<MessageBoxAnswerer*>& Answerers() {
    static std::vector<MessageBoxAnswerer*> answerers;
    return answerers;
  }

  void Poll() {
    if (Answerers().back() != this) return;
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || box == answered_ || !box->isVisible()) return;
    answered_ = box;
    SeenBox seen{
        box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
        box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton};
    seen_ << seen;
    const int wanted = rule_ ? rule_(seen, static_cast<int>(seen_.size()) - 1) : 0;
    if (wanted == kPressEnter) {
      QTest::keyClick(box, Qt::Key_Return);
      return;
    }
    auto answer = static_cast<QMessageBox::StandardButton>(wanted);
    if (!(seen.buttons & answer)) {
      answer = seen.buttons & QMessageBox::No                ? QMessageBox::No
               : seen.defaultButton != QMessageBox::NoButton ? seen.defaultButton
                                                             : QMessageBox::Ok;
    }
    if (QAbstractButton* button = box->button(answer)) {
      button->click();
    } else {
      box->reject();
    }
  }

  Rule rule_;
  mutable bool read_ = false;
  QTimer timer_;
  QPointer<QMessageBox> answered_;
  QList<SeenBox> seen_;
};

// The offscreen platform has no window manager to raise windows, grab the
// keyboard for a popup or take a minimum size, and says so each time; the
// window's own rules still hold, and they are what the tests check. Call
// once, from initTestCase().
inline void DropOffscreenPlatformNotes() {
  static QtMessageHandler previous = nullptr;
  previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context,
                                       const QString& message) {
    if (type == QtWarningMsg && message.startsWith(QLatin1String("This plugin does not support")))
      return;
    if (previous) previous(type, context, message);
  });
}

// Sets the default locale for the life of the guard.
class LocaleScope {
 public:
  explicit LocaleScope(const QLocale& locale) { QLocale::setDefault(locale); }
  ~LocaleScope() { QLocale::setDefault(previous_); }
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;

 private:
  QLocale previous_;
};

// A started, shown and active FormMain whose file dialog answers with
// whatever the test chose last. A message box that no answerer of the test's
// own is there for is answered all the same, and fails the test.
class ShownForm {
 public:
  ShownForm() {
    form.SetFilePicker([this](QWidget*) -> std::optional<QString> {
      ++dialogsShown;
      return nextChoice;
    });
    form.Form_Load();
    form.show();
    EnsureActive();
  }
  ~ShownForm() {
    if (unexpectedBoxes.Unread())
      QTest::qFail(qPrintable(QStringLiteral("unexpected message box: ") +
                              unexpectedBoxes.texts().join(u'|')),
                   __FILE__, __LINE__);
  }
  ShownForm(const ShownForm&) = delete;
  ShownForm& operator=(const ShownForm&) = delete;

  // Gives the window back the activation a message box took, as a window
  // manager does when the box closes; focus events reach the boxes only in
  // the active window.
  void EnsureActive() {
    if (form.isActiveWindow()) return;
    form.activateWindow();
    if (!QTest::qWaitForWindowActive(&form)) qWarning("the window did not become active");
  }

  template <typename T = QWidget>
  T* Control(const char* name) const {
    T* control = form.findChild<T*>(QLatin1String(name));
    if (!control) qFatal("no control named %s", name);
    return control;
  }
  QLineEdit* Box(int slot) const {
    return Control<QLineEdit>(QStringLiteral("TextDim%1").arg(slot).toLatin1().constData());
  }
  QString Text(int slot) const { return Box(slot)->text(); }
  QStringList SixTexts() const {
    QStringList texts;
    for (int slot : {0, 4, 1, 5, 2, 6}) texts << Text(slot);
    return texts;
  }

  // Clicks Browse with the mouse; the dialog answers `choice` (nothing is cancel).
  void Browse(std::optional<QString> choice) {
    EnsureActive();
    nextChoice = std::move(choice);
    QTest::mouseClick(Control("CmdFileBrowse"), Qt::LeftButton);
  }

  // Clicks into the box, replaces its text by typing, and leaves the text
  // there with the focus still in the box.
  void TypeInto(int slot, const QString& text) {
    EnsureActive();
    QLineEdit* box = Box(slot);
    QTest::mouseClick(box, Qt::LeftButton);
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
  }
  // Moves the focus on with the Tab key, as a user leaves a box.
  void PressTab() {
    EnsureActive();
    QTest::keyClick(form.focusWidget(), Qt::Key_Tab);
  }
  // Types into a box and leaves it with Tab.
  void TypeAndLeave(int slot, const QString& text) {
    TypeInto(slot, text);
    PressTab();
  }
  // Opens the unit list with the mouse and picks the entry with the keyboard.
  void SelectUnit(int index) {
    EnsureActive();
    QTest::mouseClick(Control("ComboUnits"), Qt::LeftButton);
    QWidget* popup = QApplication::activePopupWidget();
    if (!popup) qFatal("the unit list did not open");
    QWidget* list = popup->focusWidget() ? popup->focusWidget() : popup;
    QTest::keyClick(list, Qt::Key_Home);
    for (int i = 0; i < index; ++i) QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    if (Control<QComboBox>("ComboUnits")->currentIndex() != index)
      QTest::qFail("the unit was not selected", __FILE__, __LINE__);
  }
  void Click(const char* name) {
    EnsureActive();
    QTest::mouseClick(Control(name), Qt::LeftButton);
  }

  MessageBoxAnswerer unexpectedBoxes;
  FormWindow form;
  std::optional<QString> nextChoice;
  int dialogsShown = 0;
};

}  // namespace quorrin::testing
