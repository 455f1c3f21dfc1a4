#include "window/qt/form_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "window/access_keys.h"
#include "window/contrast.h"
#include "window/lock_group.h"
#include "window/preview_job.h"
#include "window/qt/app_icon.h"
#include "window/qt/file_dialog.h"
#include "window/qt/preview_loader.h"
#include "window/scaling.h"

namespace quorrin {

// ---- Helper widgets ---------------------------------------------------------

void FocusLineEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  Q_EMIT focusGained(event->reason());
}

void FocusLineEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  Q_EMIT focusLost(event->reason());
}

namespace {

Rgb ToRgb(const QColor& c) {
  return {c.red(), c.green(), c.blue()};
}

// A group for screen readers only: no frame, no title, nothing drawn.
class UnframedGroup : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;

 protected:
  void paintEvent(QPaintEvent*) override {}
};

QRect ToQRect(const PixelRect& r) {
  return QRect(r.left, r.top, r.width, r.height);
}

QSize ToQSize(const PixelSize& s) {
  return QSize(s.width, s.height);
}

PixelSize ToPixelSize(const QSize& s) {
  return {s.width(), s.height()};
}

// The lock options' group, in its frame's pixels.
QRect LockGroupQRect(int dpi) {
  return ToQRect(
      LockGroupPixels([dpi](ControlId id) { return PixelsOf(PlacementOf(id).rect, dpi); }));
}

constexpr int kWrapFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap;

// The flags for a caption with an access key, underlined as the style wants.
int CaptionFlags(const QWidget& widget) {
  QStyleOption option;
  option.initFrom(&widget);
  return kWrapFlags | (widget.style()->styleHint(QStyle::SH_UnderlineShortcut, &option, &widget)
                           ? Qt::TextShowMnemonic
                           : Qt::TextHideMnemonic);
}

// A caption as it reads, without the '&' that marks its access key.
QString Shown(const QString& caption) {
  QString shown;
  for (qsizetype i = 0; i < caption.size(); ++i) {
    if (caption[i] == u'&' && i + 1 < caption.size()) ++i;
    shown += caption[i];
  }
  return shown;
}

QRect IndicatorRect(const QRadioButton& button, const QStyleOptionButton& option) {
  QRect r = button.style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, &button);
  r.moveTop((button.height() - r.height()) / 2);
  return r;
}

QRect CaptionRect(const QRadioButton& button, const QStyleOptionButton& option) {
  const QRect indicator = IndicatorRect(button, option);
  const int spacing =
      button.style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, &option, &button);
  QRect r = button.rect();
  r.setLeft(indicator.right() + 1 + spacing);
  return r;
}

}  // namespace

QSize WrappingRadioButton::sizeHint() const {
  QStyleOptionButton option;
  initStyleOption(&option);
  const QRect caption = CaptionRect(*this, option);
  const QRect needed = fontMetrics().boundingRect(caption, CaptionFlags(*this), text());
  return QSize(width(), qMax(QRadioButton::sizeHint().height(), needed.height()));
}

void WrappingRadioButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);

  QStyleOptionButton indicator = option;
  indicator.rect = IndicatorRect(*this, option);
  painter.drawPrimitive(QStyle::PE_IndicatorRadioButton, indicator);
  // Styles draw the circle's face in the palette's base colour with a faint
  // outline: on a dark panel (Adwaita dark: #242424 on #313131) the unchosen
  // circle all but vanishes. A ring that stands out is drawn over it.
  const Rgb face = ToRgb(option.palette.color(QPalette::Base));
  const Rgb panel = ToRgb(option.palette.color(QPalette::Window));
  if (ContrastRatio(face, panel) < kControlEdgeContrast) {
    const Rgb edge = ReadableEdge(face, ToRgb(option.palette.color(QPalette::WindowText)), panel);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(edge.r, edge.g, edge.b), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(indicator.rect).adjusted(0.75, 0.75, -0.75, -0.75));
    painter.restore();
  }

  const QRect caption = CaptionRect(*this, option);
  painter.drawItemText(caption, CaptionFlags(*this), option.palette, isEnabled(), text(),
                       QPalette::WindowText);
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect =
        painter.boundingRect(caption, CaptionFlags(*this), text()).adjusted(-1, 0, 1, 0) & rect();
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
  }
}

