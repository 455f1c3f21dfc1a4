// Quorrin's window on Win32: the controls of the layout table as common
// controls, each event forwarded to FormMain's handler of the same name, and
// FormFace done with the wide-character API. No rule of the window lives here.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "window/control_table.h"
#include "window/main_window.h"
#include "window/win32/base_window.h"
#include "window/win32/preview.h"

namespace quorrin::win32 {

// The modal parts that tests answer in place of a person; each left empty
// shows the system's own dialog or message box.
struct Dialogs {
  std::function<std::optional<ChosenFile>()> chooseFile;
  std::function<bool(const std::string& title, const std::string& text)> askYesNo;
  std::function<void(const std::string& title, const std::string& text)> showError;
  std::function<void(const std::string& title, const std::string& text)> showWarning;
};

class FormWindow : public BaseWindow<FormWindow>, private FormFace {
 public:
  explicit FormWindow(Dialogs dialogs = {});
  ~FormWindow() override;

  // Creates the window and its controls and runs Form_Load; false when the
  // system refused to create the window.
  bool Create();
  // Shows the window and puts the focus on the first control of the tab order.
  void Show(int showCommand);

  // The keys the window handles itself wherever the focus is (Enter, Escape,
  // Tab); true when `msg` was taken and must not be dispatched.
  bool PreTranslate(MSG& msg);
  // True once the user chose to quit from a prompt.
  bool QuitRequested() const { return quitRequested_; }

  const FormMain& Form() const { return form_; }
  HWND Control(ControlId id) const;
  // The picture the preview shows; nothing while it shows the placeholder.
  const PreviewBitmap* Picture() const { return picture_ ? &*picture_ : nullptr; }
  int Dpi() const { return dpi_; }

  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  // Alt+letter; false when no control has that key.
  bool AccessKey(wchar_t letter);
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

  void CreateControls();
  void LayOut();  // every control at its table place for the current DPI
  void SetListFieldHeight();
  void UpdateFont();  // the fitting font for the current DPI, then LayOut
  HFONT FittingFont() const;
  bool CaptionsFit(HFONT font) const;
  RECT PlacedRect(const Placement& place) const;
  RECT ControlRect(const Placement& place) const;  // PlacedRect, the list's drop-down part added
  void OnCommand(int id, int code, HWND control);
  LRESULT OnControlColour(HDC dc, HWND control, bool editMessage);
  void OnDrawPreview(const DRAWITEMSTRUCT& item);
  void OnDpiChanged(int dpi, const RECT& suggested);
  void OnMinMaxInfo(MINMAXINFO& info);
  void OnActivate(bool active);
  void OnDropFiles(WPARAM drop);  // an HDROP
  void MoveTabFocus(bool backwards);
  void MarkCheckedLock();
  // The boxes' own focus messages, with the window that gets the focus.
  static LRESULT CALLBACK BoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam);
  void OnBoxFocusLost(HWND box, HWND newFocus);
  HWND DimBox(int slot) const { return Control(TextDimId(slot)); }
  void CreateLockGroup();
  RECT LockGroupRect() const;

  Dialogs dialogs_;
  ControlTable<HWND> controls_;
  HWND lockGroup_ = nullptr;  // the options' own group, drawn as nothing
  std::array<bool, 8> locked_{};
  int dpi_ = kDefaultDpi;
  HFONT font_ = nullptr;
  HICON icon_ = nullptr, smallIcon_ = nullptr, previewIcon_ = nullptr;
  std::optional<PreviewBitmap> picture_;
  TwipsRect previewRect_ = PlacementOf(ControlId::ImgPreview).rect;
  HWND focusBeforeDeactivation_ = nullptr;
  bool created_ = false;
  bool quitRequested_ = false;
  FormMain form_{*this};
};

// Runs the message loop until the window closes or the user quits; the
// program's exit code.
int RunMessageLoop(FormWindow& window);
// Handles every message waiting in the thread's queue, as the loop would; for
// tests. False once WM_QUIT was taken.
bool PumpMessages(FormWindow& window);

}  // namespace quorrin::win32
