// Turns the paths on the command line into the files to handle. A named path
// is taken as it is (the file layer refuses what is not a file); a folder is
// walked only with --recursive, for *.bmp and *.rle names in any letter case.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/error.h"

namespace quorrin::cli {

struct WalkItem {
  enum class Kind { File, Skipped, Failed };
  Kind kind = Kind::File;
  std::string path;  // UTF-8, as it is shown
  std::string reason;
  ErrorNumber number = ErrorNumber::None;
  // A walked folder listed the entry as a regular file (no link).
  bool listedAsFile = false;
};

// In command-line order, each folder's entries sorted by name. The same file
// reached twice (named twice, or through a followed link) is handled once.
// Symbolic links inside a walked folder are followed only when they stay in
// it, or when `followSymlinks` says so.
std::vector<WalkItem> CollectFiles(const std::vector<std::string>& paths, bool recursive,
                                   bool followSymlinks);

// Paths are UTF-8 everywhere in the program; these convert for the system.
std::filesystem::path PathFromUtf8(const std::string& text);
std::string Utf8FromPath(const std::filesystem::path& path);

}  // namespace quorrin::cli
