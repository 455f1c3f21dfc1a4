#include "cli/journal.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "cli/field_output.h"
#include "cli/file_walk.h"
#include "cli/names.h"
#include "cli/version.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace quorrin::cli {

namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
  }
  return text;
}

std::string Schema() {
  std::string head = "{\"schema\":";
  head += std::to_string(kJournalSchema);
  return head;
}

// ---- Writing to the disk ---------------------------------------------------------

#ifdef _WIN32

std::string LastErrorText() {
  const DWORD code = GetLastError();
  char buffer[512] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, length);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
    text.pop_back();
  return text.empty() ? "system error " + std::to_string(code) : text;
}

std::intptr_t OpenForAppending(const std::string& path) {
  const HANDLE handle =
      CreateFileW(SystemPath(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw Error(ErrorNumber::PathAccess, LastErrorText());
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    throw Error(ErrorNumber::NotAFile, "It is not a regular file");
  }
  return reinterpret_cast<std::intptr_t>(handle);
}

std::optional<Error> AppendAndFlush(std::intptr_t handle, const std::string& text) {
  const HANDLE h = reinterpret_cast<HANDLE>(handle);
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 30));
    if (!WriteFile(h, text.data() + done, chunk, &written, nullptr) || written == 0)
      return Error(ErrorNumber::DeviceIo, LastErrorText());
    done += written;
  }
  if (!FlushFileBuffers(h)) return Error(ErrorNumber::DeviceIo, LastErrorText());
  return std::nullopt;
}

void CloseHandleOf(std::intptr_t handle) {
  CloseHandle(reinterpret_cast<HANDLE>(handle));
}

#else

std::intptr_t OpenForAppending(const std::string& path) {
  // Not blocking: a named pipe given as the journal must not wait for a
  // reader; it is refused below.
  bool created = true;
  int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
  }
  if (fd < 0) throw Error(ErrorNumber::PathAccess, std::strerror(errno));
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    throw Error(ErrorNumber::NotAFile, "It is not a regular file");
  }
  ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
  if (created) {
    // The new name must survive a crash as well as what is written to it.
    const std::filesystem::path folder = std::filesystem::absolute(path).parent_path();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dir >= 0 && ::fsync(dir) == 0;
    const int reason = errno;
    if (dir >= 0) ::close(dir);
    if (!synced) {
      ::close(fd);
      throw Error(ErrorNumber::DeviceIo,
                  std::string("Its folder could not be flushed: ") + std::strerror(reason));
    }
  }
  return fd;
}

std::optional<Error> AppendAndFlush(std::intptr_t handle, const std::string& text) {
  const int fd = static_cast<int>(handle);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return Error(ErrorNumber::DeviceIo, std::strerror(written < 0 ? errno : EIO));
    done += static_cast<std::size_t>(written);
  }
  if (::fdatasync(fd) != 0) return Error(ErrorNumber::DeviceIo, std::strerror(errno));
  return std::nullopt;
}

void CloseHandleOf(std::intptr_t handle) {
  ::close(static_cast<int>(handle));
}

#endif

}  // namespace

std::string ChangeKeys(const FileChange& c) {
  return ",\"resolved\":" + JsonString(c.resolved) + ",\"device\":" + std::to_string(c.device) +
         ",\"inode\":" + std::to_string(c.inode) + ",\"size\":" + std::to_string(c.size) +
         ",\"modified\":{\"seconds\":" + std::to_string(c.modified.seconds) +
         ",\"nanoseconds\":" + std::to_string(c.modified.nanoseconds) + "}" + PatchKeys(c);
}

std::string PatchKeys(const FileChange& c) {
  std::string json = ",\"patches\":[";
  for (std::size_t i = 0; i < c.patches.size(); ++i) {
    const JournalPatch& p = c.patches[i];
    if (i > 0) json += ',';
    json += "{\"format\":" + JsonString(p.format) + ",\"field\":" + JsonString(p.field) +
            ",\"offset\":" + std::to_string(p.offset) + ",\"before\":\"" + Hex(p.before) +
            "\",\"after\":\"" + Hex(p.after) + "\"}";
  }
  return json + "]";
}

// ---- The journal being written ---------------------------------------------------

