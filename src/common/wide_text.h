// Text between UTF-8, the form's, the core's and the file layer's, and the
// UTF-16 of the Windows wide-character API: the one conversion every Windows
// part uses (the file layer, the Win32 face, quorrin-cli's command line).
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace quorrin {

// The text in the code page as UTF-16; none when `flags` holds
// MB_ERR_INVALID_CHARS and the text is not valid in that code page. Without
// that flag a byte that is no character becomes U+FFFD.
inline std::optional<std::wstring> WideFrom(std::string_view text, UINT codePage, DWORD flags) {
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(codePage, flags, text.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(codePage, flags, text.data(), size, wide.data(), n);
  return wide;
}

inline std::wstring Wide(std::string_view utf8) {
  return WideFrom(utf8, CP_UTF8, 0).value_or(std::wstring());
}

// UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
inline std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

}  // namespace quorrin

#endif
