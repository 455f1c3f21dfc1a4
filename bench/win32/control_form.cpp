// A form with the controls of quorrin.exe's window and nothing of the
// program: the same 27 rows of the layout table and the lock options' group,
// each of the same class and style, at its place, in the system's message
// font, the unit list filled and the initial checks and greyed controls set,
// made in the same order. No logic, no icons, no font fitting, no first
// values: the yardstick of what a form this size costs to start, against
// which scripts/measure-windows holds quorrin.exe.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <string>
#include <string_view>

#include "bench_window.h"
#include "dims/units.h"
#include "window/lock_group.h"
#include "window/scaling.h"
#include "window/win32/control_style.h"

namespace {

using namespace quorrin;

// The table's captions are ASCII.
std::wstring Wide(std::string_view text) {
  return std::wstring(text.begin(), text.end());
}

RECT ToRect(const PixelRect& r) {
  return {r.left, r.top, r.Right(), r.Bottom()};
}

RECT ControlRect(const Placement& place, int dpi) {
  RECT r = ToRect(InWindowPixels(place.rect, place.container, dpi));
  if (place.kind == ControlKind::DropDownList) r.bottom += TwipsToPixels(win32::kListTwips, dpi);
  return r;
}

HWND Make(HWND parent, const wchar_t* className, const std::wstring& caption, DWORD style,
          DWORD exStyle, const RECT& r, int id) {
  return CreateWindowExW(exStyle, className, caption.c_str(), style, r.left, r.top,
                         r.right - r.left, r.bottom - r.top, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         GetModuleHandleW(nullptr), nullptr);
}

void MakeControls(HWND window, HFONT font, int dpi) {
  for (const Placement& place : kLayout) {
    const win32::ControlClass made = win32::ClassOf(place);
    if (place.id == kLockOptions.front()) {
      const RECT group = ToRect(LockGroupPixels([dpi](ControlId id) {
        const RECT r = ControlRect(PlacementOf(id), dpi);
        return PixelRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
      }));
      HWND box = Make(window, L"BUTTON", Wide(kLockGroupCaption),
                      WS_CHILD | WS_VISIBLE | WS_GROUP | BS_GROUPBOX, 0, group, 150);
      SendMessageW(box, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    HWND control =
        Make(window, made.className, made.captioned ? Wide(place.caption) : L"", made.style,
             made.exStyle, ControlRect(place, dpi), static_cast<int>(place.id));
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (place.kind == ControlKind::Frame)
      SetWindowPos(control, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (place.initial & (kChecked | kSelected)) SendMessageW(control, BM_SETCHECK, BST_CHECKED, 0);
    if (place.initial & kDisabled) EnableWindow(control, FALSE);
    if (place.kind == ControlKind::DropDownList)
      for (const Unit& unit : kWindowUnits)
        SendMessageW(control, CB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>(Wide(unit.listName).c_str()));
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  INITCOMMONCONTROLSEX classes{sizeof classes, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&classes);
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  const PixelRect client = PixelsOf(kClientAreaAtStart, dpi);
  RECT outer{0, 0, client.width, client.height};
  AdjustWindowRectEx(&outer, WS_OVERLAPPEDWINDOW, FALSE, 0);

  HWND hwnd = bench::MakeTopLevel(instance, L"ControlForm", L"Form", outer.right - outer.left,
                                  outer.bottom - outer.top);
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);
  MakeControls(hwnd, font, dpi);
  ShowWindow(hwnd, showCommand);
  UpdateWindow(hwnd);
  const int status = bench::RunMessages(hwnd);
  DeleteObject(font);
  return status;
}
