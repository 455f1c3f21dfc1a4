#include "window/win32/form_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include <vector>

#include "window/access_keys.h"
#include "window/lock_group.h"
#include "window/preview_job.h"
#include "window/scaling.h"
#include "window/tab_walk.h"
#include "window/win32/control_style.h"
#include "window/win32/file_dialog.h"
#include "window/win32/system_library.h"
#include "window/win32/wide_text.h"

namespace quorrin::win32 {

namespace {

constexpr wchar_t kClassName[] = L"QuorrinFormMain";
constexpr int kIconResource = 1;
// The edit class's own procedure, which the boxes' BoxProc hands every message on to.
WNDPROC editProc = nullptr;

// The lock options' group of their own: a group box that a screen reader
// finds above them and names, and that draws nothing, so the form looks as
// it did. It keeps the button class's hit test, which lets the mouse through.
constexpr int kLockGroupId = 150;
WNDPROC groupBoxProc = nullptr;

LRESULT CALLBACK UnpaintedGroupProc(HWND group, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(group, &paint);
      EndPaint(group, &paint);
      return 0;
    }
    case WM_ERASEBKGND: return 1;  // the window's own background lies beneath
    case WM_PRINT:
    case WM_PRINTCLIENT: return 0;
    default: return CallWindowProcW(groupBoxProc, group, message, wParam, lParam);
  }
}
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;

int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : kDefaultDpi;
}

int WindowDpi(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto getDpi =
      SystemLibraryFunction<GetDpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
  if (getDpi) {
    const UINT dpi = getDpi(window);
    if (dpi > 0) return static_cast<int>(dpi);
  }
  return ScreenDpi();
}

RECT OuterForClient(int clientWidth, int clientHeight, int dpi) {
  using AdjustFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust =
      SystemLibraryFunction<AdjustFn>(L"user32.dll", "AdjustWindowRectExForDpi");
  RECT r{0, 0, clientWidth, clientHeight};
  if (adjust)
    adjust(&r, kWindowStyle, FALSE, 0, static_cast<UINT>(dpi));
  else
    AdjustWindowRectEx(&r, kWindowStyle, FALSE, 0);
  return r;
}

// The system's message font at `dpi`.
HFONT MessageFont(int dpi) {
  using ParametersForDpiFn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
  static const auto forDpi =
      SystemLibraryFunction<ParametersForDpiFn>(L"user32.dll", "SystemParametersInfoForDpi");
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (forDpi &&
      forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, static_cast<UINT>(dpi))) {
    return CreateFontIndirectW(&metrics.lfMessageFont);
  }
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
    return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  metrics.lfMessageFont.lfHeight = MulDiv(metrics.lfMessageFont.lfHeight, dpi, ScreenDpi());
  return CreateFontIndirectW(&metrics.lfMessageFont);
}

// The program's icon, `side` pixels square.
HICON ProgramIcon(int side) {
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResource),
                                       IMAGE_ICON, side, side, LR_DEFAULTCOLOR));
}

RECT ToRect(const PixelRect& r) {
  return {r.left, r.top, r.Right(), r.Bottom()};
}

PixelRect ToPixelRect(const RECT& r) {
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// The window's outer size for the client area at start at `dpi`.
SIZE OuterSizeAtStart(int dpi) {
  const PixelRect client = PixelsOf(kClientAreaAtStart, dpi);
  const RECT outer = OuterForClient(client.width, client.height, dpi);
  return {outer.right - outer.left, outer.bottom - outer.top};
}

std::string LocaleText(LCTYPE type, const char* fallback) {
  wchar_t text[16] = {};
  const int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, text, 16);
  if (n <= 1) return fallback;
  return Utf8(std::wstring_view(text, static_cast<std::size_t>(n - 1)));
}

// A Yes/No message box has no Cancel button, so the system ignores Escape in
// it; this hook makes Escape answer No while the box is open.
HHOOK escapeHook = nullptr;
LRESULT CALLBACK EscapeAnswersNo(int code, WPARAM wParam, LPARAM lParam) {
  auto* msg = reinterpret_cast<MSG*>(lParam);
  if (code == MSGF_DIALOGBOX && msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) {
    HWND box = GetAncestor(msg->hwnd, GA_ROOT);
    if (box && GetDlgItem(box, IDNO)) {
      PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(box, IDNO)));
      return 1;
    }
  }
  return CallNextHookEx(escapeHook, code, wParam, lParam);
}

}  // namespace

