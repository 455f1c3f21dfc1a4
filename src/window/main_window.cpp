#include "window/main_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <new>

#include "bitmap/header_fields.h"
#include "common/error.h"
#include "window/app_icon.h"
#include "window/layout.h"
#include "window/loading.h"
#include "window/preview_loader.h"
#include "window/resize_rule.h"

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

constexpr int kWrapFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap;

QRect IndicatorRect(const QRadioButton& button, const QStyleOptionButton& option) {
  QRect r = button.style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, &button);
  r.moveTop((button.height() - r.height()) / 2);
  return r;
}

QRect CaptionRect(const QRadioButton& button, const QStyleOptionButton& option) {
  const QRect indicator = IndicatorRect(button, option);
  const int spacing = button.style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, &option, &button);
  QRect r = button.rect();
  r.setLeft(indicator.right() + 1 + spacing);
  return r;
}

}  // namespace

QSize WrappingRadioButton::sizeHint() const {
  QStyleOptionButton option;
  initStyleOption(&option);
  const QRect caption = CaptionRect(*this, option);
  const QRect needed = fontMetrics().boundingRect(caption, kWrapFlags, text());
  return QSize(width(), qMax(QRadioButton::sizeHint().height(), needed.height()));
}

void WrappingRadioButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);

  QStyleOptionButton indicator = option;
  indicator.rect = IndicatorRect(*this, option);
  painter.drawPrimitive(QStyle::PE_IndicatorRadioButton, indicator);

  const QRect caption = CaptionRect(*this, option);
  painter.drawItemText(caption, kWrapFlags, option.palette, isEnabled(), text(),
                       QPalette::WindowText);
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = painter.boundingRect(caption, kWrapFlags, text()).adjusted(-1, 0, 1, 0) & rect();
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
  }
}

bool WrappingRadioButton::hitButton(const QPoint& pos) const { return rect().contains(pos); }

