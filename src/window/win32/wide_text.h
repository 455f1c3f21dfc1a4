// A window's text, and the conversions between UTF-8 and UTF-16 the face
// uses with it.
#pragma once

#include <windows.h>

#include <string>

#include "common/wide_text.h"

namespace quorrin::win32 {

using quorrin::Utf8;
using quorrin::Wide;

// A window's text.
inline std::wstring WindowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  return text;
}

}  // namespace quorrin::win32