FormWindow::FormWindow(Dialogs dialogs) : dialogs_(std::move(dialogs)) {}

FormWindow::~FormWindow() {
  // The boxes lose the focus while the window is torn down: no handler then.
  created_ = false;
  if (hwnd_) {
    DestroyWindow(hwnd_);
    hwnd_ = nullptr;
  }
  if (font_) DeleteObject(font_);
  for (HICON icon : {icon_, smallIcon_, previewIcon_})
    if (icon) DestroyIcon(icon);
}

bool FormWindow::Create() {
  INITCOMMONCONTROLSEX classes{sizeof classes, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&classes);
  icon_ = ProgramIcon(GetSystemMetrics(SM_CXICON));
  smallIcon_ = ProgramIcon(GetSystemMetrics(SM_CXSMICON));
  // Made at its size for the screen's DPI, which is the window's own unless
  // it lands on another monitor: resizing it afterwards costs start-up time.
  const int screenDpi = ScreenDpi();
  const SIZE guessed = OuterSizeAtStart(screenDpi);
  if (!CreateTopLevel(kClassName, Wide(kWindowCaption).c_str(), kWindowStyle, icon_, smallIcon_,
                      guessed.cx, guessed.cy))
    return false;
  dpi_ = WindowDpi(hwnd_);
  // Files dropped from the shell come as WM_DROPFILES. The style is what
  // DragAcceptFiles sets; shell32 is loaded only once something is dropped.
  SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, GetWindowLongPtrW(hwnd_, GWL_EXSTYLE) | WS_EX_ACCEPTFILES);
  // Each control is made at its place and with its font at once: moving and
  // restyling 27 controls afterwards costs more start-up time than the rest.
  font_ = FittingFont();
  CreateControls();
  SetListFieldHeight();
  if (dpi_ != screenDpi) {
    const SIZE outer = OuterSizeAtStart(dpi_);
    SetWindowPos(hwnd_, nullptr, 0, 0, outer.cx, outer.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  form_.Form_Load();
  created_ = true;
  return true;
}

void FormWindow::Show(int showCommand) {
  ShowWindow(hwnd_, showCommand);
  UpdateWindow(hwnd_);
  form_.Form_Resize();  // the first resize event, after start-up
  for (ControlId id : kTabOrder) {
    HWND control = Control(id);
    if (IsWindowEnabled(control)) {
      SetFocus(control);
      break;
    }
  }
}

HWND FormWindow::Control(ControlId id) const {
  return controls_[id];
}

RECT FormWindow::ControlRect(const Placement& place) const {
  RECT r = PlacedRect(place);
  if (place.kind == ControlKind::DropDownList) r.bottom += TwipsToPixels(kListTwips, dpi_);
  return r;
}

RECT FormWindow::PlacedRect(const Placement& place) const {
  const TwipsRect& r = place.id == ControlId::ImgPreview ? previewRect_ : place.rect;
  return ToRect(InWindowPixels(r, place.container, dpi_));
}

void FormWindow::CreateControls() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  for (const Placement& place : kLayout) {
    const ControlClass made = ClassOf(place);
    // '&' marks the access key, which the dialog manager underlines and
    // answers (IsDialogMessage, from the message loop).
    const std::wstring caption = made.captioned ? Wide(CaptionWithAccessKey(place.id)) : L"";
    if (place.id == kLockOptions.front()) CreateLockGroup();
    const RECT r = ControlRect(place);
    HWND control =
        CreateWindowExW(made.exStyle, made.className, caption.c_str(), made.style, r.left, r.top,
                        r.right - r.left, r.bottom - r.top, hwnd_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(place.id)), instance, nullptr);
    controls_[place.id] = control;
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    if (place.kind == ControlKind::Frame)
      SetWindowPos(control, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (place.initial & kChecked) SendMessageW(control, BM_SETCHECK, BST_CHECKED, 0);
    if (place.initial & kSelected) SendMessageW(control, BM_SETCHECK, BST_CHECKED, 0);
    if (place.initial & kDisabled) EnableWindow(control, FALSE);
    if (place.kind == ControlKind::TextBox) {
      // The window's procedure put in front of the box's own, which keeps the
      // box's class: a subclass made with SetWindowSubclass looks itself up in
      // a window property, a request to wineserver for every message.
      editProc = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(BoxProc)));
    }
    if (place.kind == ControlKind::DropDownList)
      for (const Unit& unit : kWindowUnits)
        SendMessageW(control, CB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>(Wide(unit.listName).c_str()));
  }
  MarkCheckedLock();
}

