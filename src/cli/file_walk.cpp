#include "cli/file_walk.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "cli/names.h"
#include "common/file_access.h"
#include "common/file_seams.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace quorrin::cli {

namespace fs = std::filesystem;

fs::path PathFromUtf8(const std::string& text) {
  // Going through char8_t makes the path read the bytes as UTF-8; on Windows a plain std::string
  // would be read in the system's code page.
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
  // The weak form also accepts a path whose last parts do not exist, so a missing file still gets
  // an identity.
  fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : resolved;
}

bool IsInside(const fs::path& path, const fs::path& folder) {
  // Compares whole path components, not characters: /pics/a is inside /pics, but /picsold/a is
  // not. The folder counts as inside itself. Both paths must already be resolved.
  const auto [end, rest] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

// The result points into `globs` and lives only as long as that vector; the first match in its
// order wins.
const std::string* FirstMatch(const std::vector<std::string>& globs, const fs::path& name) {
  const std::string text = Utf8FromPath(name);
  for (const std::string& glob : globs)
    if (GlobMatches(glob, text)) return &glob;
  return nullptr;
}

// The order of a folder's entries: their names' bytes (or UTF-16 units),
// as a path's comparison gives for a name alone, without its parsing.
bool ByName(const fs::path& a, const fs::path& b) {
  return a.native() < b.native();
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
    // In a do-while loop, `continue` still evaluates the condition, so the next entry is fetched.
    if (name == L"." || name == L"..") continue;
    const bool reparse = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Only symbolic links and mount points count as links. Other reparse points are neither links
    // nor regular files, so they are walked by name but not marked as listed files.
    entries.push_back({name,
                       reparse && (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
                                   found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT),
                       folder, !folder && !reparse});
  } while (FindNextFileW(find, &found));
  // Must be read before FindClose, which may overwrite the last error. Any code but "no more
  // files" means the listing broke off early.
  if (GetLastError() != ERROR_NO_MORE_FILES)
    ec = std::error_code(static_cast<int>(GetLastError()), std::system_category());
  FindClose(find);
  return entries;
}

#else

// The listing's own entry types, asked again only where the file system
// gives none: a folder of 10,000 files is listed without a call a file.
std::vector<Listed> ListFolder(const fs::path& folder, std::error_code& ec) {
  std::vector<Listed> entries;
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) {
    ec = std::error_code(errno, std::generic_category());
    return entries;
  }
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) ec = std::error_code(errno, std::generic_category());
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    unsigned char type = entry->d_type;
    struct stat info {};
    if (type == DT_UNKNOWN && ::fstatat(::dirfd(listing), name, &info, AT_SYMLINK_NOFOLLOW) == 0)
      type = S_ISLNK(info.st_mode)   ? DT_LNK
             : S_ISDIR(info.st_mode) ? DT_DIR
             : S_ISREG(info.st_mode) ? DT_REG
                                     : DT_UNKNOWN;
    entries.push_back({fs::path(name), type == DT_LNK, type == DT_DIR, type == DT_REG});
  }
  ::closedir(listing);
  return entries;
}

#endif

// Which folder a path reaches, whatever its name: the device and inode, or
// the volume and file index; nothing when the system cannot say.
struct FolderKey {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FolderKey&, const FolderKey&) = default;
};

struct FolderKeyHash {
  std::size_t operator()(const FolderKey& key) const {
    return std::hash<std::uint64_t>()(key.index * 0x9E3779B97F4A7C15ull ^ key.device);
  }
};

#ifdef _WIN32

std::optional<FolderKey> KeyOf(const fs::path& path, std::error_code& ec) {
  std::wstring name;
  try {
    name = SystemPath(Utf8FromPath(path));
  } catch (const Error&) {
    name = path.wstring();
  }
  HANDLE folder = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = folder != INVALID_HANDLE_VALUE && GetFileInformationByHandle(folder, &info);
  if (!known) ec = std::error_code(static_cast<int>(GetLastError()), std::system_category());
  if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
  if (!known) return std::nullopt;
  return FolderKey{info.dwVolumeSerialNumber,
                   (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

#else

std::optional<FolderKey> KeyOf(const fs::path& path, std::error_code& ec) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    ec = std::error_code(errno, std::generic_category());
    return std::nullopt;
  }
  return FolderKey{static_cast<std::uint64_t>(info.st_dev),
                   static_cast<std::uint64_t>(info.st_ino)};
}

#endif

// A folder the walk is inside. Its path and resolved path are the walk's
// own, as they were before it plus its name: a frame keeps only the lengths
// to go back to (or, entered through a link, the resolved path before it),
// so that depth costs memory in proportion.
struct Frame {
  std::vector<Listed> entries;  // sorted by name
  std::size_t next = 0;         // the first entry not met yet
  FolderKey key;
  std::shared_ptr<const fs::path> root;  // resolved; links may not leave it unless asked
  std::size_t pathBefore = 0;
  std::size_t identityBefore = 0;
  std::optional<fs::path> identityBeforeLink;
};

fs::path Truncated(const fs::path& path, std::size_t length) {
  fs::path::string_type text = path.native();
  text.resize(length);
  return fs::path(std::move(text));
}

}  // namespace

