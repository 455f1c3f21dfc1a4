#include "cli/file_walk.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "cli/names.h"
#include "common/file_access.h"
#include "common/file_seams.h"

#ifdef _WIN32
#include <windows.h>
#endif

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

// The names a walk takes without --include, in any letter case.
constexpr std::array<std::string_view, 7> kImageExtensions = {".bmp", ".rle",  ".jpg", ".jpeg",
                                                              ".tif", ".tiff", ".png"};

bool HasImageName(const fs::path& path) {
  std::string extension = Utf8FromPath(path.extension());
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::find(kImageExtensions.begin(), kImageExtensions.end(), extension) !=
         kImageExtensions.end();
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

const std::string* FirstMatch(const std::vector<std::string>& globs, const fs::path& name) {
  const std::string text = Utf8FromPath(name);
  for (const std::string& glob : globs)
    if (GlobMatches(glob, text)) return &glob;
  return nullptr;
}

// One entry of a folder: its name and what the listing says it is.
struct Listed {
  fs::path name;
  bool link = false;
  bool folder = false;
  bool regular = false;  // a regular file, not a link
};

#ifdef _WIN32

// Windows: the C runtime's listing behind std::filesystem cannot read a
// folder whose entries' paths reach MAX_PATH, so the folder is listed in the
// file layer's long form.
std::vector<Listed> ListFolder(const fs::path& folder, std::error_code& ec) {
  std::vector<Listed> entries;
  std::wstring pattern;
  try {
    constexpr std::size_t kRoom = 2 + 255;  // a separator, a name and the \*
    pattern = SystemPath(Utf8FromPath(folder), kRoom);
  } catch (const Error&) {
    pattern = folder.wstring();
  }
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(pattern.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) {
    ec = std::error_code(static_cast<int>(GetLastError()), std::system_category());
    return entries;
  }
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const bool reparse = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entries.push_back({name,
                       reparse && (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
                                   found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT),
                       folder, !folder && !reparse});
  } while (FindNextFileW(find, &found));
  if (GetLastError() != ERROR_NO_MORE_FILES)
    ec = std::error_code(static_cast<int>(GetLastError()), std::system_category());
  FindClose(find);
  return entries;
}

#else

std::vector<Listed> ListFolder(const fs::path& folder, std::error_code& ec) {
  std::vector<Listed> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    entries.push_back({it->path().filename(), it->is_symlink(kind), it->is_directory(kind),
                       it->is_regular_file(kind) && !it->is_symlink(kind)});
  }
  return entries;
}

#endif

class Walker {
 public:
  Walker(bool followSymlinks, const NameFilter& filter, const std::function<bool()>& stop)
      : followSymlinks_(followSymlinks), filter_(filter), stop_(stop) {}

  bool Stopped() const { return stop_ && stop_(); }

  void Named(const std::string& text, bool recursive) {
    const fs::path path = PathFromUtf8(text);
#ifdef _WIN32
    // No Windows name holds * or ?: this is a pattern the command line found
    // nothing for.
    if (HasWildcard(text)) {
      Add(WalkItem::Kind::Failed, path, "No file or folder matches this pattern",
          ErrorNumber::FileNotFound);
      return;
    }
#endif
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

  std::vector<WalkItem> Take() {
    return std::move(items_);
  }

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
    std::vector<Listed> entries = ListFolder(path, ec);
    if (ec) {
      Add(WalkItem::Kind::Failed, path, "The folder could not be read: " + ec.message(),
          ErrorNumber::PathAccess);
      return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const Listed& a, const Listed& b) { return a.name < b.name; });
    for (const Listed& entry : entries) {
      seams::WhileListing();
      if (Stopped()) return;
      Entry(entry, path / entry.name, identity, root);
    }
  }

  void Entry(const Listed& entry, const fs::path& path, const fs::path& folderIdentity,
             const fs::path& root) {
    const fs::path identity = folderIdentity / path.filename();
    if (const std::string* glob = FirstMatch(filter_.exclude, path.filename())) {
      Add(WalkItem::Kind::Skipped, path, "left out by --exclude " + QuotedArgument(*glob));
      return;
    }
    std::error_code ec;
    if (entry.link) {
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
      TakeFile(path, target);
      return;
    }
    if (entry.folder) {
      Folder(path, identity, root);
      return;
    }
    const std::size_t before = items_.size();
    TakeFile(path, identity);
    if (items_.size() > before && items_.back().kind == WalkItem::Kind::File && entry.regular)
      items_.back().listedAsFile = true;
  }

  // A file a walk met: taken when its name is an image's, or matches
  // --include where that was given.
  void TakeFile(const fs::path& path, const fs::path& identity) {
    if (filter_.include.empty() ? !HasImageName(path)
                                : !FirstMatch(filter_.include, path.filename())) {
      Add(WalkItem::Kind::Skipped, path,
          filter_.include.empty() ? "not named *.bmp, *.rle, *.jpg, *.jpeg, *.tif, *.tiff or *.png"
                                  : "not matching --include");
      return;
    }
    AddFile(path, identity);
  }

  bool followSymlinks_;
  const NameFilter& filter_;
  const std::function<bool()>& stop_;
  std::vector<WalkItem> items_;
  std::unordered_set<fs::path::string_type> seenFiles_;
  std::unordered_set<fs::path::string_type> seenFolders_;
};

}  // namespace

std::vector<WalkItem> CollectFiles(const std::vector<std::string>& paths, bool recursive,
                                   bool followSymlinks, const NameFilter& filter,
                                   const std::function<bool()>& stop) {
  Walker walker(followSymlinks, filter, stop);
  for (const std::string& path : paths) {
    if (walker.Stopped()) break;
    walker.Named(path, recursive);
  }
  return walker.Take();
}

std::vector<std::string> ReadNameList(const std::string& source, bool nulSeparated) {
  const bool standardInput = source == "-";
#ifdef _WIN32
  std::FILE* file = standardInput ? stdin : _wfopen(PathFromUtf8(source).c_str(), L"rb");
#else
  std::FILE* file = standardInput ? stdin : std::fopen(source.c_str(), "rb");
#endif
  if (file == nullptr) throw Error(ErrorNumber::FileNotFound, std::strerror(errno));
  std::string text;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  const int reason = errno;
  if (!standardInput) std::fclose(file);
  if (failed) throw Error(ErrorNumber::DeviceIo, std::strerror(reason));

  std::vector<std::string> names;
  const char end = nulSeparated ? '\0' : '\n';
  for (std::size_t start = 0; start < text.size();) {
    std::size_t stop = text.find(end, start);
    if (stop == std::string::npos) stop = text.size();
    std::string name = text.substr(start, stop - start);
    if (!nulSeparated && !name.empty() && name.back() == '\r') name.pop_back();
    if (!name.empty()) names.push_back(std::move(name));
    start = stop + 1;
  }
  return names;
}

}  // namespace quorrin::cli