std::unique_ptr<Journal> Journal::Open(const std::string& path, const std::string& command) {
  std::unique_ptr<Journal> journal(new Journal);
  journal->path_ = path;
  journal->handle_ = OpenForAppending(path);
  // Names the run, so that a done record finds its intent when several
  // runs append to one journal.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  journal->run_ =
      std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) + "-" +
      std::to_string(reinterpret_cast<std::uintptr_t>(journal.get()) % 100000);
  const std::string line = Schema() + ",\"type\":\"run\",\"command\":" + JsonString(command) +
                           ",\"version\":" + JsonString(kVersion) +
                           ",\"run\":" + JsonString(journal->run_) + "}\n";
  // Every intent and done record starts the same way up to its id.
  journal->intentHead_ =
      Schema() + ",\"type\":\"intent\",\"run\":" + JsonString(journal->run_) + ",\"id\":";
  journal->doneHead_ =
      Schema() + ",\"type\":\"done\",\"run\":" + JsonString(journal->run_) + ",\"id\":";
  if (std::optional<Error> error = journal->WriteOut(line)) throw *error;
  return journal;
}

Journal::~Journal() {
  if (handle_ != -1) CloseHandleOf(handle_);
}

std::optional<Error> Journal::WriteOut(const std::string& text) {
  std::optional<Error> error = AppendAndFlush(handle_, text);
  if (error)
    return Error(error->Number(), "The journal " + ShownName(path_) +
                                      " could not be written: " + error->Description());
  return std::nullopt;
}

std::uint64_t Journal::Intend(const std::vector<const FileChange*>& changes,
                              std::vector<std::uint64_t>& ids) {
  const std::uint64_t first = nextId_.fetch_add(changes.size());
  std::string lines;
  ids.clear();
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const FileChange& change = *changes[i];
    ids.push_back(first + i);
    lines += intentHead_;
    lines += std::to_string(first + i);
    lines += ",\"path\":";
    lines += JsonString(change.path);
    lines += ChangeKeys(change);
    lines += "}\n";
  }
  std::lock_guard lock(mutex_);
  if (failure_) throw *failure_;
  pending_ += lines;
  return nextRound_;
}

void Journal::Await(std::uint64_t round) {
  std::unique_lock lock(mutex_);
  Commit(lock, round);
}

// Returns once `round` is on the disk, with the lock released. The first
// caller to find no round being written writes all that is pending, which
// is then everything appended while the round before was flushed; the
// others wait for it on a condition variable: with std::atomic's wait in its
// place, the MinGW build under Wine left a waiter asleep after its round had
// ended, and undo --log hung.
void Journal::Commit(std::unique_lock<std::mutex>& lock, std::uint64_t round) {
  while (committed_.load() < round) {
    if (failure_) throw *failure_;
    if (writing_) {
      const unsigned seen = rounds_.load();
      committedCv_.wait(lock, [&] { return rounds_.load() != seen; });
      continue;
    }
    writing_ = true;
    const std::uint64_t writes = nextRound_++;
    const std::string text = std::exchange(pending_, {});
    lock.unlock();
    std::optional<Error> error = WriteOut(text);
    lock.lock();
    writing_ = false;
    if (error)
      failure_ = std::move(error);
    else
      committed_.store(writes);
    rounds_.fetch_add(1);
    committedCv_.notify_all();
  }
  if (failure_) throw *failure_;
  lock.unlock();
}

void Journal::Done(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, id).ptr;
  pending_ += doneHead_;
  pending_.append(digits, end);
  pending_ += "}\n";
}

void Journal::Close() {
  std::unique_lock lock(mutex_);
  if (!pending_.empty() || writing_) Commit(lock, nextRound_);
  if (!lock.owns_lock()) lock.lock();
  if (failure_) throw *failure_;
}

std::optional<Error> Journal::Failure() {
  std::lock_guard lock(mutex_);
  return failure_;
}

// ---- Reading a journal back --------------------------------------------------------

namespace {

// Why a line is refused.
struct BadLine {
  std::string reason;
};

struct Json {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  std::string text;               // a string's value, or a number as written
  std::vector<Json> items;        // an array's, or an object's values
  std::vector<std::string> keys;  // an object's, one per value

  const Json* Member(std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return &items[i];
    return nullptr;
  }
};

// Strict JSON (RFC 8259) for one line; nesting deeper than a journal's is
// refused rather than followed.
class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : text_(text) {}

  Json Document() {
    Json value = Value(0);
    Space();
    if (at_ != text_.size()) Fail("text after the JSON object");
    if (value.kind != Json::Kind::Object) throw BadLine{"not a JSON object"};
    return value;
  }