bool WrappingRadioButton::CaptionFits() const {
  QStyleOptionButton option;
  initStyleOption(&option);
  const QRect caption = CaptionRect(*this, option);
  const QFontMetrics metrics = fontMetrics();
  for (const QString& word : text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
    if (metrics.horizontalAdvance(word) > caption.width()) return false;
  return metrics.boundingRect(caption, kWrapFlags, text()).height() <= caption.height();
}

// ---- Window ---------------------------------------------------------------

namespace {

QString Name(std::string_view name) {
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

QString SlotName(std::string_view prefix, int index) { return Name(prefix) + QString::number(index); }

NumberSymbols LocaleSymbols(const QLocale& locale) {
  return {locale.groupSeparator().toStdString(), locale.decimalPoint().toStdString(),
          locale.negativeSign().toStdString()};
}

// Box captions by slot; slots 3 and 7 have no box.
constexpr std::array<const char*, 8> kDimCaptions = {
    "Width in Pixels", "Physical Width", "Horizontal Resolution", nullptr,
    "Height in Pixels", "Physical Height", "Vertical Resolution", nullptr};

constexpr std::array<const char*, 3> kLockCaptions = {"Lock Pixel Dimensions", "Lock Physical Size",
                                                      "Lock Resolution"};

}  // namespace

FormMain::FormMain(QWidget* parent) : QWidget(parent), pickFile_(PickBitmapFile) {
  setObjectName(QStringLiteral("FormMain"));
  setWindowTitle(QStringLiteral("Quorrin"));
  setWindowIcon(AppIcon());

  CreateFileFrame();
  CreateSizeFrame();
  ImgPreview = new QLabel(this);
  ImgPreview->setObjectName(QStringLiteral("ImgPreview"));
  ImgPreview->setScaledContents(true);
  ImgPreview->setPixmap(QPixmap::fromImage(AppIconImage(32)));
  ImgPreview->setAccessibleName(QStringLiteral("Preview"));

  for (const Placement& place : kLayout) {
    QWidget* control = findChild<QWidget*>(Name(place.name));
    Q_ASSERT(control);
    control->setGeometry(ToPixels(place.rect));
  }
  resize(ToPixels(kClientAreaAtStart).size());
  SetTabOrder();
  FitFontToCaptions();
  ApplyLockLook();
}

FormMain::~FormMain() {
  // The boxes lose their focus while the widget tree is torn down, after this
  // object is no longer a FormMain: their handlers must not run then.
  for (QObject* box : findChildren<FocusLineEdit*>()) box->disconnect(this);
}

QStringList FormMain::ClippedCaptions() const {
  QStringList clipped;
  const auto check = [&](const QWidget* control, bool fits) {
    if (!fits) clipped << control->objectName();
  };
  const QFontMetrics metrics = fontMetrics();
  for (const QLabel* label : findChildren<QLabel*>()) {
    if (label == ImgPreview) continue;
    check(label, metrics.horizontalAdvance(label->text()) <= label->width() &&
                     metrics.height() <= label->height());
  }
  for (const QCheckBox* box : {ChxSquare, Check1}) {
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect contents = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    check(box, metrics.horizontalAdvance(box->text()) <= contents.width() &&
                   metrics.height() <= box->height());
  }
  for (const QPushButton* button : {CmdFileBrowse, CmdRestore, CmdApply})
    check(button, button->sizeHint().width() <= button->width() + 16 &&
                      metrics.horizontalAdvance(button->text()) + 8 <= button->width());
  for (const WrappingRadioButton* option : OptLock) check(option, option->CaptionFits());
  for (const QLineEdit* box : findChildren<QLineEdit*>())
    check(box, metrics.height() + 4 <= box->height());
  check(ComboUnits, metrics.height() + 4 <= ComboUnits->height());
  return clipped;
}

void FormMain::FitFontToCaptions() {
  // The layout is fixed in twips; a platform font too wide for it is made
  // smaller, half a point at a time, until every caption can be read.
  QFont fitted = font();
  constexpr double kSmallestPointSize = 6.5;
  while (!ClippedCaptions().isEmpty() && fitted.pointSizeF() - 0.5 >= kSmallestPointSize) {
    fitted.setPointSizeF(fitted.pointSizeF() - 0.5);
    setFont(fitted);
  }
}

QGroupBox* FormMain::CreateFileFrame() {
  auto* frame = new QGroupBox(QStringLiteral("BMP File"), this);
  frame->setObjectName(QStringLiteral("FrameFile"));

  LblFilePath = new QLabel(QStringLiteral("Full Path and Filename"), frame);
  LblFilePath->setObjectName(QStringLiteral("LblFilePath"));
  TextFilePath = new FocusLineEdit(frame);
  TextFilePath->setObjectName(QStringLiteral("TextFilePath"));
  TextFilePath->setAccessibleName(LblFilePath->text());
  LblFilePath->setBuddy(TextFilePath);
  connect(TextFilePath, &FocusLineEdit::focusGained, this, [this] { TextFilePath_GotFocus(); });
  connect(TextFilePath, &FocusLineEdit::focusLost, this, [this] { TextFilePath_LostFocus(); });

  CmdFileBrowse = new QPushButton(QStringLiteral("Browse..."), frame);
  CmdFileBrowse->setObjectName(QStringLiteral("CmdFileBrowse"));
  connect(CmdFileBrowse, &QPushButton::clicked, this,
          [this] { Guarded([this] { CmdFileBrowse_Click(); }); });
  return frame;
}

QGroupBox* FormMain::CreateSizeFrame() {
  auto* frame = new QGroupBox(QStringLiteral("Dimensions"), this);
  frame->setObjectName(QStringLiteral("FrameSize"));

  for (int slot : kDisplayOrder) {
    const QString caption = QString::fromLatin1(kDimCaptions[static_cast<std::size_t>(slot)]);
    auto* label = new QLabel(caption, frame);
    label->setObjectName(SlotName("LblDim", slot));
    auto* box = new FocusLineEdit(frame);
    box->setObjectName(SlotName("TextDim", slot));
    box->setAccessibleName(caption);
    label->setBuddy(box);
    LblDim[static_cast<std::size_t>(slot)] = label;
    TextDim[static_cast<std::size_t>(slot)] = box;
    // textChanged, unlike textEdited, also fires for text set by the program,
    // which the Refreshing flag then tells apart from typing.
    connect(box, &QLineEdit::textChanged, this, [this, slot] { TextDim_Change(slot); });
    connect(box, &FocusLineEdit::focusLost, this, [this, slot](Qt::FocusReason reason) {
      // Switching to another program or opening a popup (the box's own menu)
      // does not leave the box: the commit waits until focus really moves on.
      if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) return;
      Guarded([this, slot] { TextDim_LostFocus(slot); });
    });
  }

  ChxSquare = new QCheckBox(QStringLiteral("Maintain Square Pixels"), frame);
  ChxSquare->setObjectName(QStringLiteral("ChxSquare"));
  ChxSquare->setCheckState(Qt::Checked);

  LblUnits = new QLabel(QStringLiteral("Units"), frame);
  LblUnits->setObjectName(QStringLiteral("LblUnits"));
  ComboUnits = new QComboBox(frame);
  ComboUnits->setObjectName(QStringLiteral("ComboUnits"));
  ComboUnits->setAccessibleName(LblUnits->text());
  LblUnits->setBuddy(ComboUnits);
  for (const Unit& unit : kUnits)
    ComboUnits->addItem(QString::fromUtf8(unit.name.data(), static_cast<qsizetype>(unit.name.size())));
  ComboUnits->setCurrentIndex(-1);  // nothing selected until start-up
  connect(ComboUnits, &QComboBox::currentIndexChanged, this,
          [this] { Guarded([this] { ComboUnits_Click(); }); });

  LockGroup = new QButtonGroup(this);
  for (int i = 0; i < 3; ++i) {
    auto* option = new WrappingRadioButton(QString::fromLatin1(kLockCaptions[static_cast<std::size_t>(i)]), frame);
    option->setObjectName(SlotName("OptLock", i));
    LockGroup->addButton(option, i);
    OptLock[static_cast<std::size_t>(i)] = option;
  }
  OptLock[0]->setChecked(true);
  connect(LockGroup, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    if (checked) Guarded([this, id] { OptLock_Click(id); });
  });

  CmdRestore = new QPushButton(QStringLiteral("Restore"), frame);
  CmdRestore->setObjectName(QStringLiteral("CmdRestore"));
  connect(CmdRestore, &QPushButton::clicked, this, [this] { Guarded([this] { CmdRestore_Click(); }); });

  CmdApply = new QPushButton(QStringLiteral("Apply"), frame);
  CmdApply->setObjectName(QStringLiteral("CmdApply"));
  CmdApply->setDefault(true);
  connect(CmdApply, &QPushButton::clicked, this, [this] {
    Guarded([this] { CmdApply_Click(); }, &FormMain::ReportApplyError);
  });

  Check1 = new QCheckBox(QStringLiteral("Lock Image Aspect Ratio"), frame);
  Check1->setObjectName(QStringLiteral("Check1"));
  Check1->setEnabled(false);
  return frame;
}