bool WrappingRadioButton::hitButton(const QPoint& pos) const {
  return rect().contains(pos);
}

bool WrappingRadioButton::CaptionFits() const {
  QStyleOptionButton option;
  initStyleOption(&option);
  const QRect caption = CaptionRect(*this, option);
  const QFontMetrics metrics = fontMetrics();
  for (const QString& word : Shown(text()).split(QLatin1Char(' '), Qt::SkipEmptyParts))
    if (metrics.horizontalAdvance(word) > caption.width()) return false;
  return metrics.boundingRect(caption, CaptionFlags(*this), text()).height() <= caption.height();
}

// ---- Window ---------------------------------------------------------------

namespace {

QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QRect ToPixels(const TwipsRect& r, int dpi) {
  return ToQRect(PixelsOf(r, dpi));
}

FormWindow::FormWindow(QWidget* parent) : QWidget(parent), pickFile_(PickBitmapFile) {
  setObjectName(QStringLiteral("FormMain"));
  setWindowTitle(Text(kWindowCaption));
  setWindowIcon(AppIcon());

  for (const Placement& place : kLayout) {
    QWidget* container = place.container ? Control(*place.container) : this;
    QWidget* control = CreateControl(place, container);
    control->setObjectName(Text(place.name));
    if (place.initial & kDisabled) control->setEnabled(false);
    controls_[place.id] = control;
  }
  // The options sit in a group of their own, which a screen reader names
  // as it reads each option.
  FraLock = new UnframedGroup(Control(ControlId::FrameSize));
  FraLock->setObjectName(Text(kLockGroupName));
  FraLock->setAccessibleName(Text(kLockGroupCaption));
  for (ControlId id : kLockOptions) Control(id)->setParent(FraLock);
  for (const Placement& place : kLayout)
    if (place.kind == ControlKind::Label)
      static_cast<QLabel*>(Control(place.id))->setBuddy(Control(AccessKeyTarget(place.id)));
  ConnectEvents();
  SetTabOrder();
  FitLayoutToFont();
  // A drop anywhere on the window is the window's: the boxes would take a
  // dropped file's name or any text as typing.
  setAcceptDrops(true);
  for (QLineEdit* box : findChildren<QLineEdit*>()) box->setAcceptDrops(false);
  // Enter and Escape are the window's, whatever control has the focus. Left
  // to travel up from the focused control they may never arrive: with the
  // GTK and GNOME platform themes a group box takes Return, and a check box
  // or option treats it as a press.
  qApp->installEventFilter(this);
}

FormWindow::~FormWindow() {
  // The boxes lose their focus while the widget tree is torn down, after this
  // object is no longer a FormWindow: their handlers must not run then.
  for (QObject* box : findChildren<FocusLineEdit*>()) box->disconnect(this);
}

QWidget* FormWindow::Control(ControlId id) const {
  return controls_[id];
}

QWidget* FormWindow::CreateControl(const Placement& place, QWidget* container) {
  const QString caption = Text(place.caption);
  const QString marked = QString::fromStdString(CaptionWithAccessKey(place.id));
  switch (place.kind) {
    case ControlKind::Frame: return new QGroupBox(caption, container);
    case ControlKind::Label: return new QLabel(marked, container);
    case ControlKind::TextBox: {
      auto* box = new FocusLineEdit(container);
      box->setAccessibleName(caption);
      if (place.id == ControlId::TextFilePath) TextFilePath = box;
      if (const int slot = DimSlotOf(place.id); slot >= 0)
        TextDim[static_cast<std::size_t>(slot)] = box;
      return box;
    }
    case ControlKind::Button: {
      auto* button = new QPushButton(marked, container);
      if (place.id == ControlId::CmdFileBrowse) CmdFileBrowse = button;
      if (place.id == ControlId::CmdRestore) CmdRestore = button;
      if (place.id == ControlId::CmdApply) CmdApply = button;
      button->setDefault(place.initial & kDefaultButton);
      return button;
    }
    case ControlKind::CheckBox: {
      auto* box = new QCheckBox(marked, container);
      box->setCheckState(place.initial & kChecked ? Qt::Checked : Qt::Unchecked);
      (place.id == ControlId::ChxSquare ? ChxSquare : Check1) = box;
      return box;
    }
    case ControlKind::DropDownList: {
      ComboUnits = new QComboBox(container);
      ComboUnits->setAccessibleName(caption);
      for (const Unit& unit : kWindowUnits) ComboUnits->addItem(Text(unit.listName));
      ComboUnits->setCurrentIndex(-1);  // nothing selected until start-up
      return ComboUnits;
    }
    case ControlKind::OptionButton: {
      auto* option = new WrappingRadioButton(marked, container);
      option->setChecked(place.initial & kSelected);
      OptLock[static_cast<std::size_t>(LockIndexOf(place.id))] = option;
      return option;
    }
    case ControlKind::Image:
      ImgPreview = new QLabel(container);
      ImgPreview->setScaledContents(true);
      ImgPreview->setAccessibleName(caption);
      return ImgPreview;
  }
  return nullptr;
}

void FormWindow::ConnectEvents() {
  connect(TextFilePath, &FocusLineEdit::focusGained, this,
          [this] { form_.TextFilePath_GotFocus(); });
  connect(TextFilePath, &FocusLineEdit::focusLost, this,
          [this] { form_.TextFilePath_LostFocus(); });
  connect(CmdFileBrowse, &QPushButton::clicked, this, [this] { form_.CmdFileBrowse_Click(); });
  for (int slot : kDisplayOrder) {
    FocusLineEdit* box = TextDim[static_cast<std::size_t>(slot)];
    // textChanged, unlike textEdited, also fires for text set by the program,
    // which the Refreshing flag then tells apart from typing.
    connect(box, &QLineEdit::textChanged, this, [this, slot] { form_.TextDim_Change(slot); });
    connect(box, &FocusLineEdit::focusLost, this, [this, slot](Qt::FocusReason reason) {
      // Switching to another program or opening a popup (the box's own menu)
      // does not leave the box: the commit waits until focus really moves on.
      if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) return;
      form_.TextDim_LostFocus(slot);
    });
  }
  connect(ComboUnits, &QComboBox::currentIndexChanged, this, [this] { form_.ComboUnits_Click(); });
  auto* group = new QButtonGroup(this);
  for (int i = 0; i < 3; ++i) group->addButton(OptLock[static_cast<std::size_t>(i)], i);
  connect(group, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    if (checked) form_.OptLock_Click(id);
  });
  connect(CmdRestore, &QPushButton::clicked, this, [this] { form_.CmdRestore_Click(); });
  connect(CmdApply, &QPushButton::clicked, this, [this] { form_.CmdApply_Click(); });
}

