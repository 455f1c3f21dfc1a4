// Which dropped paths the window refuses before it loads anything. A file
// chosen in the dialog has passed the dialog's filter; a drop can carry any
// name, and a file that is no bitmap would run the whole load only to fail
// at each of its steps. Toolkit-free: a face shows the text.
#pragma once

#include <string>

namespace quorrin {

inline constexpr const char* kDropMissing = "The dropped file does not exist.";
inline constexpr const char* kDropNotABitmap =
    "Only a bitmap file can be dropped here: this file is not a Windows bitmap.";

// The reason a dropped path is refused, or an empty text when it goes on to
// the dialog's checks and the load. Looks at the file's first bytes: a file
// that does not start with "BM", or ends before the smallest bitmap header
// (the 14-byte file header and the 12-byte core header), is no bitmap. A
// folder or a device is refused as kDropNotAFile. A file that cannot be read
// is left to the dialog's refusal, in its words.
std::string DropRefusal(const std::string& path);

}  // namespace quorrin
