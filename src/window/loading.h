// The loading routines' error policy and its prompt, and the rule for which
// chosen files the file dialog refuses. Toolkit-free: a face shows the texts.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/file_access.h"

namespace quorrin {

// The two loading routines share one error policy; each names itself in the prompt.
enum class Routine { SelectFile, CmdFileBrowse_Click, Form_DragDrop };

inline constexpr const char* kErrorTitle = "Error";
inline constexpr const char* kDialogTitle = "Select a Bitmap File";
inline constexpr const char* kDialogFilterName = "Windows Bitmap Image";
// The patterns the filter lists, in any letter case.
inline constexpr const char* kDialogPatterns[] = {"*.bmp", "*.rle"};

// Why a drop is refused: anything but one file, or more than one.
inline constexpr const char* kDropNotAFile = "Only a bitmap file can be dropped here.";
inline constexpr const char* kDropSeveral = "Drop one bitmap file at a time.";

// "<number><description>\r\nin <routine> routine.  Quit?"
std::string PromptText(const Error& error, Routine routine);

// "Error <number>: <description>", for a handler without a policy of its own.
std::string ErrorText(const Error& error);

// Thrown when the user answers Yes: the program ends without running any
// further step of any routine.
struct QuitProgram {};

// Why a chosen file could not be written, asked without opening it for
// writing; replaceable so that tests run as root can still see a refusal.
using WriteAccessTest = std::function<WriteAccess(const std::string& path)>;
WriteAccess WriteAccessOnDisk(const std::string& path);

// The reason the file dialog refuses a chosen file, or an empty text when
// Apply could write it.
std::string WriteRefusal(const std::string& path, const WriteAccessTest& check = WriteAccessOnDisk);

// A chooser shown once, opening at `folder` (empty: wherever it likes); the
// chosen file's absolute path, or nothing when the user cancelled.
using ChooserPass = std::function<std::optional<std::string>(const std::string& folder)>;

// Runs a chooser that cannot refuse a file itself (a desktop's own one) until
// it gives a file Apply could write: each refused file's reason is shown, and
// the chooser opens again at that file's folder. Nothing when cancelled.
std::optional<std::string> ChooseWritableFile(
    const ChooserPass& choose, const std::function<void(const std::string& reason)>& showRefusal,
    const WriteAccessTest& check = WriteAccessOnDisk);

}  // namespace quorrin
