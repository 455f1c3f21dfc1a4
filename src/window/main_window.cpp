#include "window/main_window.h"

#include <exception>
#include <limits>
#include <new>

#include "dims/units.h"
#include "window/drop_rule.h"

namespace quorrin {

// ---- Error policies -----------------------------------------------------------

namespace {

// Anything a step or handler lets through, as an error record: nothing may
// escape into the toolkit's event loop.
template <typename Action, typename OnError>
bool Catching(Action&& action, OnError&& onError) {
  try {
    action();
    return true;
  } catch (const Error& error) {
    onError(error);
  } catch (const std::bad_alloc&) {
    onError(Error(ErrorNumber::OutOfMemory, "Out of memory"));
  } catch (const QuitProgram&) {
    throw;
  } catch (const std::exception& e) {
    onError(Error(ErrorNumber::Internal, std::string("Internal error: ") + e.what()));
  }
  return false;
}

}  // namespace

template <typename Handler>
bool FormMain::Guarded(Handler&& handler, void (FormMain::*report)(const Error&)) {
  if (state_.Ended) return false;
  try {
    return Catching(handler, [&](const Error& error) { (this->*report)(error); });
  } catch (const QuitProgram&) {
    EndProgram();
    return false;
  }
}

template <typename Step>
void FormMain::LoadingStep(Routine routine, Step&& step) {
  Catching(step, [&](const Error& error) {
    // A failed close after reading cannot have lost anything: nothing to ask.
    if (error.Is(ErrorNumber::PassedOver) || error.Is(ErrorNumber::CloseFailed)) return;
    if (face_.AskYesNo(kErrorTitle, PromptText(error, routine))) throw QuitProgram{};
  });
}

void FormMain::EndProgram() {
  state_.Ended = true;
  face_.Quit();
}

void FormMain::ReportError(const Error& error) {
  face_.ShowError(kErrorTitle, ErrorText(error));
}

void FormMain::ReportApplyError(const Error& error) {
  if (state_.FilePath.empty()) {
    ReportError(Error(error.Number(),
                      "There is no file to apply the resolution to. Choose a "
                      "bitmap with Browse... first."));
    return;
  }
  ReportError(Error(error.Number(), "The resolution could not be written to\n" + shownPath_ +
                                        "\n\n" + error.Description()));
}

namespace {

// What the window says once at load about a header without resolution fields.
std::string NoResolutionText(const std::string& reason) {
  return "This bitmap's header holds no resolution (" + reason +
         "), so its printed size cannot be shown or set.";
}

}  // namespace

// ---- Start-up and size --------------------------------------------------------

void FormMain::Form_Load() {
  Guarded([this] {
    ApplyLockLook();
    face_.SetApplyDefault(state_.ApplyDefault);
    // The window opens in inches. Selecting by program runs
    // ComboUnits_Click at once, so the unit factor is set and the display
    // refreshed before the window is shown.
    constexpr int kInches = WindowListIndex(UnitId::Inches);
    face_.SelectUnit(kInches);
  });
}

void FormMain::Form_Resize() {
  Guarded([this] {
    const ResizeDecision decision = DecideResize(face_.Sizes(), resize_);
    switch (decision.action) {
      case ResizeDecision::Action::Nothing: return;
      case ResizeDecision::Action::PlacePreview: face_.PlacePreview(decision.preview); return;
      case ResizeDecision::Action::ResizeWindow:
        face_.ResizeWindow(decision.outerWidth, decision.outerHeight);
        return;
    }
  });
}

void FormMain::SetDimensionsForTesting(const DimensionSet& loaded) {
  Guarded([&] {
    Copy(loaded, state_.LoadedDims);
    Copy(state_.LoadedDims, state_.CurrentDims);
    RefreshDisplay();
  });
}

// ---- Loading ------------------------------------------------------------------

void FormMain::CmdFileBrowse_Click() {
  Guarded([this] {
    std::optional<ChosenFile> chosen;
    bool cancelled = false;
    LoadingStep(Routine::CmdFileBrowse_Click, [&] {
      chosen = face_.ChooseFile();
      // Cancel is the dialog's error 32755, which ends the routine at once and
      // silently: raising it here would put it through the prompt.
      cancelled = !chosen;
    });
    if (cancelled || !chosen) return;
    TakeChosenFile(Routine::CmdFileBrowse_Click, *chosen);
  });
}

void FormMain::TakeChosenFile(Routine routine, const ChosenFile& chosen) {
  struct LoadingScope {
    bool& loading;
    ~LoadingScope() { loading = false; }
  };
  state_.Loading = true;
  const LoadingScope scope{state_.Loading};
  LoadingStep(routine, [&] {
    state_.FilePath = chosen.path;
    shownPath_ = chosen.shown;
  });
  LoadingStep(routine, [&] { face_.SetPathText(shownPath_); });
  SelectFile();
}

void FormMain::Form_DragDrop(const Dropped& dropped) {
  if (state_.Loading) return;
  Guarded([&] {
    const auto refuse = [this](const std::string& reason) {
      face_.ShowWarning(kDialogTitle, reason);
    };
    if (dropped.other || dropped.files.empty()) return refuse(kDropNotAFile);
    if (dropped.files.size() > 1) return refuse(kDropSeveral);
    const ChosenFile& file = dropped.files.front();
    if (const std::string why = DropRefusal(file.path); !why.empty()) return refuse(why);
    // The dialog's own refusal, in its own words.
    if (const std::string refusal = WriteRefusal(file.path, check_); !refusal.empty())
      return refuse(refusal);
    TakeChosenFile(Routine::Form_DragDrop, file);
  });
}

void FormMain::SelectFile() {
  std::int32_t HeaderValue = 0;
  HeaderReader reader;
  std::optional<std::int32_t> width, height;  // as read from this file, for Apply's check
  DimensionSet& loaded = state_.LoadedDims;
  const auto step = [this](auto&& action) { LoadingStep(Routine::SelectFile, action); };
  // A new file starts with no pending edit: typing in the last file's boxes
  // must not be committed into this one's record.
  state_.DimEdited = false;

  step([&] { face_.SetPathText(shownPath_); });
  step([&] { face_.LoadPicture(state_.FilePath); });
  step([&] { reader.OpenForReading(state_.FilePath); });
  step([&] { HeaderValue = reader.ReadField(biWidth), width = HeaderValue; });
  step([&] { StoreHeaderValue(loaded, WidthPixels, HeaderValue); });
  step([&] { HeaderValue = reader.ReadField(biHeight), height = HeaderValue; });
  step([&] { StoreHeaderValue(loaded, HeightPixels, HeaderValue); });
  TakeHeader(reader);
  std::optional<std::int32_t> x, y;
  if (state_.NoResolution) {
    // Offsets 38..45 of such a header are palette or pixels: no number is shown.
    loaded[HorizontalResolution] = loaded[VerticalResolution] =
        std::numeric_limits<float>::quiet_NaN();
  } else {
    step([&] { HeaderValue = reader.ReadField(biXPelsPerMeter), x = HeaderValue; });
    step([&] { StoreHeaderValue(loaded, HorizontalResolution, HeaderValue); });
    step([&] { HeaderValue = reader.ReadField(biYPelsPerMeter), y = HeaderValue; });
    step([&] { StoreHeaderValue(loaded, VerticalResolution, HeaderValue); });
  }
  step([&] { reader.CloseAll(); });
  state_.LoadedIdentity.reset();
  if (reader.Identity() && width && height)
    state_.LoadedIdentity = LoadedFile{*reader.Identity(), *width, *height};
  state_.LoadedResolutions.reset();
  if (x && y) state_.LoadedResolutions = std::array<std::int32_t, 2>{*x, *y};
  step([&] { DerivePhysicalSize(loaded, 0); });
  step([&] { DerivePhysicalSize(loaded, VerticalAxis); });
  step([&] { Copy(loaded, state_.CurrentDims); });
  step([&] { RefreshDisplay(); });
  step([&] { reader.CloseAll(); });
  if (state_.NoResolution)
    step([&] { face_.ShowWarning(kDialogTitle, NoResolutionText(noResolutionReason_)); });
}

void FormMain::TakeHeader(const HeaderReader& reader) {
  const std::optional<BitmapHeader>& header = reader.Header();
  state_.LoadedRefusal = header ? header->ResolutionRefusal() : std::nullopt;
  const std::optional<std::string> reason = header ? header->NoResolutionReason() : std::nullopt;
  state_.NoResolution = reason.has_value();
  noResolutionReason_ = reason.value_or("");
}

// ---- Display and units ----------------------------------------------------------

void FormMain::RefreshDisplay() {
  const NumberSymbols symbols = face_.LocaleSymbols();
  state_.Refreshing = true;
  try {
    for (int slot : kDisplayOrder) {
      if (state_.NoResolution && QuantityOf(slot) != Pixels) {
        face_.SetDimText(slot, "");
        continue;
      }
      face_.SetDimText(slot, FormatNumber(DisplayValue(state_.CurrentDims, slot, state_.UnitFactor),
                                          PatternFor(slot), symbols));
    }
  } catch (...) {
    state_.Refreshing = false;
    throw;
  }
  state_.Refreshing = false;
  state_.ApplyEnabled = ApplyAllowed(state_.LoadedDims, state_.CurrentDims);
  face_.SetApplyEnabled(state_.ApplyEnabled);
}

void FormMain::ComboUnits_Click() {
  Guarded([this] {
    const int index = face_.UnitIndex();
    if (index >= 0 && index < static_cast<int>(kWindowUnits.size()))
      state_.UnitFactor = kWindowUnits[static_cast<std::size_t>(index)].MetresPerUnit();
    RefreshDisplay();
  });
}

// ---- Editing and locks --------------------------------------------------------------

void FormMain::TextDim_Change(int) {
  if (!state_.Refreshing) state_.DimEdited = true;
}

void FormMain::TextDim_LostFocus(int index) {
  CommitBox(index);
}

bool FormMain::CommitBox(int index) {
  const DimensionSet before = state_.CurrentDims;
  if (Guarded([&] { Commit(index); })) return true;
  if (state_.Ended) return false;
  // A refused entry is refused whole: the record goes back to what it was,
  // the pending edit ends, and the boxes show the record again. Otherwise a
  // half-done recalculation would stay, and leaving another box later would
  // commit that box's rounded text, writing a value nobody typed.
  Copy(before, state_.CurrentDims);
  state_.DimEdited = false;
  Guarded([this] { RefreshDisplay(); });
  return false;
}

void FormMain::Commit(int index) {
  if (!state_.DimEdited) return;
  const std::string text = face_.DimText(index);
  if (const std::optional<float> number = TextToFloat(text, face_.LocaleSymbols())) {
    StoreEntryValue(state_.CurrentDims, index, *number, state_.UnitFactor);
    Recalculate(state_.CurrentDims, index, false, state_.LockMode, face_.SquarePixels());
  }
  RefreshDisplay();
  state_.DimEdited = false;
}

bool FormMain::CommitFocusedBox() {
  const std::optional<ControlId> focused = face_.FocusedControl();
  const int slot = focused ? DimSlotOf(*focused) : -1;
  return slot < 0 || CommitBox(slot);
}

void FormMain::OptLock_Click(int index) {
  Guarded([&] {
    if (index < 0 || index > 2) return;
    state_.LockMode = static_cast<Lock>(index);
    ApplyLockLook();
  });
}

void FormMain::ApplyLockLook() {
  for (int i = 0; i < 3; ++i) {
    const bool locked = i == state_.LockMode;
    face_.SetDimLocked(i, locked);
    face_.SetDimLocked(i + VerticalAxis, locked);
  }
}

// ---- Restore and Apply -----------------------------------------------------------------

void FormMain::CmdRestore_Click() {
  Guarded([this] {
    Copy(state_.LoadedDims, state_.CurrentDims);
    RefreshDisplay();
    // Typing thrown away by Restore must not be committed when the box is left:
    // the box now shows a restored, rounded value that would drift the record.
    state_.DimEdited = false;
  });
}

void FormMain::CmdApply_Click() {
  Guarded(
      [this] {
        if (!ApplyAllowed(state_.LoadedDims, state_.CurrentDims)) return;
        if (state_.FilePath.empty()) return WriteResolution(state_.CurrentDims, state_.FilePath);
        // The header's own refusal, as quorrin-cli gives it.
        if (state_.LoadedRefusal) throw *state_.LoadedRefusal;
        // Only into the file that was loaded: its resolutions were computed
        // from that file's pixel size.
        if (!state_.LoadedIdentity || !state_.LoadedResolutions)
          throw Error(ErrorNumber::FileReplaced,
                      shownPath_ +
                          " could not be read when it was loaded, so it was not "
                          "changed; choose it again with Browse...");
        const std::array<std::int32_t, 2> values =
            ResolutionFieldValues(state_.CurrentDims, state_.LoadedDims, *state_.LoadedResolutions,
                                  face_.LocaleSymbols());
        WriteResolution(values, state_.FilePath, *state_.LoadedIdentity);
      },
      &FormMain::ReportApplyError);
}

// ---- Keyboard roles and the path box ----------------------------------------------------

void FormMain::TextFilePath_GotFocus() {
  Guarded([this] {
    state_.ApplyDefault = false;
    face_.SetApplyDefault(false);
  });
}

void FormMain::TextFilePath_LostFocus() {
  Guarded([this] {
    state_.ApplyDefault = true;
    face_.SetApplyDefault(true);
    face_.SetPathText(shownPath_);
  });
}

void FormMain::Form_EnterKey() {
  if (state_.Ended) return;
  // A button with the focus takes Enter itself; elsewhere Enter is Apply's
  // while Apply holds the default role.
  const std::optional<ControlId> focused = face_.FocusedControl();
  if (focused == ControlId::CmdFileBrowse || focused == ControlId::CmdRestore ||
      (focused == ControlId::CmdApply && state_.ApplyEnabled))
    return face_.PressButton(*focused);
  if (focused == ControlId::CmdApply) return;
  if (!state_.ApplyDefault || !state_.ApplyEnabled) return;
  // Enter leaves the focus where it is, so a number just typed would not
  // count; commit it first, as leaving the box would, so Apply writes what
  // the user sees.
  if (!CommitFocusedBox()) return;
  if (state_.ApplyEnabled) face_.PressButton(ControlId::CmdApply);
}

void FormMain::Form_EscapeKey() {
  if (!state_.Ended) face_.PressButton(ControlId::CmdRestore);
}

}  // namespace quorrin