void FormWindow::SetTabOrder() {
  QWidget* previous = nullptr;
  for (ControlId id : kTabOrder) {
    QWidget* next = Control(id);
    if (previous) setTabOrder(previous, next);
    previous = next;
  }
}

QStringList FormWindow::ClippedCaptions() const {
  QStringList clipped;
  const auto check = [&](const QWidget* control, bool fits) {
    if (!fits) clipped << control->objectName();
  };
  const QFontMetrics metrics = fontMetrics();
  const auto line = [&](const QString& caption) {
    return PixelSize{metrics.horizontalAdvance(Shown(caption)), metrics.height()};
  };
  for (const QLabel* label : findChildren<QLabel*>()) {
    if (label == ImgPreview) continue;
    check(label, CaptionFits(ControlKind::Label, ToPixelSize(label->size()), line(label->text())));
  }
  for (const QCheckBox* box : {ChxSquare, Check1}) {
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect contents = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    check(box,
          CaptionFits(ControlKind::CheckBox, {contents.width(), box->height()}, line(box->text())));
  }
  for (const QPushButton* button : {CmdFileBrowse, CmdRestore, CmdApply})
    check(button, button->sizeHint().width() <= button->width() + 16 &&
                      metrics.horizontalAdvance(Shown(button->text())) + 8 <= button->width());
  for (const WrappingRadioButton* option : OptLock) check(option, option->CaptionFits());
  for (const QLineEdit* box : findChildren<QLineEdit*>())
    check(box, CaptionFits(ControlKind::TextBox, ToPixelSize(box->size()), line({})));
  check(ComboUnits,
        CaptionFits(ControlKind::DropDownList, ToPixelSize(ComboUnits->size()), line({})));
  return clipped;
}

