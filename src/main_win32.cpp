// Quorrin on Win32, the Windows program: one window and its message loop.
#include "window/win32/form_window.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int showCommand) {
  quorrin::win32::FormWindow window;
  if (!window.Create()) {
    MessageBoxW(nullptr, L"The window could not be created.", L"Quorrin", MB_OK | MB_ICONERROR);
    return 1;
  }
  window.Show(showCommand);
  return quorrin::win32::RunMessageLoop(window);
}