void FormMain::SetTabOrder() {
  QWidget* previous = nullptr;
  for (std::string_view name : kTabOrder) {
    QWidget* next = findChild<QWidget*>(Name(name));
    if (previous) setTabOrder(previous, next);
    previous = next;
  }
}

void FormMain::Form_Load() {
  // Selecting by program raises the list's change signal at once, so the unit
  // factor is set and the display refreshed before the window is shown.
  ComboUnits->setCurrentIndex(0);
}

void FormMain::SetDimensionsForTesting(const DimensionSet& loaded) {
  Copy(loaded, LoadedDims);
  Copy(LoadedDims, CurrentDims);
  RefreshDisplay();
}

// ---- Error reporting ----------------------------------------------------------

template <typename Handler>
void FormMain::Guarded(Handler&& handler) {
  Guarded(std::forward<Handler>(handler), &FormMain::ReportError);
}

template <typename Handler>
void FormMain::Guarded(Handler&& handler, void (FormMain::*report)(const Error&)) {
  try {
    handler();
  } catch (const Error& error) {
    (this->*report)(error);
  } catch (const QuitProgram&) {
    Q_EMIT quitRequested();
  } catch (const std::bad_alloc&) {
    (this->*report)(Error(ErrorNumber::OutOfMemory, "Out of memory"));
  } catch (const std::exception& e) {
    // Nothing may escape into Qt's event loop, which would end the program.
    (this->*report)(Error(ErrorNumber::Internal, std::string("Internal error: ") + e.what()));
  }
}

void FormMain::ReportError(const Error& error) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                  QStringLiteral("Error %1: %2")
                      .arg(error.Number())
                      .arg(QString::fromStdString(error.Description())),
                  QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void FormMain::ReportApplyError(const Error& error) {
  if (FilePath.isEmpty()) {
    ReportError(Error(error.Number(), "There is no file to apply the resolution to. Choose a "
                                      "bitmap with Browse... first."));
    return;
  }
  ReportError(Error(error.Number(), "The resolution could not be written to\n" +
                                        QDir::toNativeSeparators(FilePath).toStdString() + "\n\n" +
                                        error.Description()));
}

template <typename Step>
void FormMain::LoadingStep(Routine routine, Step&& step) {
  const auto prompt = [&](const Error& error) {
    if (error.Is(ErrorNumber::PassedOver)) return;
    if (ErrorPrompt(this, error, routine)) throw QuitProgram{};
  };
  try {
    step();
  } catch (const Error& error) {
    prompt(error);
  } catch (const std::bad_alloc&) {
    prompt(Error(ErrorNumber::OutOfMemory, "Out of memory"));
  } catch (const std::exception& e) {
    prompt(Error(ErrorNumber::Internal, std::string("Internal error: ") + e.what()));
  }
}