class FileWalk::Walker {
 public:
  Walker(std::vector<std::string> paths, bool recursive, bool followSymlinks, NameFilter filter,
         std::function<bool()> stop)
      : paths_(std::move(paths)),
        recursive_(recursive),
        followSymlinks_(followSymlinks),
        filter_(std::move(filter)),
        stop_(std::move(stop)) {}

  std::optional<WalkItem> Next() {
    found_.reset();
    while (!found_ && !cut_) {
      if (stack_.empty()) {
        if (nextPath_ == paths_.size()) return std::nullopt;
        Named(paths_[nextPath_++]);
        continue;
      }
      Frame& top = stack_.back();
      if (top.next == top.entries.size()) {
        Leave();
        continue;
      }
      const Listed entry = top.entries[top.next++];
      seams::WhileListing();
      if (Stopped()) break;
      Entry(entry);
    }
    return std::move(found_);
  }

  bool Cut() const { return cut_; }

 private:
  bool Stopped() {
    if (stop_ && stop_()) cut_ = true;
    return cut_;
  }

  // Where a folder stands in the walk: at a depth of the stack, or left.
  static constexpr std::size_t kLeft = static_cast<std::size_t>(-1);
  static constexpr std::size_t kUnreadable = static_cast<std::size_t>(-2);

  void Named(const std::string& text) {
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
    if (recursive_ && fs::is_directory(path, ec)) {
      // Named files are only counted after a stop; a folder is not walked.
      if (Stopped()) return;
      const fs::path identity = Identity(path);
      path_ = path;
      identity_ = identity;
      Enter(std::make_shared<const fs::path>(identity), std::nullopt);
      return;
    }
    // Missing files, folders, pipes and devices go to the file layer, which
    // refuses each with its reason and without waiting.
    AddSingle(path, Identity(path));
  }

  void Add(WalkItem::Kind kind, const fs::path& path, std::string reason,
           ErrorNumber number = ErrorNumber::None) {
    found_ = WalkItem{kind, Utf8FromPath(path), std::move(reason), number};
  }

  // Enters the folder at path_ (resolved: identity_), which the caller has
  // just made the walk's own; the walk goes back out at once when the folder
  // was met before (a loop of links) or cannot be read.
  void Enter(std::shared_ptr<const fs::path> root, std::optional<fs::path> identityBeforeLink,
             std::size_t pathBefore = 0, std::size_t identityBefore = 0) {
    std::error_code ec;
    const std::optional<FolderKey> key = KeyOf(path_, ec);
    std::vector<Listed> entries;
    if (key && folders_.count(*key) == 0) entries = ListFolder(path_, ec);
    if (!ec && key && folders_.emplace(*key, stack_.size()).second) {
      std::sort(entries.begin(), entries.end(),
                [](const Listed& a, const Listed& b) { return ByName(a.name, b.name); });
      stack_.push_back({std::move(entries), 0, *key, std::move(root), pathBefore, identityBefore,
                        std::move(identityBeforeLink)});
      return;
    }
    if (ec) {
      Add(WalkItem::Kind::Failed, path_, "The folder could not be read: " + ec.message(),
          ErrorNumber::PathAccess);
      if (key) folders_.emplace(*key, kUnreadable);
    }
    GoBack(pathBefore, identityBefore, std::move(identityBeforeLink));
  }

  void GoBack(std::size_t pathBefore, std::size_t identityBefore,
              std::optional<fs::path> identityBeforeLink) {
    if (stack_.empty()) return;  // a named folder: the next argument sets both
    path_ = Truncated(path_, pathBefore);
    identity_ =
        identityBeforeLink ? std::move(*identityBeforeLink) : Truncated(identity_, identityBefore);
  }

  void Leave() {
    Frame top = std::move(stack_.back());
    stack_.pop_back();
    folders_[top.key] = kLeft;
    GoBack(top.pathBefore, top.identityBefore, std::move(top.identityBeforeLink));
  }

  void Entry(const Listed& entry) {
    const fs::path path = path_ / entry.name;
    if (const std::string* glob = FirstMatch(filter_.exclude, entry.name)) {
      Add(WalkItem::Kind::Skipped, path, "left out by --exclude " + QuotedArgument(*glob));
      return;
    }
    if (entry.link) {
      Link(path);
      return;
    }
    if (entry.folder) {
      const std::size_t pathBefore = path_.native().size();
      const std::size_t identityBefore = identity_.native().size();
      path_ /= entry.name;
      identity_ /= entry.name;
      Enter(stack_.back().root, std::nullopt, pathBefore, identityBefore);
      return;
    }
    if (!Takes(entry.name)) {
      Skip(path);
      return;
    }
    // Walked in its own folder, the file is met this way only once; only a
    // name or a link met before can have reached it already.
    if (!singles_.empty() && singles_.count((identity_ / entry.name).native()) != 0) {
      Add(WalkItem::Kind::Skipped, path, "the same file is already in the list");
      return;
    }
    Add(WalkItem::Kind::File, path, {});
    found_->listedAsFile = entry.regular;
  }

