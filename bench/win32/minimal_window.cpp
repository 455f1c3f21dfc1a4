// The smallest Win32 program with a window, built exactly as quorrin.exe is:
// the yardstick for quorrin.exe's start-up time (scripts/measure-windows).
// Built with QUORRIN_START_COMMON_CONTROLS it also loads common controls 6,
// as every program with controls must, for a second, labelled comparison.
#include <windows.h>

#include "bench_window.h"
#ifdef QUORRIN_START_COMMON_CONTROLS
#include <commctrl.h>
#endif

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
#ifdef QUORRIN_START_COMMON_CONTROLS
  INITCOMMONCONTROLSEX classes{sizeof classes, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&classes);
#endif
  HWND hwnd = quorrin::bench::MakeTopLevel(instance, L"MinimalWindow", L"Minimal", 641, 281);
  ShowWindow(hwnd, showCommand);
  return quorrin::bench::RunMessages(nullptr);
}