void FormWindow::LayOut(int dpi) {
  dpi_ = dpi;
  const QRect group = LockGroupQRect(dpi);
  FraLock->setGeometry(group);
  for (const Placement& place : kLayout) {
    QRect rect = ToPixels(place.rect, dpi);
    if (InLockGroup(place.id)) rect.translate(-group.topLeft());
    Control(place.id)->setGeometry(rect);
  }
  resize(ToPixels(kClientAreaAtStart, dpi).size());
  ShowPlaceholder();
}

void FormWindow::FitLayoutToFont() {
  // The form is laid out in twips; how many pixels a twip takes is the face's
  // choice. It is the least, from 96 dots per inch up in eighths, at which
  // every caption fits the user's font, so a larger desktop font gives a
  // larger window, its controls and its size limits alike.
  const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect();
  fitting_ = true;
  setFont(QFont());  // the desktop's font again, should an earlier fit have shrunk it
  FittingDpi(
      [this](int dpi) {
        LayOut(dpi);
        return ClippedCaptions().isEmpty();
      },
      ToPixelSize(screen.size()));
  // Only a font whose proportions fit no layout the screen can hold is made
  // smaller, half a point at a time, until every caption can be read.
  QFont fitted = font();
  constexpr double kSmallestPointSize = 6.5;
  while (!ClippedCaptions().isEmpty() && fitted.pointSizeF() - 0.5 >= kSmallestPointSize) {
    fitted.setPointSizeF(fitted.pointSizeF() - 0.5);
    setFont(fitted);
  }
  fitting_ = false;
}

void FormWindow::ShowPlaceholder() {
  // Until a file is loaded the preview shows the icon, drawn at the box's own
  // size in device pixels so that it is sharp at every size and scale.
  if (showsPicture_ || !ImgPreview) return;
  const qreal ratio = ImgPreview->devicePixelRatioF();
  const QSize box = ImgPreview->size();
  QImage image(qRound(box.width() * ratio), qRound(box.height() * ratio),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    const qreal side = std::min(image.width(), image.height());
    PaintAppIcon(painter,
                 QRectF((image.width() - side) / 2, (image.height() - side) / 2, side, side));
  }
  image.setDevicePixelRatio(ratio);
  ImgPreview->setPixmap(QPixmap::fromImage(image));
}

// ---- What the form asks of its controls ---------------------------------------------

void FormWindow::SetDimText(int slot, const std::string& text) {
  TextDim[static_cast<std::size_t>(slot)]->setText(QString::fromStdString(text));
}

std::string FormWindow::DimText(int slot) const {
  return TextDim[static_cast<std::size_t>(slot)]->text().toStdString();
}