  void Link(const fs::path& path) {
    std::error_code ec;
    fs::path target = fs::canonical(path, ec);
    if (ec) {
      Add(WalkItem::Kind::Skipped, path, "a symbolic link to nothing");
      return;
    }
    const std::shared_ptr<const fs::path>& root = stack_.back().root;
    if (!followSymlinks_ && !IsInside(target, *root)) {
      Add(WalkItem::Kind::Skipped, path,
          "a symbolic link out of the folder, not followed (--follow-symlinks follows it)");
      return;
    }
    if (fs::is_directory(target, ec)) {
      const std::size_t pathBefore = path_.native().size();
      path_ = path;
      fs::path before = std::exchange(identity_, target);
      Enter(followSymlinks_ ? std::make_shared<const fs::path>(std::move(target)) : root,
            std::move(before), pathBefore);
      return;
    }
    // Taken by the link's name, as any file in the folder.
    if (!Takes(path.filename())) {
      Skip(path);
      return;
    }
    AddSingle(path, target);
  }

  bool Takes(const fs::path& name) const {
    if (FirstMatch(filter_.exclude, name)) return false;
    return filter_.include.empty() ? HasImageName(name)
                                   : FirstMatch(filter_.include, name) != nullptr;
  }

  void Skip(const fs::path& path) {
    Add(WalkItem::Kind::Skipped, path,
        filter_.include.empty() ? "not named *.bmp, *.rle, *.jpg, *.jpeg, *.tif, *.tiff or *.png"
                                : "not matching --include");
  }

  // A file reached by a name or a link rather than by walking its folder.
  void AddSingle(const fs::path& path, const fs::path& identity) {
    if (!singles_.insert(identity.native()).second || WalkedPast(identity)) {
      Add(WalkItem::Kind::Skipped, path, "the same file is already in the list");
      return;
    }
    Add(WalkItem::Kind::File, path, {});
  }

  // Whether walking the file's own folder has already taken it.
  bool WalkedPast(const fs::path& identity) const {
    const fs::path name = identity.filename();
    if (name.empty() || !Takes(name)) return false;
    std::error_code ec;
    const std::optional<FolderKey> key = KeyOf(identity.parent_path(), ec);
    const auto found = key ? folders_.find(*key) : folders_.end();
    if (found == folders_.end() || found->second == kUnreadable) return false;
    if (found->second == kLeft) {
      const fs::file_status status = fs::symlink_status(identity, ec);
      return !ec && fs::exists(status) && !fs::is_directory(status) && !fs::is_symlink(status);
    }
    // A folder the walk is inside: its entries before the one being walked
    // are done.
    const Frame& frame = stack_[found->second];
    const auto done = frame.entries.begin() + static_cast<std::ptrdiff_t>(frame.next - 1);
    const auto at =
        std::lower_bound(frame.entries.begin(), done, name,
                         [](const Listed& a, const fs::path& b) { return ByName(a.name, b); });
    return at != done && at->name == name && !at->link && !at->folder;
  }

  std::vector<std::string> paths_;
  std::size_t nextPath_ = 0;
  bool recursive_;
  bool followSymlinks_;
  NameFilter filter_;
  std::function<bool()> stop_;
  std::vector<Frame> stack_;
  fs::path path_, identity_;  // of the folder on top of the stack
  // Every folder met: the depth it is walked at, kLeft or kUnreadable.
  std::unordered_map<FolderKey, std::size_t, FolderKeyHash> folders_;
  // The resolved paths of the files reached by a name or a link.
  std::unordered_set<fs::path::string_type> singles_;
  std::optional<WalkItem> found_;
  bool cut_ = false;
};

FileWalk::FileWalk(std::vector<std::string> paths, bool recursive, bool followSymlinks,
                   NameFilter filter, std::function<bool()> stop)
    : walker_(std::make_unique<Walker>(std::move(paths), recursive, followSymlinks,
                                       std::move(filter), std::move(stop))) {}

FileWalk::~FileWalk() = default;

std::optional<WalkItem> FileWalk::Next() {
  return walker_->Next();
}

bool FileWalk::Cut() const {
  return walker_->Cut();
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
  // Appends by length, so NUL bytes survive for the NUL-separated form.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  // Saved at once, because fclose may change errno.
  const int reason = errno;
  if (!standardInput) std::fclose(file);
  if (failed) throw Error(ErrorNumber::DeviceIo, std::strerror(reason));

  std::vector<std::string> names;
  const char end = nulSeparated ? '\0' : '\n';
  // For "a\r\n\nb" split by lines, the first piece is "a\r" and loses its \r, the empty second one
  // is dropped, and "b" is taken up to the end of the text without needing a final separator.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t stop = text.find(end, start);
    if (stop == std::string::npos) stop = text.size();
    std::string name = text.substr(start, stop - start);
    // With NUL separators a trailing \r is part of the name and stays.
    if (!nulSeparated && !name.empty() && name.back() == '\r') name.pop_back();
    if (!name.empty()) names.push_back(std::move(name));
    start = stop + 1;
  }
  return names;
}

}  // namespace quorrin::cli
