// Turns the paths on the command line into the files to handle. A named path
// is taken as it is (the file layer refuses what is not a file); a folder is
// walked only with --recursive, for *.bmp and *.rle names in any letter case
// or the --include patterns, less the --exclude ones. Hidden files and
// folders are walked like any others.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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

// Globs on the names a walk meets (see GlobMatches): `include`, when given,
// takes files in place of *.bmp and *.rle; `exclude` leaves out files and
// folders, and wins.
struct NameFilter {
  std::vector<std::string> include;
  std::vector<std::string> exclude;
};

// The files to handle, one at a time, in command-line order and each
// folder's entries sorted by name, found as they are asked for: a walk holds
// the folders it is inside (their entries' names) and the folders it has
// been in, never the files it has handed out. The same file reached twice
// (named twice, or through a followed link) is handled once. Symbolic links
// inside a walked folder are followed only when they stay in it, or when
// `followSymlinks` says so. Once `stop` returns true no folder is walked
// further (the walk is cut); files named outright are still given, to be
// counted.
class FileWalk {
 public:
  FileWalk(std::vector<std::string> paths, bool recursive, bool followSymlinks,
           NameFilter filter = {}, std::function<bool()> stop = {});
  ~FileWalk();
  FileWalk(const FileWalk&) = delete;
  FileWalk& operator=(const FileWalk&) = delete;

  // The next item, or nothing once the walk is over.
  std::optional<WalkItem> Next();
  // The walk ended because `stop` said so, not because it was over.
  bool Cut() const;

 private:
  class Walker;
  std::unique_ptr<Walker> walker_;
};

// The names in a list file ("-": standard input): one a line (a line's
// final carriage return is not part of it) or, with `nulSeparated`, each
// ended by a zero byte. Empty names are passed over. Raises Error with the
// system's reason when the list cannot be read.
std::vector<std::string> ReadNameList(const std::string& source, bool nulSeparated);

// Paths are UTF-8 everywhere in the program; these convert for the system.
std::filesystem::path PathFromUtf8(const std::string& text);
std::string Utf8FromPath(const std::filesystem::path& path);

}  // namespace quorrin::cli