void FormWindow::SetDimLocked(int slot, bool locked) {
  locked_[static_cast<std::size_t>(slot)] = locked;
  TextDim[static_cast<std::size_t>(slot)]->setReadOnly(locked);
  PaintLockLook(slot);
}

void FormWindow::PaintLockLook(int slot) {
  const bool locked = locked_[static_cast<std::size_t>(slot)];
  FocusLineEdit* box = TextDim[static_cast<std::size_t>(slot)];
  const QPalette& system = palette();
  QPalette look = box->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    // Greyed text on the button face, as dark (or light) as it must be to be read.
    const Rgb grey = ReadableGrey(ToRgb(system.color(QPalette::Disabled, QPalette::Text)),
                                  ToRgb(system.color(group, QPalette::Text)),
                                  ToRgb(system.color(group, QPalette::Button)));
    look.setColor(group, QPalette::Text,
                  locked ? QColor(grey.r, grey.g, grey.b) : system.color(group, QPalette::Text));
    look.setColor(
        group, QPalette::Base,
        locked ? system.color(group, QPalette::Button) : system.color(group, QPalette::Base));
  }
  box->setPalette(look);
}

void FormWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A new system theme brings new colours for the locked look.
  if (event->type() == QEvent::PaletteChange && TextDim[0])
    for (int slot : kDisplayOrder) PaintLockLook(slot);
  // A new desktop font while the program runs: the layout fits it anew, and
  // the window starts again from its working size in the new factor.
  if (event->type() == QEvent::FontChange && TextDim[0] && !fitting_) FitLayoutToFont();
}

void FormWindow::SetPathText(const std::string& text) {
  TextFilePath->setText(QString::fromStdString(text));
}

void FormWindow::SetApplyEnabled(bool enabled) {
  CmdApply->setEnabled(enabled);
}

void FormWindow::SetApplyDefault(bool isDefault) {
  CmdApply->setDefault(isDefault);
}

void FormWindow::SelectUnit(int index) {
  // Qt raises currentIndexChanged for a selection by program, and so
  // ComboUnits_Click, as the form expects; selecting the same entry again
  // raises nothing, so the form is told directly then.
  if (ComboUnits->currentIndex() == index) {
    form_.ComboUnits_Click();
    return;
  }
  ComboUnits->setCurrentIndex(index);
}

int FormWindow::UnitIndex() const {
  return ComboUnits->currentIndex();
}

CheckValue FormWindow::SquarePixels() const {
  switch (ChxSquare->checkState()) {
    case Qt::Checked: return CheckValue::Checked;
    case Qt::PartiallyChecked: return CheckValue::Grayed;
    default: return CheckValue::Unchecked;
  }
}

void FormWindow::PressButton(ControlId button) {
  if (auto* push = qobject_cast<QPushButton*>(Control(button))) push->click();
}

std::optional<ControlId> FormWindow::FocusedControl() const {
  return controls_.IdOf(focusWidget());
}

void FormWindow::LoadPicture(const std::string& path) {
  // A large picture takes seconds to decode: a worker decodes it while the
  // window goes on painting under a busy cursor. The user's input waits in
  // the queue, so the loading steps and their prompts keep their order.
  QEventLoop loop;
  struct BusyCursor {
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
  } busy;
  PreviewJob<QImage> job;
  job.Start([&path] { return LoadPreview(path); },
            [&loop] { QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection); });
  // The loop also ends when the program is told to quit: Take still waits
  // for the decoder.
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  ImgPreview->setPixmap(QPixmap::fromImage(job.Take()));
  showsPicture_ = true;
}

std::optional<ChosenFile> FormWindow::ChooseFile() {
  const std::optional<QString> chosen = pickFile_(this);
  if (!chosen) return std::nullopt;
  return ChosenFile{NativePath(*chosen), QDir::toNativeSeparators(*chosen).toStdString()};
}