// A group of options is one tab stop, its checked option: Tab enters the group
// there and the arrow keys move the choice inside it.
// Made just before the first option, so that it lies right above the three
// in the window order, where readers look for a control's group box.
void FormWindow::CreateLockGroup() {
  const RECT r = LockGroupRect();
  lockGroup_ = CreateWindowExW(0, L"BUTTON", Wide(kLockGroupCaption).c_str(),
                               WS_CHILD | WS_VISIBLE | WS_GROUP | BS_GROUPBOX, r.left, r.top,
                               r.right - r.left, r.bottom - r.top, hwnd_,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(kLockGroupId)),
                               GetModuleHandleW(nullptr), nullptr);
  groupBoxProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(lockGroup_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(UnpaintedGroupProc)));
}

RECT FormWindow::LockGroupRect() const {
  return ToRect(
      LockGroupPixels([this](ControlId id) { return ToPixelRect(ControlRect(PlacementOf(id))); }));
}

void FormWindow::MarkCheckedLock() {
  for (int lock = 0; lock < 3; ++lock) {
    HWND option = Control(OptLockId(lock));
    const LONG_PTR style = GetWindowLongPtrW(option, GWL_STYLE);
    const bool checked = SendMessageW(option, BM_GETCHECK, 0, 0) == BST_CHECKED;
    const LONG_PTR marked = checked ? style | WS_TABSTOP : style & ~LONG_PTR{WS_TABSTOP};
    if (marked != style) SetWindowLongPtrW(option, GWL_STYLE, marked);
  }
}

