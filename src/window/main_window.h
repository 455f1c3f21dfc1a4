// Quorrin's one window.
//
// How the pieces meet: bitmap file access (src/bitmap) reads and writes four
// header fields; the dimension model (src/dims) is pure arithmetic on an
// eight-slot record of pixels, metres and pixels per metre; this window owns
// all the state for the whole run and calls both. Every control event has one
// handler named control_event; the handlers run one at a time on the window's
// thread, and a change a handler makes to a control raises that control's
// signal synchronously inside it.
#pragma once

#include <QLineEdit>
#include <QRadioButton>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

#include "dims/dimension_set.h"
#include "dims/recalculate.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace quorrin {

class Error;
enum class Routine;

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

class FormMain : public QWidget {
  Q_OBJECT
 public:
  explicit FormMain(QWidget* parent = nullptr);
  ~FormMain() override;

  // Runs the start-up steps; call once before the window is shown.
  void Form_Load();

  // What Browse shows to choose a file; replaceable so tests can answer it.
  using FilePicker = std::function<std::optional<QString>(QWidget* parent)>;
  void SetFilePicker(FilePicker picker) { pickFile_ = std::move(picker); }

  // Read access to the state, for tests.
  const DimensionSet& loadedDims() const { return LoadedDims; }
  const DimensionSet& currentDims() const { return CurrentDims; }
  const QString& filePath() const { return FilePath; }
  float unitFactor() const { return UnitFactor; }
  quorrin::Lock lockMode() const { return LockMode; }
  bool dimEdited() const { return DimEdited; }
  // Sets both records as a load would and refreshes the display.
  void SetDimensionsForTesting(const DimensionSet& loaded);
  // Names of the controls whose caption or text does not fit their box with
  // the window's font; empty when everything can be read.
  QStringList ClippedCaptions() const;

 Q_SIGNALS:
  // The user chose to quit from an error prompt; the program must end now.
  void quitRequested();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QGroupBox* CreateFileFrame();
  QGroupBox* CreateSizeFrame();
  void SetTabOrder();
  void FitFontToCaptions();

  // Event handlers.
  void Form_Resize();
  void CmdFileBrowse_Click();
  void ComboUnits_Click();
  void TextDim_Change(int index);
  void TextDim_LostFocus(int index);
  void OptLock_Click(int index);
  void CmdRestore_Click();
  void CmdApply_Click();
  void TextFilePath_GotFocus();
  void TextFilePath_LostFocus();

  // The program's own routines.
  void SelectFile();
  void RefreshDisplay();
  void ApplyLockLook();
  // Commits the dimension box that has the focus, if any; false when the
  // commit failed (and was reported).
  bool CommitFocusedBox();

  // Runs a handler that has no error handling of its own: an error ends the
  // handler and is shown, and the program keeps running.
  template <typename Handler>
  void Guarded(Handler&& handler);
  template <typename Handler>
  void Guarded(Handler&& handler, void (FormMain::*report)(const Error&));
  // Runs one step of a loading routine under the loading error policy.
  template <typename Step>
  void LoadingStep(Routine routine, Step&& step);
  void ReportError(const Error& error);
  void ReportApplyError(const Error& error);

  // Window state.
  QString FilePath;
  DimensionSet LoadedDims;
  DimensionSet CurrentDims;
  bool Refreshing = false;
  bool DimEdited = false;
  float UnitFactor = 0.0f;
  quorrin::Lock LockMode = LockPixelDimensions;

  // Controls, named as their object names; arrays indexed by slot or lock.
  QLabel* LblFilePath = nullptr;
  FocusLineEdit* TextFilePath = nullptr;
  QPushButton* CmdFileBrowse = nullptr;
  std::array<QLabel*, 8> LblDim{};
  std::array<FocusLineEdit*, 8> TextDim{};
  QCheckBox* ChxSquare = nullptr;
  QLabel* LblUnits = nullptr;
  QComboBox* ComboUnits = nullptr;
  std::array<WrappingRadioButton*, 3> OptLock{};
  QButtonGroup* LockGroup = nullptr;
  QPushButton* CmdRestore = nullptr;
  QPushButton* CmdApply = nullptr;
  QCheckBox* Check1 = nullptr;
  QLabel* ImgPreview = nullptr;

  FilePicker pickFile_;
  int correctionsInARow_ = 0;
  QSize lastCorrectedFrom_;  // the outer size the last correction started from
};

}  // namespace quorrin