bool FormWindow::AskYesNo(const std::string& title, const std::string& text) {
  QMessageBox box(
      QMessageBox::Question, QString::fromStdString(title),
      QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
      QMessageBox::Yes | QMessageBox::No, this);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::Yes);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void FormWindow::ShowError(const std::string& title, const std::string& text) {
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(title),
                  QString::fromStdString(text), QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void FormWindow::ShowWarning(const std::string& title, const std::string& text) {
  QMessageBox box(QMessageBox::Warning, QString::fromStdString(title), QString::fromStdString(text),
                  QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

WindowSizes FormWindow::Sizes() const {
  return SizesInTwips(isMinimized(), ToPixelSize(frameGeometry().size()), ToPixelSize(size()),
                      dpi_);
}

void FormWindow::PlacePreview(const TwipsRect& rect) {
  ImgPreview->setGeometry(ToPixels(rect, dpi_));
  ShowPlaceholder();
}

void FormWindow::ResizeWindow(int outerWidth, int outerHeight) {
  const QSize border = frameGeometry().size() - size();
  resize(ToQSize(PixelsAtLeast(outerWidth, outerHeight, dpi_, ToPixelSize(border))));
}

void FormWindow::Quit() {
  Q_EMIT quitRequested();
}

NumberSymbols FormWindow::LocaleSymbols() const {
  const QLocale locale;
  return {locale.groupSeparator().toStdString(), locale.decimalPoint().toStdString(),
          locale.negativeSign().toStdString()};
}

// ---- Events the form handles ----------------------------------------------------------

bool FormWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType() ||
      static_cast<QWidget*>(watched)->window() != this)
    return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  // An access key whose control is greyed out (or hidden) reaches here, past
  // the shortcuts that take the others: it is still no text for the box
  // that has the focus. Alt with Ctrl is AltGr on Windows, which types.
  if ((key->modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier) {
    const int code = key->key();
    return code >= Qt::Key_A && code <= Qt::Key_Z &&
           ControlOfAccessKey(static_cast<char>('a' + (code - Qt::Key_A))).has_value();
  }
  if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
  switch (key->key()) {
    case Qt::Key_Escape: form_.Form_EscapeKey(); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: form_.Form_EnterKey(); return true;
    default: return false;
  }
}

void FormWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Whatever is dragged here is taken, so that what cannot be used is
  // refused in words rather than by the pointer's shape alone; while a file
  // loads, nothing is.
  if (form_.State().Loading) return event->ignore();
  event->acceptProposedAction();
}

void FormWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (form_.State().Loading) return event->ignore();
  event->acceptProposedAction();
}

void FormWindow::dropEvent(QDropEvent* event) {
  Dropped dropped;
  const QMimeData* data = event->mimeData();
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) {
      dropped.other = true;
      continue;
    }
    const QString path = QFileInfo(url.toLocalFile()).absoluteFilePath();
    dropped.files.push_back({NativePath(path), QDir::toNativeSeparators(path).toStdString()});
  }
  if (!data->hasUrls()) dropped.other = true;
  event->acceptProposedAction();
  // The drag ends first: a message box or a load inside the drop would keep
  // the program it came from waiting for the drop's end.
  QMetaObject::invokeMethod(
      this, [this, dropped] { form_.Form_DragDrop(dropped); }, Qt::QueuedConnection);
}

void FormWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  UpdateMinimumSize();
  form_.Form_Resize();
}

void FormWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // A window manager puts its frame around the window after the first
  // resize, and moves the window to do so: the frame is known only now.
  UpdateMinimumSize();
}

void FormWindow::UpdateMinimumSize() {
  // The minimum size keeps a drag from going below the limits at all on
  // window managers that honour it; the form's rule covers the others.
  const MinimumSize minimum = MinimumOuterSize(Sizes());
  const QSize border = frameGeometry().size() - size();
  setMinimumSize(
      ToQSize(PixelsAtLeast(minimum.outerWidth, minimum.outerHeight, dpi_, ToPixelSize(border))));
}

}  // namespace quorrin
