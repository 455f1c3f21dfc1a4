// Functions of system DLLs looked up when first called rather than imported:
// those the window needs only for a moment (the open dialog, the image
// decoder), so that starting the program does not pay for loading them, and
// those only newer Windows versions have (per-monitor DPI), so that the
// program also starts on the older ones.
#pragma once

#include "window/win32/base_window.h"

namespace quorrin::win32 {

// The function `name` of the system DLL `module`, or null when it has none
// (or the DLL is missing).
template <typename Function>
Function SystemLibraryFunction(const wchar_t* module, const char* name) {
  HMODULE library = GetModuleHandleW(module);
  if (!library) library = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!library) library = LoadLibraryW(module);  // systems without the search flag
  if (!library) return nullptr;
  const FARPROC found = GetProcAddress(library, name);
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

}  // namespace quorrin::win32
