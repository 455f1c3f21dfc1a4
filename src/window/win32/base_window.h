// A thin window class: the object stores itself with its window at creation
// and every message goes to T::HandleMessage. No global state.
#pragma once

#include <windows.h>

namespace quorrin::win32 {

// T is the class derived from this one. The window's user data points to the object, and hwnd_
// back to the window, from WM_NCCREATE until WM_NCDESTROY or the destructor.
template <typename T>
class BaseWindow {
 public:
  BaseWindow() = default;
  // A copy would hold the same handle, and both destructors would destroy it.
  BaseWindow(const BaseWindow&) = delete;
  BaseWindow& operator=(const BaseWindow&) = delete;
  virtual ~BaseWindow() {
    if (hwnd_) {
      // Cleared first because the derived part is already gone: the messages DestroyWindow sends
      // then go to DefWindowProcW instead of HandleMessage.
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      DestroyWindow(hwnd_);
    }
  }

  HWND Window() const { return hwnd_; }

 protected:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    T* self = nullptr;
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      self = static_cast<T*>(create->lpCreateParams);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      self->hwnd_ = hwnd;
    } else {
      self = reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    }
    // Some messages, such as WM_GETMINMAXINFO, come before WM_NCCREATE, when no object is stored
    // yet.
    if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      // This is the window's last message; forgetting the handle keeps the destructor from
      // destroying it again.
      self->hwnd_ = nullptr;
      return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    return self->HandleMessage(message, wParam, lParam);
  }

  // Registers the class once and creates the window; false on failure.
  bool CreateTopLevel(const wchar_t* className, const wchar_t* caption, DWORD style, HICON icon,
                      HICON smallIcon, int width = CW_USEDEFAULT, int height = CW_USEDEFAULT) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    if (!GetClassInfoExW(instance, className, &wc)) {
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = T::WindowProc;
      wc.hInstance = instance;
      wc.lpszClassName = className;
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
      wc.hIcon = icon;
      wc.hIconSm = smallIcon;
      if (!RegisterClassExW(&wc)) return false;
    }
    CreateWindowExW(0, className, caption, style, CW_USEDEFAULT, CW_USEDEFAULT, width, height,
                    nullptr, nullptr, instance, this);
    // WindowProc set hwnd_ during CreateWindowExW, and clears it again if a later creation step
    // fails.
    return hwnd_ != nullptr;
  }

  HWND hwnd_ = nullptr;
};

}  // namespace quorrin::win32
