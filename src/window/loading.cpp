#include "window/loading.h"

#include <filesystem>
#include <system_error>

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

std::string ParentFolder(const std::string& path) {
#ifdef _WIN32
  const std::size_t cut = path.find_last_of("\\/");
#else
  const std::size_t cut = path.find_last_of('/');
#endif
  if (cut == std::string::npos) return {};
  return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

bool IsWritableOnDisk(const std::string& path, bool isFolder) {
  if (isFolder) {
#ifdef _WIN32
    // Windows marks customised folders (Pictures, Documents) read-only without
    // protecting them; only the file itself tells whether it can be written.
    (void)path;
    return true;
#else
    std::error_code error;
    using std::filesystem::perms;
    const perms p = std::filesystem::status(path, error).permissions();
    return !error &&
           (p & (perms::owner_write | perms::group_write | perms::others_write)) != perms::none;
#endif
  }
  // Opening the file for writing, and closing it unchanged, answers for
  // permissions, read-only disks and access lists alike.
  try {
    File file = File::Open(path, File::Mode::ReadWrite);
    file.Close();
    return true;
  } catch (const Error&) {
    return false;
  }
}

std::string WriteRefusal(const std::string& path, const WritableTest& isWritable) {
  if (!isWritable(path, false))
    return "This file is read-only, so its resolution cannot be changed.";
  const std::string folder = ParentFolder(path);
  if (!folder.empty() && !isWritable(folder, true))
    return "This file is in a folder you cannot write to, so its resolution cannot be changed.";
  return {};
}

std::optional<std::string> ChooseWritableFile(
    const ChooserPass& choose, const std::function<void(const std::string& reason)>& showRefusal,
    const WritableTest& isWritable) {
  std::string folder;
  for (;;) {
    std::optional<std::string> chosen = choose(folder);
    if (!chosen) return std::nullopt;
    const std::string refusal = WriteRefusal(*chosen, isWritable);
    if (refusal.empty()) return chosen;
    showRefusal(refusal);
    folder = ParentFolder(*chosen);
  }
}

}  // namespace quorrin
