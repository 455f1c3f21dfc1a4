// Quorrin's window on Qt Widgets: the controls of the layout table, each event
// forwarded to FormMain's handler of the same name, and FormFace done with Qt.
// No rule of the window lives here.
#pragma once

#include <QLineEdit>
#include <QRadioButton>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

#include "window/control_table.h"
#include "window/main_window.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace quorrin {

// A text box that reports gaining and losing focus with the reason.
class FocusLineEdit : public QLineEdit {
  Q_OBJECT
 public:
  using QLineEdit::QLineEdit;

 Q_SIGNALS:
  void focusGained(Qt::FocusReason reason);
  void focusLost(Qt::FocusReason reason);

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
};

// An option button whose caption wraps onto further lines when the box is too
// narrow for one.
class WrappingRadioButton : public QRadioButton {
  Q_OBJECT
 public:
  using QRadioButton::QRadioButton;
  QSize sizeHint() const override;
  // Whether the caption, wrapped at spaces, fits the button's box.
  bool CaptionFits() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
};

// A twips rectangle in Qt's device-independent pixels, at `dpi` of them an
// inch (96: 15 twips each).
QRect ToPixels(const TwipsRect& r, int dpi = kDefaultDpi);

class FormWindow : public QWidget, private FormFace {
  Q_OBJECT
 public:
  explicit FormWindow(QWidget* parent = nullptr);
  ~FormWindow() override;

  // Runs the start-up steps; call once before the window is shown.
  void Form_Load() { form_.Form_Load(); }
  const FormMain& Form() const { return form_; }
  FormMain& Form() { return form_; }

  // What Browse shows to choose a file; replaceable so tests can answer it.
  using FilePicker = std::function<std::optional<QString>(QWidget* parent)>;
  void SetFilePicker(FilePicker picker) { pickFile_ = std::move(picker); }
  // Names of the controls whose caption or text does not fit their box with
  // the window's font; empty when everything can be read.
  QStringList ClippedCaptions() const;
  // The dots per inch the window converts twips with: 96 or more, as the
  // font needs (see FitLayoutToFont).
  int Dpi() const { return dpi_; }

 Q_SIGNALS:
  // The user chose to quit from an error prompt; the program must end now.
  void quitRequested();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void changeEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  // Enter and Escape for every control of the window, before the control sees them.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // FormFace.
  void SetDimText(int slot, const std::string& text) override;
  std::string DimText(int slot) const override;
  void SetDimLocked(int slot, bool locked) override;
  void SetPathText(const std::string& text) override;
  void SetApplyEnabled(bool enabled) override;
  void SetApplyDefault(bool isDefault) override;
  void SelectUnit(int index) override;
  int UnitIndex() const override;
  CheckValue SquarePixels() const override;
  void PressButton(ControlId button) override;
  std::optional<ControlId> FocusedControl() const override;
  void LoadPicture(const std::string& path) override;
  std::optional<ChosenFile> ChooseFile() override;
  bool AskYesNo(const std::string& title, const std::string& text) override;
  void ShowError(const std::string& title, const std::string& text) override;
  void ShowWarning(const std::string& title, const std::string& text) override;
  WindowSizes Sizes() const override;
  void PlacePreview(const TwipsRect& rect) override;
  void ResizeWindow(int outerWidth, int outerHeight) override;
  void Quit() override;
  NumberSymbols LocaleSymbols() const override;

  QWidget* CreateControl(const Placement& place, QWidget* container);
  void ConnectEvents();
  void SetTabOrder();
  void LayOut(int dpi);
  void FitLayoutToFont();
  void ShowPlaceholder();
  void UpdateMinimumSize();
  void PaintLockLook(int slot);
  QWidget* Control(ControlId id) const;

  // Controls, named as their object names; arrays indexed by slot or lock.
  ControlTable<QWidget*> controls_;
  FocusLineEdit* TextFilePath = nullptr;
  QPushButton* CmdFileBrowse = nullptr;
  std::array<FocusLineEdit*, 8> TextDim{};
  std::array<bool, 8> locked_{};
  QCheckBox* ChxSquare = nullptr;
  QComboBox* ComboUnits = nullptr;
  std::array<WrappingRadioButton*, 3> OptLock{};
  QGroupBox* FraLock = nullptr;  // the options' own group, without a frame
  QPushButton* CmdRestore = nullptr;
  QPushButton* CmdApply = nullptr;
  QCheckBox* Check1 = nullptr;
  QLabel* ImgPreview = nullptr;

  int dpi_ = kDefaultDpi;
  bool showsPicture_ = false;
  bool fitting_ = false;  // FitLayoutToFont is running; its own font changes are not news
  FilePicker pickFile_;
  FormMain form_{*this};
};

}  // namespace quorrin
