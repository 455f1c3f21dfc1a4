/*
 * Words the errors and refusals shown to the user, and decides whether a chosen file is
 * acceptable. ChooseWritableFile repeats the chooser and passes each path to WriteRefusal, which
 * turns the access check's answer into a reason; an empty reason means the file is accepted.
 */
#include "window/loading.h"

#include "common/file_access.h"

namespace quorrin {

std::string PromptText(const Error& error, Routine routine) {
  const char* name = routine == Routine::SelectFile            ? "SelectFile"
                     : routine == Routine::CmdFileBrowse_Click ? "CmdFileBrowse_Click"
                                                               : "Form_DragDrop";
  // Number and description join with nothing between them: 5 and "Bad file" give "5Bad file", with
  // the routine on the next line.
  return std::to_string(error.Number()) + error.Description() + "\r\nin " + name +
         " routine.  Quit?";
}

std::string ErrorText(const Error& error) {
  return "Error " + std::to_string(error.Number()) + ": " + error.Description();
}

WriteAccess WriteAccessOnDisk(const std::string& path) {
  try {
    return CheckWriteAccess(path);
  } catch (const Error&) {
    // Missing, a folder or a device: the dialog's own checks and loading
    // report those, in words of their own.
    return WriteAccess::Writable;
  }
}

std::string WriteRefusal(const std::string& path, const WriteAccessTest& check) {
  switch (check(path)) {
    case WriteAccess::Writable: return {};
    case WriteAccess::FileReadOnly:
      return "This file is read-only, so its resolution cannot be changed.";
    case WriteAccess::FolderReadOnly:
      return "This file is in a folder you cannot write to, so its resolution cannot be changed.";
    case WriteAccess::FileUnreadable:
      return "This file cannot be read (its permissions do not allow it), so it can be neither "
             "shown "
             "nor changed.";
  }
  // A value that matches no case counts as no refusal.
  return {};
}

std::optional<std::string> ChooseWritableFile(
    const ChooserPass& choose, const std::function<void(const std::string& reason)>& showRefusal,
    const WriteAccessTest& check) {
  // The folder part of the chosen path, "/" or "\\" separated as the file layer takes it.
  const auto folderOf = [](const std::string& path) -> std::string {
#ifdef _WIN32
    const std::size_t cut = path.find_last_of("\\/");
#else
    // A backslash is an ordinary file name character here, so only "/" separates.
    const std::size_t cut = path.find_last_of('/');
#endif
    if (cut == std::string::npos) return {};
    // "/pics/a.bmp" gives "/pics". For "/a.bmp" the cut is 0, so the slash itself is kept; an
    // empty text would mean no particular folder.
    return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
  };
  // Empty for the first pass, so the chooser picks where it opens.
  std::string folder;
  for (;;) {
    std::optional<std::string> chosen = choose(folder);
    if (!chosen) return std::nullopt;
    const std::string refusal = WriteRefusal(*chosen, check);
    if (refusal.empty()) return chosen;
    showRefusal(refusal);
    folder = folderOf(*chosen);
  }
}

}  // namespace quorrin
