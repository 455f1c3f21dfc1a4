// Quorrin's one window, without its toolkit.
//
// How the pieces meet: bitmap file access (src/bitmap) reads and writes four
// header fields; the dimension model (src/dims) is pure arithmetic on an
// eight-slot record of pixels, metres and pixels per metre; FormMain owns all
// the state for the whole run, holds every rule of the window and calls both.
// A face (src/window/qt, src/window/win32) builds the controls from the layout
// table, forwards each control event to the handler of the same name here, and
// does what the handlers ask of the controls through FormFace. Handlers run one
// at a time on the window's thread; a change a handler makes to a control
// raises that control's event synchronously, inside the handler.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bitmap/header_fields.h"
#include "dims/dimension_set.h"
#include "dims/recalculate.h"
#include "window/layout.h"
#include "window/loading.h"
#include "window/resize_rule.h"

namespace quorrin {

// A file the dialog returned: the path as the file layer takes it, and as the
// user should see it.
struct ChosenFile {
  std::string path;
  std::string shown;  // UTF-8
};

// What was dropped on the window: each local path it carried, and whether
// anything that is no local path (text, a web address) came too. Whether a
// path names a file is the form's question (DropRefusal), not the face's.
struct Dropped {
  std::vector<ChosenFile> files;
  bool other = false;
};

// What the form asks of its controls. Texts are UTF-8; geometry is in twips.
class FormFace {
 public:
  virtual ~FormFace() = default;

  // Writes a dimension box. The box's change event is raised synchronously
  // inside this call, as for typing, and forwarded to TextDim_Change.
  virtual void SetDimText(int slot, const std::string& text) = 0;
  virtual std::string DimText(int slot) const = 0;
  // Read-only with the locked look (grey text on the button face), or
  // editable with the window's colours.
  virtual void SetDimLocked(int slot, bool locked) = 0;
  virtual void SetPathText(const std::string& text) = 0;
  virtual void SetApplyEnabled(bool enabled) = 0;
  // Whether Apply holds the default (Enter) role.
  virtual void SetApplyDefault(bool isDefault) = 0;
  // Selects a unit by program. ComboUnits_Click runs synchronously inside
  // this call, as for a user's choice, also where the toolkit notifies
  // nothing for a selection made by program.
  virtual void SelectUnit(int index) = 0;
  virtual int UnitIndex() const = 0;  // -1 while nothing is selected
  virtual CheckValue SquarePixels() const = 0;
  // Presses a push button as a click would, for the Enter and Escape roles:
  // its click handler runs synchronously inside this call.
  virtual void PressButton(ControlId button) = 0;
  // The control that has the keyboard focus in the window, if any.
  virtual std::optional<ControlId> FocusedControl() const = 0;

  // Shows the picture at `path` stretched into the preview; raises Error and
  // leaves the previous picture when it cannot be shown.
  virtual void LoadPicture(const std::string& path) = 0;
  // The file-open dialog; nothing when the user cancelled. Raises Error for
  // any other failure of the dialog.
  virtual std::optional<ChosenFile> ChooseFile() = 0;
  // A modal question: question-mark icon, Yes and No, Yes the default and No
  // for Escape. True for Yes. The text may hold "\r\n" line breaks.
  virtual bool AskYesNo(const std::string& title, const std::string& text) = 0;
  // A modal error message with an OK button.
  virtual void ShowError(const std::string& title, const std::string& text) = 0;
  // A modal warning with an OK button, as the file dialog refuses a file.
  virtual void ShowWarning(const std::string& title, const std::string& text) = 0;

  virtual WindowSizes Sizes() const = 0;
  virtual void PlacePreview(const TwipsRect& rect) = 0;
  virtual void ResizeWindow(int outerWidth, int outerHeight) = 0;
  // Ends the program as soon as the running handler has returned.
  virtual void Quit() = 0;

