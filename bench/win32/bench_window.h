// What the start-up yardsticks share: a top-level window of a class of their
// own that ends the program when it is closed, and the message loop.
#pragma once

#include <windows.h>

namespace quorrin::bench {

inline LRESULT CALLBACK QuitWhenDestroyed(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Registers `className` and makes its window, `width` by `height` outside.
inline HWND MakeTopLevel(HINSTANCE instance, const wchar_t* className, const wchar_t* title,
                         int width, int height) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = QuitWhenDestroyed;
  wc.hInstance = instance;
  wc.lpszClassName = className;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  RegisterClassW(&wc);
  return CreateWindowExW(0, className, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                         width, height, nullptr, nullptr, instance, nullptr);
}

// Until the window closes. A form's keys (Tab, Alt and a letter) go to the
// dialog manager first, as in quorrin.exe's loop; nullptr: a window with no
// controls.
inline int RunMessages(HWND form) {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (form && IsDialogMessageW(form, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

}  // namespace quorrin::bench