 private:
  static constexpr int kDepth = 8;
  static constexpr std::size_t kKeys = 64;
  static constexpr std::size_t kObjectKeys = 12;

  [[noreturn]] void Fail(const std::string& what) const {
    throw BadLine{"bad JSON at column " + std::to_string(at_ + 1) + ": " + what};
  }
  void Space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r'))
      ++at_;
  }
  bool Take(char c) {
    Space();
    if (at_ < text_.size() && text_[at_] == c) return ++at_, true;
    return false;
  }
  void Expect(char c) {
    if (!Take(c)) Fail(std::string("expected '") + c + "'");
  }
  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  Json Value(int depth) {
    if (depth > kDepth) Fail("nested too deeply");
    Space();
    if (at_ >= text_.size()) Fail("the line ends early");
    Json value;
    const char c = text_[at_];
    if (c == '{') {
      value.kind = Json::Kind::Object;
      ++at_;
      if (Take('}')) return value;
      // Room for an intent's keys at once: growing one by one cost most of
      // the time a line takes.
      value.keys.reserve(kObjectKeys);
      value.items.reserve(kObjectKeys);
      do {
        Space();
        std::string key = String();
        // Each key is looked for among the others: a line of thousands
        // would take long, and no record has more than a few dozen.
        if (value.keys.size() == kKeys) Fail("more than " + std::to_string(kKeys) + " keys");
        if (value.Member(key)) Fail("the key \"" + key + "\" is given twice");
        Expect(':');
        value.keys.push_back(std::move(key));
        value.items.push_back(Value(depth + 1));
      } while (Take(','));
      Expect('}');
    } else if (c == '[') {
      value.kind = Json::Kind::Array;
      ++at_;
      if (Take(']')) return value;
      do value.items.push_back(Value(depth + 1));
      while (Take(','));
      Expect(']');
    } else if (c == '"') {
      value.kind = Json::Kind::String;
      value.text = String();
    } else if (Word("true") || Word("false")) {
      value.kind = Json::Kind::Bool;
    } else if (Word("null")) {
      value.kind = Json::Kind::Null;
    } else {
      value.kind = Json::Kind::Number;
      value.text = Number();
    }
    return value;
  }

  std::string Number() {
    const std::size_t start = at_;
    const auto digits = [&] {
      const std::size_t from = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ - from;
    };
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    const std::size_t whole = digits();
    if (whole == 0 || (whole > 1 && text_[at_ - whole] == '0')) Fail("not a value");
    if (at_ < text_.size() && text_[at_] == '.' && (++at_, digits() == 0)) Fail("not a number");
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (digits() == 0) Fail("not a number");
    }
    return std::string(text_.substr(start, at_ - start));
  }

  unsigned Hex4() {
    unsigned code = 0;
    for (int i = 0; i < 4; ++i, ++at_) {
      if (at_ >= text_.size()) Fail("a \\u escape ends early");
      const char h = text_[at_];
      const int digit = h >= '0' && h <= '9'   ? h - '0'
                        : h >= 'a' && h <= 'f' ? h - 'a' + 10
                        : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                               : -1;
      if (digit < 0) Fail("a \\u escape is not hex");
      code = code * 16 + static_cast<unsigned>(digit);
    }
    return code;
  }

  static void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  std::string String() {
    if (at_ >= text_.size() || text_[at_] != '"') Fail("expected a string");
    ++at_;
    std::string out;
    while (true) {
      if (at_ >= text_.size()) Fail("a string is not closed");
      const char c = text_[at_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) Fail("a control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) Fail("a string is not closed");
      const char e = text_[at_++];
      const std::string_view simple = "\"\\/bfnrt", meant = "\"\\/\b\f\n\r\t";
      if (const std::size_t k = simple.find(e); k != std::string_view::npos) {
        out += meant[k];
      } else if (e == 'u') {
        unsigned code = Hex4();
        if (code >= 0xD800 && code < 0xDC00 && Word("\\u")) {
          const unsigned low = Hex4();
          if (low < 0xDC00 || low >= 0xE000) Fail("a lone surrogate");
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        } else if (code >= 0xD800 && code < 0xE000) {
          Fail("a lone surrogate");
        }
        AppendUtf8(out, code);
      } else {
        Fail("an unknown escape");
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

const Json& Required(const Json& object, std::string_view key, Json::Kind kind, const char* what) {
  const Json* value = object.Member(key);
  if (!value) throw BadLine{"no \"" + std::string(key) + "\""};
  if (value->kind != kind)
    throw BadLine{"\"" + std::string(key) + "\" is not " + std::string(what)};
  return *value;
}

const std::string& Text(const Json& object, std::string_view key) {
  return Required(object, key, Json::Kind::String, "a string").text;
}

std::uint64_t Whole(const Json& object, std::string_view key) {
  const std::string& text = Required(object, key, Json::Kind::Number, "a number").text;
  std::uint64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size())
    throw BadLine{"\"" + std::string(key) + "\" is not a whole number from 0 to 2^64-1"};
  return value;
}

std::int64_t Signed(const Json& object, std::string_view key) {
  const std::string& text = Required(object, key, Json::Kind::Number, "a number").text;
  std::int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size())
    throw BadLine{"\"" + std::string(key) + "\" is not a whole number"};
  return value;
}

void OnlyKeys(const Json& object, std::initializer_list<std::string_view> keys) {
  for (const std::string& key : object.keys)
    if (std::find(keys.begin(), keys.end(), key) == keys.end())
      throw BadLine{"an unknown key \"" + key + "\""};
}

std::vector<std::uint8_t> Bytes(const Json& patch, std::string_view key) {
  const std::string& text = Text(patch, key);
  if (text.empty() || text.size() % 2 != 0 || text.size() > 2 * 65536)
    throw BadLine{"\"" + std::string(key) + "\" is not 1 to 65536 bytes of hex"};
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    const auto result = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    if (result.ec != std::errc{} || result.ptr != text.data() + i + 2)
      throw BadLine{"\"" + std::string(key) + "\" is not hex"};
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

JournalPatch PatchFrom(const Json& patch, std::uint64_t size) {
  if (patch.kind != Json::Kind::Object) throw BadLine{"a patch is not an object"};
  OnlyKeys(patch, {"format", "field", "offset", "before", "after"});
  JournalPatch p;
  p.format = Text(patch, "format");
  if (p.format != "BMP" && p.format != "JPEG" && p.format != "TIFF" && p.format != "PNG")
    throw BadLine{"the format \"" + p.format + "\" is not one undo knows"};
  p.field = Text(patch, "field");
  p.offset = Whole(patch, "offset");
  p.before = Bytes(patch, "before");
  p.after = Bytes(patch, "after");
  if (p.before.size() != p.after.size())
    throw BadLine{"a patch's \"before\" and \"after\" are not the same length"};
  if (p.offset > size || p.before.size() > size - p.offset)
    throw BadLine{"a patch at offset " + std::to_string(p.offset) + " goes past the file's end (" +
                  std::to_string(size) + " bytes)"};
  return p;
}

// The keys every changed file's record has, from "path" to "patches".
// The file a line names: the keys from "path" to "patches", or for a line of
// set --json "path" and "patches" alone, the path then taken as undo finds it.
FileChange ChangeFrom(const Json& object) {
  FileChange c;
  c.path = Text(object, "path");
  c.identified = object.Member("resolved") != nullptr;
  if (c.identified) {
    c.resolved = Text(object, "resolved");
    if (c.resolved.empty() || !PathFromUtf8(c.resolved).is_absolute())
      throw BadLine{"\"resolved\" is not an absolute path"};
    c.device = Whole(object, "device");
    c.inode = Whole(object, "inode");
    c.size = Whole(object, "size");
    const Json& modified = Required(object, "modified", Json::Kind::Object, "an object");
    OnlyKeys(modified, {"seconds", "nanoseconds"});
    c.modified = {Signed(modified, "seconds"), Signed(modified, "nanoseconds")};
  } else {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(PathFromUtf8(c.path), ec);
    if (ec || c.path.empty()) throw BadLine{"\"path\" cannot be resolved"};
    c.resolved = Utf8FromPath(absolute.lexically_normal());
    c.size = std::numeric_limits<std::uint64_t>::max();  // checked against the file found
  }
  const Json& patches = Required(object, "patches", Json::Kind::Array, "a list");
  if (patches.items.empty()) throw BadLine{"\"patches\" is empty"};
  for (const Json& patch : patches.items) c.patches.push_back(PatchFrom(patch, c.size));
  std::vector<const JournalPatch*> sorted;
  for (const JournalPatch& p : c.patches) sorted.push_back(&p);
  std::sort(sorted.begin(), sorted.end(),
            [](const auto* a, const auto* b) { return a->offset < b->offset; });
  for (std::size_t i = 1; i < sorted.size(); ++i)
    if (sorted[i - 1]->offset + sorted[i - 1]->before.size() > sorted[i]->offset)
      throw BadLine{"two patches overlap at offset " + std::to_string(sorted[i]->offset)};
  return c;
}

// One line as read on its own: what it says, or why it is refused. A
// record of a run (intent, done) is checked against the lines before it
// once every line is read, in the order of the journal.
struct LineRecord {
  enum class Kind { Nothing, Problem, File, Run, Intent, Done };
  Kind kind = Kind::Nothing;
  std::string named;  // the file it names, when that much could be read
  std::string reason;
  bool cut = false;
  std::string run;
  std::uint64_t id = 0;
  std::optional<FileChange> change;
  // For an intent or a done record: what is wrong with it past its run,
  // said only where the run is one the journal starts.
  std::optional<std::string> pastTheRun;
};

// The parts of a record of a run that need no other line: its id, its keys
// and, for an intent, the change it names.
void ReadRunRecord(const Json& object, const std::string& type, LineRecord& record) {
  record.id = Whole(object, "id");
  if (type == "intent") {
    OnlyKeys(object, {"schema", "type", "run", "id", "path", "resolved", "device", "inode", "size",
                      "modified", "patches"});
    record.change = ChangeFrom(object);
    record.kind = LineRecord::Kind::Intent;
  } else if (type == "done") {
    OnlyKeys(object, {"schema", "type", "run", "id"});
    record.kind = LineRecord::Kind::Done;
  } else {
    throw BadLine{"an unknown record type \"" + type + "\""};
  }
}

void ReadRecord(const Json& object, LineRecord& record) {
  const std::string& type = Text(object, "type");
  const Json* schema = object.Member("schema");
  if (type == "file") {
    // A line of set --json or undo --json: only a change is undone.
    const std::string& status = Text(object, "status");
    if (status != "changed" && status != "restored") return;
    record.change = ChangeFrom(object);
    record.kind = LineRecord::Kind::File;
    return;
  }
  if (type == "summary" || type == "skipped") return;
  if (!schema) throw BadLine{"no \"schema\""};
  const std::uint64_t version = Whole(object, "schema");
  if (version != static_cast<std::uint64_t>(kJournalSchema))
    throw BadLine{"schema " + std::to_string(version) + " is not one this version reads (" +
                  std::to_string(kJournalSchema) + ")"};
  record.run = Text(object, "run");
  if (type == "run") {
    OnlyKeys(object, {"schema", "type", "command", "version", "run"});
    Text(object, "command");
    Text(object, "version");
    record.kind = LineRecord::Kind::Run;
    return;
  }
  record.kind = LineRecord::Kind::Intent;
  try {
    ReadRunRecord(object, type, record);
  } catch (const BadLine& bad) {
    record.pastTheRun = bad.reason;
  }
}

constexpr const char* kCutShort = "cut short: the run was stopped while writing it";

// A line of the journal's text: from `start` to `end`, newline not counted.
struct LineSpan {
  std::size_t start = 0, end = 0, number = 0;
  bool ended = false;  // a newline ends it
};

LineRecord ReadLine(std::string_view text, const LineSpan& span) {
  LineRecord record;
  const std::string_view content(text.data() + span.start, span.end - span.start);
  try {
    const Json object = JsonParser(content).Document();
    if (const Json* p = object.Member("path"); p && p->kind == Json::Kind::String)
      record.named = p->text;
    ReadRecord(object, record);
  } catch (const BadLine& bad) {
    // Intents are written whole before any file is written: a last line
    // cut short is a round a kill stopped, whose files were not touched.
    record.cut = !span.ended && record.named.empty();
    record.kind = LineRecord::Kind::Problem;
    record.reason = record.cut ? kCutShort : bad.reason;
  }
  return record;
}

// The lines that hold more than blanks.
std::vector<LineSpan> SplitLines(std::string_view text) {
  std::vector<LineSpan> lines;
  std::size_t start = 0, number = 0;
  while (start < text.size()) {
    ++number;
    std::size_t end = text.find('\n', start);
    const bool ended = end != std::string::npos;
    if (!ended) end = text.size();
    const std::string_view content(text.data() + start, end - start);
    if (content.find_first_not_of(" \t\r") != std::string_view::npos)
      lines.push_back({start, end, number, ended});
    start = end + 1;
  }
  return lines;
}

// Reads every line, each on its own, spread over the processors: a journal
// of a large batch is tens of thousands of lines, each parsed whole.
std::vector<LineRecord> ReadLines(std::string_view text, const std::vector<LineSpan>& lines) {
  std::vector<LineRecord> records(lines.size());
  constexpr std::size_t kPerTask = 256;
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failureMutex;
  const auto work = [&] {
    try {
      for (std::size_t from; (from = next.fetch_add(kPerTask)) < lines.size();)
        for (std::size_t i = from; i < std::min(lines.size(), from + kPerTask); ++i)
          records[i] = ReadLine(text, lines[i]);
    } catch (...) {
      std::lock_guard lock(failureMutex);
      if (!failure) failure = std::current_exception();
      next = lines.size();
    }
  };
  const std::size_t wanted = std::min<std::size_t>(std::thread::hardware_concurrency(),
                                                   (lines.size() + kPerTask - 1) / kPerTask);
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < wanted; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the work goes on with those that started
    }
  }
  work();
  for (std::thread& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
  return records;
}

struct RunAndIdHash {
  std::size_t operator()(const std::pair<std::size_t, std::uint64_t>& key) const {
    return std::hash<std::uint64_t>()(key.second * 31 + key.first);
  }
};

// What the lines read so far have set up.
struct ReadState {
  JournalContents contents;
  std::map<std::string, std::size_t, std::less<>> runs;  // -> its number
  // Run and id -> entry.
  std::unordered_map<std::pair<std::size_t, std::uint64_t>, std::size_t, RunAndIdHash> intents;
};

// Checks a line against those before it and adds it to the contents.
void Apply(LineRecord& record, std::size_t line, ReadState& state) {
  using Kind = LineRecord::Kind;
  std::size_t run = 0;
  if (record.kind == Kind::Intent || record.kind == Kind::Done) {
    const auto found = state.runs.find(record.run);
    if (found == state.runs.end()) throw BadLine{"a record of a run the journal does not start"};
    if (record.pastTheRun) throw BadLine{*record.pastTheRun};
    run = found->second;
  }
  switch (record.kind) {
    case Kind::Nothing:
    case Kind::Problem: return;
    case Kind::File:
      state.contents.entries.push_back({line, std::move(*record.change), true});
      return;
    case Kind::Run: state.runs.emplace(record.run, state.runs.size()); return;
    case Kind::Intent:
      if (!state.intents.emplace(std::make_pair(run, record.id), state.contents.entries.size())
               .second)
        throw BadLine{"a second intent with the id " + std::to_string(record.id)};
      state.contents.entries.push_back({line, std::move(*record.change), false});
      return;
    case Kind::Done: {
      const auto found = state.intents.find({run, record.id});
      if (found == state.intents.end()) throw BadLine{"a done record without its intent"};
      state.contents.entries[found->second].done = true;
      return;
    }
  }
}

}  // namespace

JournalContents ReadJournal(const std::string& path) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  if (!in) throw Error(ErrorNumber::FileNotFound, std::strerror(errno));
  std::string text;
  // A file's length, where it has one, saves growing the text as it is read.
  if (in.seekg(0, std::ios::end)) {
    if (const std::streamoff size = in.tellg(); size > 0)
      text.reserve(static_cast<std::size_t>(size));
  }
  in.clear();
  in.seekg(0);
  char block[64 * 1024];
  while (in.read(block, sizeof block) || in.gcount() > 0)
    text.append(block, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) throw Error(ErrorNumber::DeviceIo, "It could not be read");
  return ParseJournal(text);
}

JournalContents ParseJournal(std::string_view text) {
  const std::vector<LineSpan> lines = SplitLines(text);
  std::vector<LineRecord> records = ReadLines(text, lines);
  ReadState state;
  state.contents.entries.reserve(records.size());
  state.intents.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    LineRecord& record = records[i];
    try {
      Apply(record, lines[i].number, state);
    } catch (const BadLine& bad) {
      record.kind = LineRecord::Kind::Problem;
      record.cut = !lines[i].ended && record.named.empty();
      record.reason = record.cut ? kCutShort : bad.reason;
    }
    if (record.kind == LineRecord::Kind::Problem)
      state.contents.problems.push_back(
          {lines[i].number, std::move(record.named), std::move(record.reason), record.cut});
  }
  return std::move(state.contents);
}

}  // namespace quorrin::cli