void FormWindow::LayOut() {
  for (const Placement& place : kLayout) {
    const RECT r = ControlRect(place);
    SetWindowPos(Control(place.id), nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  const RECT group = LockGroupRect();
  SetWindowPos(lockGroup_, nullptr, group.left, group.top, group.right - group.left,
               group.bottom - group.top, SWP_NOZORDER | SWP_NOACTIVATE);
  SetListFieldHeight();
  InvalidateRect(hwnd_, nullptr, TRUE);
}

void FormWindow::SetListFieldHeight() {
  // The list's closed height is its selection field's, set apart from the window's.
  HWND combo = Control(ControlId::ComboUnits);
  const int closed = TwipsToPixels(PlacementOf(ControlId::ComboUnits).rect.height, dpi_);
  const int borders = 2 * GetSystemMetrics(SM_CYEDGE) + 2;
  // Setting it resizes the list and its drop-down window even when nothing
  // changes, which at start-up (where the font's own height usually fits) costs 2 ms.
  const int field = closed - borders;
  if (field > 0 && SendMessageW(combo, CB_GETITEMHEIGHT, WPARAM(-1), 0) != field)
    SendMessageW(combo, CB_SETITEMHEIGHT, WPARAM(-1), field);
}

bool FormWindow::CaptionsFit(HFONT font) const {
  HDC dc = GetDC(hwnd_);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  // The check mark or option circle and the gap after it.
  const int mark = GetSystemMetrics(SM_CXMENUCHECK) + MulDiv(4, dpi_, kDefaultDpi);
  bool fits = true;
  for (const Placement& place : kLayout) {
    const RECT box = PlacedRect(place);
    const int width = box.right - box.left, height = box.bottom - box.top;
    const bool marked =
        place.kind == ControlKind::CheckBox || place.kind == ControlKind::OptionButton;
    const PixelSize room{marked ? width - mark : width, height};
    const std::wstring caption = Wide(CaptionWithAccessKey(place.id));
    RECT needed{0, 0, room.width, 0};
    switch (place.kind) {
      case ControlKind::Label:
      case ControlKind::CheckBox:
        DrawTextW(dc, caption.c_str(), -1, &needed, DT_CALCRECT | DT_SINGLELINE);
        needed.bottom = metrics.tmHeight;
        break;
      case ControlKind::OptionButton:
        DrawTextW(dc, caption.c_str(), -1, &needed, DT_CALCRECT | DT_WORDBREAK);
        break;
      case ControlKind::TextBox:
      case ControlKind::DropDownList: needed.bottom = metrics.tmHeight; break;
      default: continue;
    }
    fits = fits && CaptionFits(place.kind, room, {needed.right, needed.bottom});
  }
  SelectObject(dc, old);
  ReleaseDC(hwnd_, dc);
  return fits;
}

HFONT FormWindow::FittingFont() const {
  // The layout is fixed in twips; a system font too large for it is made
  // smaller, a pixel at a time, until every caption can be read.
  LOGFONTW wanted{};
  HFONT font = MessageFont(dpi_);
  GetObjectW(font, sizeof wanted, &wanted);
  const int smallest = -MulDiv(7, dpi_, 72);  // 7 points
  while (!CaptionsFit(font) && wanted.lfHeight < smallest) {
    wanted.lfHeight += 1;  // heights are negative: one pixel less
    DeleteObject(font);
    font = CreateFontIndirectW(&wanted);
  }
  return font;
}

void FormWindow::UpdateFont() {
  HFONT old = font_;
  font_ = FittingFont();
  for (HWND control : controls_)
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  LayOut();
  if (old) DeleteObject(old);
}

// ---- What the form asks of its controls ---------------------------------------------

void FormWindow::SetDimText(int slot, const std::string& text) {
  // WM_SETTEXT raises EN_CHANGE at once, inside this call, as typing does.
  SetWindowTextW(DimBox(slot), Wide(text).c_str());
}

std::string FormWindow::DimText(int slot) const {
  return Utf8(WindowText(DimBox(slot)));
}

void FormWindow::SetDimLocked(int slot, bool locked) {
  // Restyling and repainting a box costs start-up time, where most boxes
  // already are as asked; the box's read-only state always follows locked_.
  if (locked_[static_cast<std::size_t>(slot)] == locked) return;
  locked_[static_cast<std::size_t>(slot)] = locked;
  SendMessageW(DimBox(slot), EM_SETREADONLY, locked, 0);
  InvalidateRect(DimBox(slot), nullptr, TRUE);
}

void FormWindow::SetPathText(const std::string& text) {
  SetWindowTextW(Control(ControlId::TextFilePath), Wide(text).c_str());
}

void FormWindow::SetApplyEnabled(bool enabled) {
  EnableWindow(Control(ControlId::CmdApply), enabled);
}

void FormWindow::SetApplyDefault(bool isDefault) {
  SendMessageW(Control(ControlId::CmdApply), BM_SETSTYLE,
               isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

void FormWindow::SelectUnit(int index) {
  // CB_SETCURSEL notifies nothing; the form expects its click event all the same.
  SendMessageW(Control(ControlId::ComboUnits), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  form_.ComboUnits_Click();
}

int FormWindow::UnitIndex() const {
  const LRESULT index = SendMessageW(Control(ControlId::ComboUnits), CB_GETCURSEL, 0, 0);
  return index == CB_ERR ? -1 : static_cast<int>(index);
}

CheckValue FormWindow::SquarePixels() const {
  switch (SendMessageW(Control(ControlId::ChxSquare), BM_GETCHECK, 0, 0)) {
    case BST_CHECKED: return CheckValue::Checked;
    case BST_INDETERMINATE: return CheckValue::Grayed;
    default: return CheckValue::Unchecked;
  }
}

void FormWindow::PressButton(ControlId button) {
  // The click's notification itself: BM_CLICK would move the focus first.
  HWND control = Control(button);
  if (!IsWindowEnabled(control)) return;
  SendMessageW(hwnd_, WM_COMMAND, MAKEWPARAM(static_cast<int>(button), BN_CLICKED),
               reinterpret_cast<LPARAM>(control));
}

std::optional<ControlId> FormWindow::FocusedControl() const {
  HWND focused = GetFocus();
  if (!focused || !IsChild(hwnd_, focused)) return std::nullopt;
  return controls_.IdOf(focused);
}

void FormWindow::LoadPicture(const std::string& path) {
  // A large picture takes seconds to decode: a worker decodes it while this
  // thread dispatches painting only, under a busy cursor. Input stays in the
  // queue, so the loading steps and their prompts keep their order.
  struct Busy {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    ~Busy() {
      if (done) CloseHandle(done);
      SetCursor(previous);
    }
    Busy() = default;
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
  } busy;
  HANDLE done = busy.done;
  if (!done) throw Error(ErrorNumber::OutOfMemory, "Out of memory");
  PreviewJob<PreviewBitmap> job;
  job.Start([&path] { return LoadPreviewBitmap(path); }, [done] { SetEvent(done); });
  // Painting comes as WAIT_OBJECT_0 + 1; the decoder's end, or a failed
  // wait, ends the loop (Take then waits for the decoder).
  while (MsgWaitForMultipleObjectsEx(1, &done, INFINITE, QS_PAINT, MWMO_INPUTAVAILABLE) ==
         WAIT_OBJECT_0 + 1) {
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageW(&msg);
  }
  picture_ = job.Take();
  InvalidateRect(Control(ControlId::ImgPreview), nullptr, TRUE);
}

std::optional<ChosenFile> FormWindow::ChooseFile() {
  if (dialogs_.chooseFile) return dialogs_.chooseFile();
  return ChooseBitmapFile(hwnd_);
}

bool FormWindow::AskYesNo(const std::string& title, const std::string& text) {
  if (dialogs_.askYesNo) return dialogs_.askYesNo(title, text);
  escapeHook = SetWindowsHookExW(WH_MSGFILTER, EscapeAnswersNo, nullptr, GetCurrentThreadId());
  const int answer = MessageBoxW(hwnd_, Wide(text).c_str(), Wide(title).c_str(),
                                 MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON1);
  if (escapeHook) UnhookWindowsHookEx(escapeHook);
  escapeHook = nullptr;
  return answer == IDYES;
}

void FormWindow::ShowError(const std::string& title, const std::string& text) {
  if (dialogs_.showError) return dialogs_.showError(title, text);
  MessageBoxW(hwnd_, Wide(text).c_str(), Wide(title).c_str(), MB_OK | MB_ICONERROR);
}

void FormWindow::ShowWarning(const std::string& title, const std::string& text) {
  if (dialogs_.showWarning) return dialogs_.showWarning(title, text);
  MessageBoxW(hwnd_, Wide(text).c_str(), Wide(title).c_str(), MB_OK | MB_ICONWARNING);
}

WindowSizes FormWindow::Sizes() const {
  RECT outer{}, client{};
  GetWindowRect(hwnd_, &outer);
  GetClientRect(hwnd_, &client);
  return SizesInTwips(IsIconic(hwnd_) != FALSE,
                      {outer.right - outer.left, outer.bottom - outer.top},
                      {client.right, client.bottom}, dpi_);
}

void FormWindow::PlacePreview(const TwipsRect& rect) {
  previewRect_ = rect;
  const RECT r = PlacedRect(PlacementOf(ControlId::ImgPreview));
  HWND preview = Control(ControlId::ImgPreview);
  SetWindowPos(preview, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(preview, nullptr, FALSE);
}

void FormWindow::ResizeWindow(int outerWidth, int outerHeight) {
  const PixelSize outer = PixelsAtLeast(outerWidth, outerHeight, dpi_);
  SetWindowPos(hwnd_, nullptr, 0, 0, outer.width, outer.height,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void FormWindow::Quit() {
  quitRequested_ = true;
  PostQuitMessage(0);  // taken by the loop once the running handler has returned
}

NumberSymbols FormWindow::LocaleSymbols() const {
  return {LocaleText(LOCALE_STHOUSAND, ","), LocaleText(LOCALE_SDECIMAL, "."),
          LocaleText(LOCALE_SNEGATIVESIGN, "-")};
}

// ---- Messages -------------------------------------------------------------------------

LRESULT FormWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
      return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
      return OnControlColour(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam),
                             message == WM_CTLCOLOREDIT);
    case WM_DRAWITEM: OnDrawPreview(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)); return TRUE;
    case WM_SIZE:
      if (created_) form_.Form_Resize();
      return 0;
    case WM_GETMINMAXINFO:
      if (created_) OnMinMaxInfo(*reinterpret_cast<MINMAXINFO*>(lParam));
      return 0;
    case WM_DPICHANGED:
      OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_ACTIVATE: OnActivate(LOWORD(wParam) != WA_INACTIVE); return 0;
    case WM_DROPFILES: OnDropFiles(wParam); return 0;
    case WM_SETTINGCHANGE:
      if (wParam == SPI_SETNONCLIENTMETRICS) UpdateFont();
      return 0;
    case WM_SYSCOLORCHANGE:
      // Common controls learn of new system colours from their parent only.
      for (HWND control : controls_) SendMessageW(control, WM_SYSCOLORCHANGE, wParam, lParam);
      RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
      return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcW(hwnd_, message, wParam, lParam);
  }
}

void FormWindow::OnCommand(int id, int code, HWND control) {
  if (!created_ || !control) return;
  const auto controlId = static_cast<ControlId>(id);
  if (const int slot = DimSlotOf(controlId); slot >= 0) {
    if (code == EN_CHANGE) form_.TextDim_Change(slot);
    return;
  }
  if (const int lock = LockIndexOf(controlId); lock >= 0) {
    if (code == BN_CLICKED && SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED) {
      MarkCheckedLock();
      form_.OptLock_Click(lock);
    }
    return;
  }
  switch (controlId) {
    case ControlId::TextFilePath:
      if (code == EN_SETFOCUS) form_.TextFilePath_GotFocus();
      if (code == EN_KILLFOCUS) form_.TextFilePath_LostFocus();
      return;
    case ControlId::ComboUnits:
      if (code == CBN_SELCHANGE) form_.ComboUnits_Click();
      return;
    case ControlId::CmdFileBrowse:
      if (code == BN_CLICKED) form_.CmdFileBrowse_Click();
      return;
    case ControlId::CmdRestore:
      if (code == BN_CLICKED) form_.CmdRestore_Click();
      return;
    case ControlId::CmdApply:
      if (code == BN_CLICKED) form_.CmdApply_Click();
      return;
    default: return;
  }
}

LRESULT FormWindow::OnControlColour(HDC dc, HWND control, bool editMessage) {
  const int slot = DimSlotOf(static_cast<ControlId>(GetDlgCtrlID(control)));
  if (slot < 0 || !IsChild(hwnd_, control)) {
    const UINT message = editMessage ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC;
    return DefWindowProcW(hwnd_, message, reinterpret_cast<WPARAM>(dc),
                          reinterpret_cast<LPARAM>(control));
  }
  // The locked look: grey text on the button face; otherwise the window's colours.
  const bool locked = locked_[static_cast<std::size_t>(slot)];
  const int text = locked ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT;
  const int back = locked ? COLOR_BTNFACE : COLOR_WINDOW;
  SetTextColor(dc, GetSysColor(text));
  SetBkColor(dc, GetSysColor(back));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(back));
}

void FormWindow::OnDrawPreview(const DRAWITEMSTRUCT& item) {
  if (item.CtlID != static_cast<UINT>(ControlId::ImgPreview)) return;
  const RECT& box = item.rcItem;
  if (picture_) {
    DrawStretched(item.hDC, box, *picture_);
    return;
  }
  FillRect(item.hDC, &box, GetSysColorBrush(COLOR_BTNFACE));
  // Loaded when first drawn rather than before the window is shown.
  if (!previewIcon_) previewIcon_ = ProgramIcon(32);
  if (previewIcon_)
    DrawIconEx(item.hDC, box.left, box.top, previewIcon_, box.right - box.left,
               box.bottom - box.top, 0, nullptr, DI_NORMAL);
}

void FormWindow::OnDpiChanged(int dpi, const RECT& suggested) {
  dpi_ = dpi > 0 ? dpi : dpi_;
  UpdateFont();
  SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void FormWindow::OnMinMaxInfo(MINMAXINFO& info) {
  // Keeps a drag from going below the limits at all; the form's rule covers
  // sizes set any other way.
  const MinimumSize minimum = MinimumOuterSize(Sizes());
  const PixelSize least = PixelsAtLeast(minimum.outerWidth, minimum.outerHeight, dpi_);
  info.ptMinTrackSize.x = least.width;
  info.ptMinTrackSize.y = least.height;
}

void FormWindow::OnActivate(bool active) {
  // The focus leaves with the window and comes back to the same control, as
  // in a dialog, instead of to the window itself.
  if (!active) {
    HWND focused = GetFocus();
    if (focused && IsChild(hwnd_, focused)) focusBeforeDeactivation_ = focused;
    return;
  }
  HWND restore = focusBeforeDeactivation_;
  if (restore && IsWindow(restore) && IsWindowEnabled(restore)) SetFocus(restore);
}

void FormWindow::OnDropFiles(WPARAM handle) {
  const auto drop = reinterpret_cast<HDROP>(handle);
  using QueryFn = UINT(WINAPI*)(HDROP, UINT, LPWSTR, UINT);
  using FinishFn = void(WINAPI*)(HDROP);
  static const auto query = SystemLibraryFunction<QueryFn>(L"shell32.dll", "DragQueryFileW");
  static const auto finish = SystemLibraryFunction<FinishFn>(L"shell32.dll", "DragFinish");
  if (!query || !finish) return;
  Dropped dropped;
  const UINT count = query(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    std::vector<wchar_t> path(query(drop, i, nullptr, 0) + 1, L'\0');
    query(drop, i, path.data(), static_cast<UINT>(path.size()));
    const std::string utf8 = Utf8(path.data());
    dropped.files.push_back({utf8, utf8});
  }
  finish(drop);
  // The message is posted after the drag has ended, so a message box or a
  // load here keeps no other program waiting.
  if (created_) form_.Form_DragDrop(dropped);
}

void FormWindow::MoveTabFocus(bool backwards) {
  const std::optional<ControlId> next =
      NextTabStop(FocusedControl(), backwards, [this](ControlId id) {
        HWND control = Control(id);
        return IsWindowEnabled(control) && IsWindowVisible(control) &&
               (GetWindowLongPtrW(control, GWL_STYLE) & WS_TABSTOP);
      });
  if (!next) return;
  SetFocus(Control(*next));
  // Tabbing into a box selects its text, as in any dialog.
  if (PlacementOf(*next).kind == ControlKind::TextBox)
    SendMessageW(Control(*next), EM_SETSEL, 0, -1);
}

// Alt+letter, as the Qt face answers it: a label's key moves the focus to
// the control it names; any other control takes the focus, so a box being
// left is committed, and is clicked.
bool FormWindow::AccessKey(wchar_t letter) {
  if (letter <= 0 || letter > 0x7F) return false;
  const std::optional<ControlId> keyed = ControlOfAccessKey(static_cast<char>(letter));
  if (!keyed) return false;
  const ControlId targetId = AccessKeyTarget(*keyed);
  HWND target = Control(targetId);
  if (!IsWindowEnabled(target)) return true;
  SetFocus(target);
  if (targetId == *keyed) SendMessageW(target, BM_CLICK, 0, 0);
  return true;
}

bool FormWindow::PreTranslate(MSG& msg) {
  if (!hwnd_ || (msg.hwnd != hwnd_ && !IsChild(hwnd_, msg.hwnd))) return false;
  if (msg.message == WM_SYSCHAR) return AccessKey(static_cast<wchar_t>(msg.wParam));
  if (msg.message != WM_KEYDOWN) return false;
  if (GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0) return false;
  switch (msg.wParam) {
    case VK_RETURN:
    case VK_ESCAPE:
      // An open list takes both keys itself.
      if (SendMessageW(Control(ControlId::ComboUnits), CB_GETDROPPEDSTATE, 0, 0)) return false;
      if (msg.wParam == VK_RETURN)
        form_.Form_EnterKey();
      else
        form_.Form_EscapeKey();
      return true;
    case VK_TAB: MoveTabFocus(GetKeyState(VK_SHIFT) < 0); return true;
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN: return IsDialogMessageW(hwnd_, &msg) != FALSE;
    default: return false;
  }
}

// ---- The boxes' focus ------------------------------------------------------------------

LRESULT CALLBACK FormWindow::BoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  const LRESULT result = CallWindowProcW(editProc, box, message, wParam, lParam);
  if (message == WM_KILLFOCUS) {
    // The form is found with its window, where BaseWindow keeps it.
    auto* self = reinterpret_cast<FormWindow*>(GetWindowLongPtrW(GetParent(box), GWLP_USERDATA));
    if (self) self->OnBoxFocusLost(box, reinterpret_cast<HWND>(wParam));
  }
  return result;
}

void FormWindow::OnBoxFocusLost(HWND box, HWND newFocus) {
  if (!created_) return;
  const int slot = DimSlotOf(static_cast<ControlId>(GetDlgCtrlID(box)));
  if (slot < 0) return;
  // Another program, a message box or the box's own menu taking the focus is
  // no move inside the window: the commit waits until the focus really moves on.
  if (!newFocus || newFocus == box || !IsChild(hwnd_, newFocus)) return;
  form_.TextDim_LostFocus(slot);
}

// ---- The loop ----------------------------------------------------------------------------

namespace {

void Dispatch(FormWindow& window, MSG& msg) {
  if (window.PreTranslate(msg)) return;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

}  // namespace

int RunMessageLoop(FormWindow& window) {
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) Dispatch(window, msg);
  return static_cast<int>(msg.wParam);
}

bool PumpMessages(FormWindow& window) {
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) return false;
    Dispatch(window, msg);
  }
  return true;
}

}  // namespace quorrin::win32