// ---- Loading ------------------------------------------------------------------

void FormMain::CmdFileBrowse_Click() {
  std::optional<QString> chosen;
  bool cancelled = false;
  LoadingStep(Routine::CmdFileBrowse_Click, [&] {
    chosen = pickFile_(this);
    // Cancel is the dialog's error 32755, which ends the routine at once and
    // silently: raising it here would put it through the prompt.
    cancelled = !chosen;
  });
  if (cancelled) return;
  LoadingStep(Routine::CmdFileBrowse_Click, [&] { FilePath = chosen.value_or(FilePath); });
  LoadingStep(Routine::CmdFileBrowse_Click,
              [&] { TextFilePath->setText(QDir::toNativeSeparators(FilePath)); });
  SelectFile();
}

void FormMain::SelectFile() {
  std::int32_t HeaderValue = 0;
  HeaderReader reader;
  const auto step = [this](auto&& action) { LoadingStep(Routine::SelectFile, action); };

  step([&] { TextFilePath->setText(QDir::toNativeSeparators(FilePath)); });
  step([&] { ImgPreview->setPixmap(QPixmap::fromImage(LoadPreview(FilePath))); });
  step([&] { reader.OpenForReading(NativePath(FilePath)); });
  step([&] { HeaderValue = reader.ReadField(biWidth); });
  step([&] { StoreHeaderValue(LoadedDims, WidthPixels, HeaderValue); });
  step([&] { HeaderValue = reader.ReadField(biHeight); });
  step([&] { StoreHeaderValue(LoadedDims, HeightPixels, HeaderValue); });
  step([&] { HeaderValue = reader.ReadField(biXPelsPerMeter); });
  step([&] { StoreHeaderValue(LoadedDims, HorizontalResolution, HeaderValue); });
  step([&] { HeaderValue = reader.ReadField(biYPelsPerMeter); });
  step([&] { StoreHeaderValue(LoadedDims, VerticalResolution, HeaderValue); });
  step([&] { reader.CloseAll(); });
  step([&] { DerivePhysicalSize(LoadedDims, 0); });
  step([&] { DerivePhysicalSize(LoadedDims, VerticalAxis); });
  step([&] { Copy(LoadedDims, CurrentDims); });
  step([&] { RefreshDisplay(); });
  step([&] { reader.CloseAll(); });
}

// ---- Display and units ----------------------------------------------------------

void FormMain::RefreshDisplay() {
  const NumberSymbols symbols = LocaleSymbols(QLocale());
  Refreshing = true;
  try {
    for (int slot : kDisplayOrder) {
      const std::string text =
          FormatNumber(DisplayValue(CurrentDims, slot, UnitFactor), PatternFor(slot), symbols);
      TextDim[static_cast<std::size_t>(slot)]->setText(QString::fromStdString(text));
    }
  } catch (...) {
    Refreshing = false;
    throw;
  }
  Refreshing = false;
  CmdApply->setEnabled(ApplyAllowed(LoadedDims, CurrentDims));
}

void FormMain::ComboUnits_Click() {
  const int index = ComboUnits->currentIndex();
  if (index >= 0 && index < static_cast<int>(kUnits.size()))
    UnitFactor = kUnits[static_cast<std::size_t>(index)].metresPerUnit;
  RefreshDisplay();
}

// ---- Editing and locks --------------------------------------------------------------

void FormMain::TextDim_Change(int) {
  if (!Refreshing) DimEdited = true;
}

void FormMain::TextDim_LostFocus(int index) {
  if (!DimEdited) return;
  const std::string text = TextDim[static_cast<std::size_t>(index)]->text().toStdString();
  if (const std::optional<float> number = TextToFloat(text, LocaleSymbols(QLocale()))) {
    StoreEntryValue(CurrentDims, index, *number, UnitFactor);
    const auto square = ChxSquare->checkState() == Qt::Checked          ? CheckValue::Checked
                        : ChxSquare->checkState() == Qt::PartiallyChecked ? CheckValue::Grayed
                                                                          : CheckValue::Unchecked;
    Recalculate(CurrentDims, index, false, LockMode, square);
  }
  RefreshDisplay();
  DimEdited = false;
}

bool FormMain::CommitFocusedBox() {
  for (int slot : kDisplayOrder) {
    if (TextDim[static_cast<std::size_t>(slot)] != focusWidget()) continue;
    bool committed = false;
    Guarded([&] {
      TextDim_LostFocus(slot);
      committed = true;
    });
    return committed;
  }
  return true;
}

