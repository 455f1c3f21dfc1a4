#include "window/loading.h"

#include "common/file_access.h"

namespace quorrin {

std::string PromptText(const Error& error, Routine routine) {
  const char* name = routine == Routine::SelectFile ? "SelectFile" : "CmdFileBrowse_Click";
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
  return {};
}

}  // namespace quorrin
