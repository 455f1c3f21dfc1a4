#include "cli/file_walk.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>
#include <utility>

namespace quorrin::cli {

namespace fs = std::filesystem;

fs::path PathFromUtf8(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string Utf8FromPath(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

namespace {

bool HasBitmapName(const fs::path& path) {
  std::string extension = Utf8FromPath(path.extension());
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".bmp" || extension == ".rle";
}

// The path with every link and "..", for telling the same file apart from
// another; the path itself when it cannot be resolved.
fs::path Identity(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : resolved;
}

bool IsInside(const fs::path& path, const fs::path& folder) {
  const auto [end, rest] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

class Walker {
 public:
  Walker(bool followSymlinks) : followSymlinks_(followSymlinks) {}

  void Named(const std::string& text, bool recursive) {
    const fs::path path = PathFromUtf8(text);
    std::error_code ec;
    if (recursive && fs::is_directory(path, ec)) {
      const fs::path identity = Identity(path);
      Folder(path, identity, identity);
      return;
    }
    // Missing files, folders, pipes and devices go to the file layer, which
    // refuses each with its reason and without waiting.
    AddFile(path, Identity(path));
  }

  std::vector<WalkItem> Take() { return std::move(items_); }

 private:
  void Add(WalkItem::Kind kind, const fs::path& path, std::string reason,
           ErrorNumber number = ErrorNumber::None) {
    items_.push_back({kind, Utf8FromPath(path), std::move(reason), number});
  }

  void AddFile(const fs::path& path, const fs::path& identity) {
    if (!seenFiles_.insert(identity.native()).second) {
      Add(WalkItem::Kind::Skipped, path, "the same file is already in the list");
      return;
    }
    Add(WalkItem::Kind::File, path, {});
  }

  // `identity` is the folder resolved; `root` the resolved folder the walk
  // started from, which links may not leave unless asked.
  void Folder(const fs::path& path, const fs::path& identity, const fs::path& root) {
    if (!seenFolders_.insert(identity.native()).second) return;  // a loop of links
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
      entries.push_back(*it);
    if (ec) {
      Add(WalkItem::Kind::Failed, path, "The folder could not be read: " + ec.message(),
          ErrorNumber::PathAccess);
      return;
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return a.path().filename() < b.path().filename();
    });
    for (const fs::directory_entry& entry : entries) Entry(entry, identity, root);
  }

  void Entry(const fs::directory_entry& entry, const fs::path& folderIdentity,
             const fs::path& root) {
    const fs::path& path = entry.path();
    const fs::path identity = folderIdentity / path.filename();
    std::error_code ec;
    if (entry.is_symlink(ec)) {
      const fs::path target = fs::canonical(path, ec);
      if (ec) {
        Add(WalkItem::Kind::Skipped, path, "a symbolic link to nothing");
        return;
      }
      if (!followSymlinks_ && !IsInside(target, root)) {
        Add(WalkItem::Kind::Skipped, path,
            "a symbolic link out of the folder, not followed (--follow-symlinks follows it)");
        return;
      }
      if (fs::is_directory(target, ec)) {
        Folder(path, target, followSymlinks_ ? target : root);
        return;
      }
      if (!HasBitmapName(path)) {
        Add(WalkItem::Kind::Skipped, path, "not named *.bmp or *.rle");
        return;
      }
      AddFile(path, target);
      return;
    }
    if (entry.is_directory(ec)) {
      Folder(path, identity, root);
      return;
    }
    if (!HasBitmapName(path)) {
      Add(WalkItem::Kind::Skipped, path, "not named *.bmp or *.rle");
      return;
    }
    AddFile(path, identity);
    std::error_code ec2;
    if (items_.back().kind == WalkItem::Kind::File && entry.is_regular_file(ec2))
      items_.back().listedAsFile = true;
  }

  bool followSymlinks_;
  std::vector<WalkItem> items_;
  std::unordered_set<fs::path::string_type> seenFiles_;
  std::unordered_set<fs::path::string_type> seenFolders_;
};

}  // namespace

std::vector<WalkItem> CollectFiles(const std::vector<std::string>& paths, bool recursive,
                                   bool followSymlinks) {
  Walker walker(followSymlinks);
  for (const std::string& path : paths) walker.Named(path, recursive);
  return walker.Take();
}

}  // namespace quorrin::cli