void FormMain::OptLock_Click(int index) {
  ApplyLockLook();
  LockMode = static_cast<quorrin::Lock>(index);
}

void FormMain::ApplyLockLook() {
  const QPalette& system = palette();
  for (int i = 0; i < 3; ++i) {
    const bool locked = OptLock[static_cast<std::size_t>(i)]->isChecked();
    for (int slot : {i, i + VerticalAxis}) {
      FocusLineEdit* box = TextDim[static_cast<std::size_t>(slot)];
      box->setReadOnly(locked);
      QPalette look = box->palette();
      for (auto group : {QPalette::Active, QPalette::Inactive}) {
        look.setColor(group, QPalette::Text,
                      locked ? system.color(QPalette::Disabled, QPalette::Text)
                             : system.color(group, QPalette::Text));
        look.setColor(group, QPalette::Base,
                      locked ? system.color(group, QPalette::Button) : system.color(group, QPalette::Base));
      }
      box->setPalette(look);
    }
  }
}

void FormMain::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A new system theme brings new colours for the locked look.
  if (event->type() == QEvent::PaletteChange && OptLock[0]) ApplyLockLook();
}

// ---- Restore and Apply -----------------------------------------------------------------

void FormMain::CmdRestore_Click() {
  Copy(LoadedDims, CurrentDims);
  RefreshDisplay();
  // Typing thrown away by Restore must not be committed when the box is left:
  // the box now shows a restored, rounded value that would drift the record.
  DimEdited = false;
}

void FormMain::CmdApply_Click() {
  if (!ApplyAllowed(LoadedDims, CurrentDims)) return;
  WriteResolution(CurrentDims, NativePath(FilePath));
}

// ---- Keyboard roles and the path box ----------------------------------------------------

void FormMain::TextFilePath_GotFocus() { CmdApply->setDefault(false); }

void FormMain::TextFilePath_LostFocus() { CmdApply->setDefault(true); }

void FormMain::keyPressEvent(QKeyEvent* event) {
  const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (modifiers == Qt::NoModifier && event->key() == Qt::Key_Escape) {
    CmdRestore->click();  // the cancel role
    return;
  }
  if (modifiers == Qt::NoModifier && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    // A button with the focus takes Enter itself; elsewhere Enter is Apply's
    // while Apply holds the default role.
    if (auto* focused = qobject_cast<QPushButton*>(focusWidget()); focused && focused->isEnabled()) {
      focused->click();
    } else if (CmdApply->isDefault() && CmdApply->isEnabled()) {
      // Enter leaves the focus where it is, so a number just typed would not
      // count; commit it first, as leaving the box would, so Apply writes what
      // the user sees.
      if (!CommitFocusedBox()) return;
      if (CmdApply->isEnabled()) CmdApply->click();
    }
    return;
  }
  QWidget::keyPressEvent(event);
}

// ---- Resize ------------------------------------------------------------------------------

void FormMain::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Form_Resize();
}

void FormMain::Form_Resize() {
  const QSize outer = frameGeometry().size();
  const QSize client = size();
  const QSize border = outer - client;
  // The minimum size keeps a drag from going below the limits at all on
  // window managers that honour it; the rule below covers the others.
  setMinimumSize(TwipsToPixelsAtLeast(kSnapOuterWidth) - border.width(),
                 TwipsToPixelsAtLeast(kSnapClientHeight));

  const QSize outerTwips = ToTwips(outer), clientTwips = ToTwips(client);
  const ResizeDecision decision = DecideResize({isMinimized(), outerTwips.width(), outerTwips.height(),
                                                clientTwips.width(), clientTwips.height()});
  switch (decision.action) {
    case ResizeDecision::Action::Nothing: return;
    case ResizeDecision::Action::PlacePreview:
      correctionsInARow_ = 0;
      ImgPreview->setGeometry(ToPixels(decision.preview));
      return;
    case ResizeDecision::Action::ResizeWindow: {
      // A window manager that refuses the size answers every correction with
      // the same size again; after two tries at one size the window takes
      // what it got. A new size (the user dragged) gets fresh tries.
      if (outer != lastCorrectedFrom_) correctionsInARow_ = 0;
      lastCorrectedFrom_ = outer;
      if (++correctionsInARow_ > 2) {
        ImgPreview->setGeometry(
            ToPixels({kPreviewLeft, kMargin, clientTwips.width() - kPreviewLeft - kMargin,
                      clientTwips.height() - 2 * kMargin}));
        return;
      }
      resize(TwipsToPixelsAtLeast(decision.outerWidth) - border.width(),
             TwipsToPixelsAtLeast(decision.outerHeight) - border.height());
      return;
    }
  }
}

}  // namespace quorrin
