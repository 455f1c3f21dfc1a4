// The window class and styles each row of the layout table is made with, so
// that quorrin.exe and its start-up yardstick (bench/win32/control_form.cpp)
// make the same controls.
#pragma once

#include <windows.h>

#include "window/layout.h"

namespace quorrin::win32 {

// The unit list's drop-down part, beyond the box the table gives.
inline constexpr int kListTwips = 1800;

struct ControlClass {
  const wchar_t* className = L"BUTTON";
  DWORD style = WS_CHILD | WS_VISIBLE;
  DWORD exStyle = 0;
  // False where the window text is no caption: the boxes, the list, the picture.
  bool captioned = true;
};

inline ControlClass ClassOf(const Placement& place) {
  ControlClass made;
  switch (place.kind) {
    // A frame lies beneath the controls it holds and leaves them out when it paints.
    case ControlKind::Frame: made.style |= BS_GROUPBOX | WS_CLIPSIBLINGS; break;
    case ControlKind::Label:
      made.className = L"STATIC";
      made.style |= SS_LEFT;
      break;
    case ControlKind::TextBox:
      made.className = L"EDIT";
      made.style |= WS_TABSTOP | ES_AUTOHSCROLL;
      made.exStyle = WS_EX_CLIENTEDGE;
      made.captioned = false;
      break;
    case ControlKind::Button:
      made.style |=
          WS_TABSTOP | (place.initial & kDefaultButton ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
      break;
    case ControlKind::CheckBox: made.style |= WS_TABSTOP | BS_AUTOCHECKBOX; break;
    case ControlKind::DropDownList:
      made.className = L"COMBOBOX";
      made.style |= WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;
      made.captioned = false;
      break;
    // The options are one tab stop, the checked one (the window marks it).
    case ControlKind::OptionButton: made.style |= BS_AUTORADIOBUTTON | BS_MULTILINE; break;
    case ControlKind::Image:
      made.className = L"STATIC";
      made.style |= SS_OWNERDRAW;
      made.captioned = false;
      break;
  }
  // The options are one group; every other control starts a group of its own,
  // so the arrow keys move among the options only.
  if (place.id != ControlId::OptLock1 && place.id != ControlId::OptLock2) made.style |= WS_GROUP;
  return made;
}

}  // namespace quorrin::win32