  // The user's locale's number separators, read each time they are needed.
  virtual NumberSymbols LocaleSymbols() const = 0;
};

// The window's state for the whole run.
struct FormState {
  std::string FilePath;  // as the file layer takes it
  DimensionSet LoadedDims;
  DimensionSet CurrentDims;
  bool Refreshing = false;
  bool DimEdited = false;
  float UnitFactor = 0.0f;
  Lock LockMode = LockPixelDimensions;
  // What Apply may write into: the file as loaded. Nothing while no load has
  // opened a file and read its pixel size.
  std::optional<LoadedFile> LoadedIdentity;
  // The resolutions as the file stored them: an axis Apply finds unchanged
  // is written back as this integer. Nothing where they were not read.
  std::optional<std::array<std::int32_t, 2>> LoadedResolutions;
  // Why Apply refuses the loaded file, in quorrin-cli's words; nothing when
  // its header takes a resolution (or was never read).
  std::optional<Error> LoadedRefusal;
  // The loaded header has no resolution fields: the physical size and
  // resolution boxes show no value.
  bool NoResolution = false;
  // What the form last told its controls.
  bool ApplyEnabled = true;
  bool ApplyDefault = true;
  bool Ended = false;  // the user chose to quit: no handler runs any more
  // A file is being loaded. Its steps run to their end first: a drop that
  // arrives meanwhile (while the picture is decoded, or at a prompt) is
  // ignored.
  bool Loading = false;
};

class FormMain {
 public:
  // `check` is the file dialog's own refusal test, which a dropped file passes too.
  explicit FormMain(FormFace& face, WriteAccessTest check = WriteAccessOnDisk)
      : face_(face), check_(std::move(check)) {}
  FormMain(const FormMain&) = delete;
  FormMain& operator=(const FormMain&) = delete;

  const FormState& State() const { return state_; }

  // Event handlers, called by the face. None lets an error or exception out:
  // each reports it, or prompts under the loading policy.
  void Form_Load();
  void Form_Resize();
  void CmdFileBrowse_Click();
  void ComboUnits_Click();
  void TextDim_Change(int index);
  void TextDim_LostFocus(int index);
  void OptLock_Click(int index);
  void CmdRestore_Click();
  void CmdApply_Click();
  void TextFilePath_GotFocus();
  // The box shows the loaded file's path again: a typed path is never
  // loaded, and the window must name the file Apply writes.
  void TextFilePath_LostFocus();
  // Something dropped on the window: one file goes the road of a file chosen
  // in the dialog; anything else is refused with a short message.
  void Form_DragDrop(const Dropped& dropped);
  // The Enter and Escape keys, wherever the focus is in the window (a face
  // leaves a key to the focused control where that control uses it itself).
  void Form_EnterKey();
  void Form_EscapeKey();

  // Sets both records as a load would and refreshes the display; for tests.
  void SetDimensionsForTesting(const DimensionSet& loaded);

 private:
  // The program's own routines.
  void SelectFile();
  // What SelectFile learns from the header it read: Apply's refusal and
  // whether there is a resolution to show.
  void TakeHeader(const HeaderReader& reader);
  // The chosen file becomes the window's file, and SelectFile loads it.
  void TakeChosenFile(Routine routine, const ChosenFile& chosen);
  void RefreshDisplay();
  void ApplyLockLook();
  void Commit(int index);
  // Commits a box under the handler policy; false when the entry was refused.
  bool CommitBox(int index);
  // Commits the dimension box that has the focus, if any; false when the
  // commit failed (and was reported).
  bool CommitFocusedBox();

  // Runs a handler that has no error handling of its own: an error ends the
  // handler and is reported, and the program keeps running. False when it
  // ended with an error.
  template <typename Handler>
  bool Guarded(Handler&& handler, void (FormMain::*report)(const Error&) = &FormMain::ReportError);
  // Runs one step of a loading routine under the loading error policy.
  template <typename Step>
  void LoadingStep(Routine routine, Step&& step);
  void ReportError(const Error& error);
  void ReportApplyError(const Error& error);
  void EndProgram();

  FormFace& face_;
  WriteAccessTest check_;
  FormState state_;
  std::string shownPath_;           // FilePath as the user sees it
  std::string noResolutionReason_;  // while NoResolution: why, for the warning at load
  ResizeMemory resize_;
};

}  // namespace quorrin
