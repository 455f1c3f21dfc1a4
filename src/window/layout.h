// The window's fixed form: every control with its kind, container, place in
// twips, caption and initial state, and the keyboard order. Each face builds
// its controls from this table, so both look and behave as one.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "window/twips.h"

namespace quorrin {

// Control ids, usable as a toolkit's own (Win32 control ids start at 100).
enum class ControlId : int {
  FrameFile = 100,
  LblFilePath,
  TextFilePath,
  CmdFileBrowse,
  FrameSize,
  LblDim0,
  TextDim0,
  LblDim4,
  TextDim4,
  LblDim1,
  TextDim1,
  LblDim5,
  TextDim5,
  LblDim2,
  TextDim2,
  LblDim6,
  TextDim6,
  ChxSquare,
  LblUnits,
  ComboUnits,
  OptLock0,
  OptLock1,
  OptLock2,
  CmdRestore,
  CmdApply,
  Check1,
  ImgPreview,
};

enum class ControlKind {
  Frame,
  Label,
  TextBox,
  Button,
  CheckBox,
  DropDownList,
  OptionButton,
  Image
};

// Initial states beyond the default (enabled, unchecked, not selected).
enum InitialState : unsigned {
  kPlain = 0,
  kChecked = 1,        // a check box ticked
  kDisabled = 2,       // greyed, takes no input
  kSelected = 4,       // the selected option of its group
  kDefaultButton = 8,  // Enter
  kCancelButton = 16,  // Escape
};

struct Placement {
  ControlId id;
  std::string_view name;  // the control's name, also its object name in a face
  ControlKind kind;
  std::optional<ControlId> container;  // none: the window's client area
  TwipsRect rect;
  std::string_view caption;  // for a text box, its accessible name
  unsigned initial = kPlain;
};

inline constexpr TwipsRect kClientAreaAtStart = {0, 0, 9615, 4215};
inline constexpr std::string_view kWindowCaption = "Quorrin";

inline constexpr std::array<Placement, 27> kLayout = {{
    {ControlId::FrameFile, "FrameFile", ControlKind::Frame, {}, {120, 120, 5295, 855}, "BMP File"},
    {ControlId::LblFilePath,
     "LblFilePath",
     ControlKind::Label,
     ControlId::FrameFile,
     {120, 225, 3735, 255},
     "Full Path and Filename"},
    {ControlId::TextFilePath,
     "TextFilePath",
     ControlKind::TextBox,
     ControlId::FrameFile,
     {120, 450, 3735, 285},
     "Full Path and Filename"},
    {ControlId::CmdFileBrowse,
     "CmdFileBrowse",
     ControlKind::Button,
     ControlId::FrameFile,
     {3960, 240, 1215, 495},
     "Browse..."},
    {ControlId::FrameSize,
     "FrameSize",
     ControlKind::Frame,
     {},
     {120, 1080, 5295, 3015},
     "Dimensions"},
    {ControlId::LblDim0,
     "LblDim0",
     ControlKind::Label,
     ControlId::FrameSize,
     {120, 225, 1815, 255},
     "Width in Pixels"},
    {ControlId::TextDim0,
     "TextDim0",
     ControlKind::TextBox,
     ControlId::FrameSize,
     {120, 450, 1815, 285},
     "Width in Pixels"},
    {ControlId::LblDim4,
     "LblDim4",
     ControlKind::Label,
     ControlId::FrameSize,
     {2040, 225, 1815, 255},
     "Height in Pixels"},
    {ControlId::TextDim4,
     "TextDim4",
     ControlKind::TextBox,
     ControlId::FrameSize,
     {2040, 450, 1815, 285},
     "Height in Pixels"},
    {ControlId::LblDim1,
     "LblDim1",
     ControlKind::Label,
     ControlId::FrameSize,
     {120, 825, 1815, 255},
     "Physical Width"},
    {ControlId::TextDim1,
     "TextDim1",
     ControlKind::TextBox,
     ControlId::FrameSize,
     {120, 1050, 1815, 285},
     "Physical Width"},
    {ControlId::LblDim5,
     "LblDim5",
     ControlKind::Label,
     ControlId::FrameSize,
     {2040, 825, 1815, 255},
     "Physical Height"},
    {ControlId::TextDim5,
     "TextDim5",
     ControlKind::TextBox,
     ControlId::FrameSize,
     {2040, 1050, 1815, 285},
     "Physical Height"},
    {ControlId::LblDim2,
     "LblDim2",
     ControlKind::Label,
     ControlId::FrameSize,
     {120, 1425, 1815, 255},
     "Horizontal Resolution"},
    {ControlId::TextDim2,
     "TextDim2",
     ControlKind::TextBox,
     ControlId::FrameSize,
     {120, 1650, 1815, 285},
     "Horizontal Resolution"},
    {ControlId::LblDim6,
     "LblDim6",
     ControlKind::Label,
     ControlId::FrameSize,
     {2040, 1425, 1815, 255},
     "Vertical Resolution"},
    {ControlId::TextDim6,
     "TextDim6",
     ControlKind::TextBox,
     ControlId::FrameSize,
     {2040, 1650, 1815, 285},
     "Vertical Resolution"},
    {ControlId::ChxSquare,
     "ChxSquare",
     ControlKind::CheckBox,
     ControlId::FrameSize,
     {120, 2040, 2415, 255},
     "Maintain Square Pixels",
     kChecked},
    {ControlId::LblUnits,
     "LblUnits",
     ControlKind::Label,
     ControlId::FrameSize,
     {120, 2355, 2415, 255},
     "Units"},
    {ControlId::ComboUnits,
     "ComboUnits",
     ControlKind::DropDownList,
     ControlId::FrameSize,
     {120, 2580, 2415, 315},
     "Units"},
    {ControlId::OptLock0,
     "OptLock0",
     ControlKind::OptionButton,
     ControlId::FrameSize,
     {3960, 195, 1215, 570},
     "Lock Pixel Dimensions",
     kSelected},
    {ControlId::OptLock1,
     "OptLock1",
     ControlKind::OptionButton,
     ControlId::FrameSize,
     {3960, 795, 1215, 570},
     "Lock Physical Size"},
    {ControlId::OptLock2,
     "OptLock2",
     ControlKind::OptionButton,
     ControlId::FrameSize,
     {3960, 1395, 1215, 570},
     "Lock Resolution"},
    {ControlId::CmdRestore,
     "CmdRestore",
     ControlKind::Button,
     ControlId::FrameSize,
     {2640, 2400, 1215, 495},
     "Restore",
     kCancelButton},
    {ControlId::CmdApply,
     "CmdApply",
     ControlKind::Button,
     ControlId::FrameSize,
     {3960, 2400, 1215, 495},
     "Apply",
     kDefaultButton},
    {ControlId::Check1,
     "Check1",
     ControlKind::CheckBox,
     ControlId::FrameSize,
     {2640, 2040, 2535, 255},
     "Lock Image Aspect Ratio",
     kDisabled},
    {ControlId::ImgPreview,
     "ImgPreview",
     ControlKind::Image,
     {},
     {5520, 120, 3975, 3975},
     "Preview"},
}};

// Keyboard order of the controls that can take focus.
inline constexpr std::array<ControlId, 16> kTabOrder = {
    ControlId::TextFilePath, ControlId::CmdFileBrowse, ControlId::TextDim0, ControlId::TextDim4,
    ControlId::TextDim1,     ControlId::TextDim5,      ControlId::TextDim2, ControlId::TextDim6,
    ControlId::ChxSquare,    ControlId::ComboUnits,    ControlId::OptLock0, ControlId::OptLock1,
    ControlId::OptLock2,     ControlId::CmdRestore,    ControlId::CmdApply, ControlId::Check1};

// The dimension box that shows a slot (0, 1, 2, 4, 5 or 6; slots 3 and 7 have
// none, and asking for their box is the caller's fault), and back: -1 for a
// control that is no dimension box.
constexpr ControlId TextDimId(int slot) {
  switch (slot) {
    case 0: return ControlId::TextDim0;
    case 1: return ControlId::TextDim1;
    case 2: return ControlId::TextDim2;
    case 4: return ControlId::TextDim4;
    case 5: return ControlId::TextDim5;
    case 6: return ControlId::TextDim6;
    default: throw Error(ErrorNumber::Internal, "Internal error: a slot with no box was asked for");
  }
}

constexpr int DimSlotOf(ControlId id) {
  for (int slot : {0, 1, 2, 4, 5, 6})
    if (TextDimId(slot) == id) return slot;
  return -1;
}

// The lock option of an index (0 to 2), and back; -1 for a control that is none.
constexpr ControlId OptLockId(int index) {
  return static_cast<ControlId>(static_cast<int>(ControlId::OptLock0) + index);
}

constexpr int LockIndexOf(ControlId id) {
  const int index = static_cast<int>(id) - static_cast<int>(ControlId::OptLock0);
  return index >= 0 && index < 3 ? index : -1;
}

// The control's row in kLayout, which is also its place in a face's array of
// controls: the rows follow the ids, from FrameFile up. An id of no control
// (a toolkit's number cast) is the caller's fault.
constexpr std::size_t LayoutIndex(ControlId id) {
  const int row = static_cast<int>(id) - static_cast<int>(ControlId::FrameFile);
  if (row < 0 || row >= static_cast<int>(kLayout.size()))
    throw Error(ErrorNumber::Internal, "Internal error: no control has this id");
  return static_cast<std::size_t>(row);
}

constexpr bool RowsFollowIds() {
  for (std::size_t i = 0; i < kLayout.size(); ++i)
    if (LayoutIndex(kLayout[i].id) != i) return false;
  return true;
}
static_assert(RowsFollowIds(), "kLayout lists the controls in the order of their ids");

constexpr const Placement& PlacementOf(ControlId id) {
  return kLayout[LayoutIndex(id)];
}

}  // namespace quorrin
