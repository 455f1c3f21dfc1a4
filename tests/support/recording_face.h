// A face for FormMain without a toolkit: controls as plain values, every
// request logged, for tests that drive the window's logic call by call (the
// window's rules) or as a user would (the end-to-end table, the command line
// against the window). Needs quorrin_window, which the tests that use it link.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/file_access.h"
#include "preview/bitmap_preview.h"
#include "window/main_window.h"

namespace quorrin::testing {

// Controls as plain values, every request logged; the synchronous events a
// toolkit raises (change on a program's text, the list's click on a program's
// selection, a pressed button's click) are raised here the same way.
class RecordingFace : public FormFace {
 public:
  RecordingFace() : form(*this) {}

  void SetDimText(int slot, const std::string& text) override {
    dims[static_cast<std::size_t>(slot)] = text;
    form.TextDim_Change(slot);
  }
  std::string DimText(int slot) const override { return dims[static_cast<std::size_t>(slot)]; }
  void SetDimLocked(int slot, bool isLocked) override {
    locked[static_cast<std::size_t>(slot)] = isLocked;
  }
  void SetPathText(const std::string& text) override { pathText = text; }
  void SetApplyEnabled(bool enabled) override { applyEnabled = enabled; }
  void SetApplyDefault(bool isDefault) override { applyDefault = isDefault; }
  void SelectUnit(int index) override {
    unit = index;
    form.ComboUnits_Click();
  }
  int UnitIndex() const override { return unit; }
  CheckValue SquarePixels() const override { return square; }
  void PressButton(ControlId button) override {
    log.push_back("press " + std::string(PlacementOf(button).name));
    if (button == ControlId::CmdApply) form.CmdApply_Click();
    if (button == ControlId::CmdRestore) form.CmdRestore_Click();
    if (button == ControlId::CmdFileBrowse) form.CmdFileBrowse_Click();
  }
  std::optional<ControlId> FocusedControl() const override { return focus; }
  // The core's own decoder stands in for a face's picture loader.
  void LoadPicture(const std::string& path) override {
    log.push_back("picture");
    if (duringPicture) duringPicture();
    if (pictureFails) throw Error(ErrorNumber::PictureUnreadable, "The picture cannot be shown");
    if (decodePictures) {
      // As the faces decode it, refusals in the preview's own words.
      Preview decoded = MakePreview(File::Open(path, File::Mode::Read));
      if (!decoded.picture)
        throw Error(ErrorNumber::PictureUnreadable, "The picture cannot be shown");
      shownPicture = std::move(decoded.picture);
    }
    picture = path;
  }
  std::optional<ChosenFile> ChooseFile() override {
    log.push_back("dialog");
    if (!nextFile) return std::nullopt;
    return ChosenFile{*nextFile, *nextFile};
  }
  bool AskYesNo(const std::string& title, const std::string& text) override {
    log.push_back(title + ": " + text);
    return static_cast<int>(prompts++) == yesAtPrompt;
  }
  void ShowError(const std::string& title, const std::string& text) override {
    log.push_back(title + " box: " + text);
  }
  void ShowWarning(const std::string& title, const std::string& text) override {
    log.push_back("Warning box: " + title + ": " + text);
  }
  WindowSizes Sizes() const override { return sizes; }
  void PlacePreview(const TwipsRect& rect) override {
    log.push_back("preview " + std::to_string(rect.width) + "x" + std::to_string(rect.height));
  }
  void ResizeWindow(int outerWidth, int outerHeight) override {
    log.push_back("resize " + std::to_string(outerWidth) + "x" + std::to_string(outerHeight));
  }
  void Quit() override { log.push_back("quit"); }
  NumberSymbols LocaleSymbols() const override { return symbols; }

  // Types into a box as a user would: the text changes, then focus leaves.
  void TypeAndLeave(int slot, const std::string& text) {
    focus = TextDimId(slot);
    dims[static_cast<std::size_t>(slot)] = text;
    form.TextDim_Change(slot);
    form.TextDim_LostFocus(slot);
    focus.reset();
  }
  void Browse(const std::string& path) {
    nextFile = path;
    form.CmdFileBrowse_Click();
  }
  // The log's prompts and boxes only.
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    for (const std::string& line : log)
      if (line.rfind("Error", 0) == 0 || line.rfind("Warning", 0) == 0) messages.push_back(line);
    return messages;
  }

  std::array<std::string, 8> dims{};
  std::array<bool, 8> locked{};
  std::string pathText, picture;
  bool applyEnabled = false, applyDefault = false;
  int unit = -1;
  CheckValue square = CheckValue::Checked;
  std::optional<ControlId> focus;
  bool pictureFails = false;
  std::function<void()> duringPicture;         // what arrives while the picture is decoded
  bool decodePictures = false;                 // the header-only test files hold no picture
  std::optional<PreviewPicture> shownPicture;  // the last picture decoded
  std::optional<std::string> nextFile;
  int yesAtPrompt = -1;  // the prompt answered Yes; every other gets No
  unsigned prompts = 0;
  WindowSizes sizes{false, 9735, 4800, 9615, 4215};
  NumberSymbols symbols;
  std::vector<std::string> log;
  FormMain form;
};

}  // namespace quorrin::testing
