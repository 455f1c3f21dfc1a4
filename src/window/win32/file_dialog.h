// The system's open dialog for bitmaps.
#pragma once

#include <optional>

#include "window/loading.h"
#include "window/main_window.h"
#include "window/win32/base_window.h"

namespace quorrin::win32 {

// Shows the dialog until the user picks a file Apply could write, or cancels
// (nothing). A file WriteRefusal refuses is explained in a message box and the
// dialog opens again in its folder. Raises Error for any other failure.
std::optional<ChosenFile> ChooseBitmapFile(HWND owner,
                                           const WriteAccessTest& check = WriteAccessOnDisk);

}  // namespace quorrin::win32
