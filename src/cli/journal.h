// The journal of a batch: `set --log FILE` (and `undo --log FILE`) appends,
// before each file is written, an intent record naming the file and every
// patch the write makes, and once the change is durable a done record.
// Intents reach the disk before the bytes they describe are written, in
// rounds: a worker appends the intents of a group of files at once, and one
// write and flush carries every group appended since the round before. `undo` reads a journal back
// strictly.
//
// One JSON object a line, each with "schema" (kJournalSchema) and "type":
//   {"schema":1,"type":"run","command":"set","version":"...","run":"..."}
//   {"schema":1,"type":"intent","run":"...","id":N,"path":"...","resolved":"...",
//    "device":N,"inode":N,"size":N,"modified":{"seconds":N,"nanoseconds":N},
//    "patches":[{"format":"BMP","field":"BMP header","offset":38,
//                "before":"hex","after":"hex"}]}
//   {"schema":1,"type":"done","run":"...","id":N}
// The "file" line of `set --json` for a changed file carries "patches", and
// that of `undo --json` the keys from "resolved" to "patches": each is read
// as an intent with its done record (set's without the file's identity, its
// path taken from the folder undo runs in).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/file_access.h"

namespace quorrin::cli {

inline constexpr int kJournalSchema = 1;

// Bytes at one offset, as they were and as they are written.
struct JournalPatch {
  std::string format;  // "BMP", "JPEG", ...
  std::string field;   // the resolution field it lies in
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> before, after;
  friend bool operator==(const JournalPatch&, const JournalPatch&) = default;
};

// A file as a write found it, and the patches the write makes.
struct FileChange {
  std::string path;      // as given
  std::string resolved;  // absolute
  std::uint64_t device = 0, inode = 0, size = 0;
  FileTime modified;
  std::vector<JournalPatch> patches;
  // False for a line of set --json, which names no device, inode or size.
  bool identified = true;
  friend bool operator==(const FileChange&, const FileChange&) = default;
};

// The keys a changed file's line carries after its own: ,"resolved":...,
// "device":...,"inode":...,"size":...,"modified":{...},"patches":[...]
std::string ChangeKeys(const FileChange& change);
// ,"patches":[...] alone.
std::string PatchKeys(const FileChange& change);

class Journal {
 public:
  // Opens `path` for appending, creating it if missing, and writes the run
  // record; raises Error with the system's reason.
  static std::unique_ptr<Journal> Open(const std::string& path, const std::string& command);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Appends the intents of a group of files, numbering them in `ids`, for
  // the next round, and returns that round; nothing is on the disk before
  // Await. Raises Error once the journal could not be written or flushed.
  std::uint64_t Intend(const std::vector<const FileChange*>& changes,
                       std::vector<std::uint64_t>& ids);
  // Returns once `round` is on the disk; raises as Intend does.
  void Await(std::uint64_t round);
  // Kept until the next round or Close: a lost done record only makes undo
  // look at the file's bytes more closely.
  void Done(std::uint64_t id);
  // Writes and flushes what is left; raises as Intend does.
  void Close();
  std::optional<Error> Failure();
  const std::string& Path() const { return path_; }

 private:
  Journal() = default;
  void Commit(std::unique_lock<std::mutex>& lock, std::uint64_t round);
  std::optional<Error> WriteOut(const std::string& text);

  std::string path_, run_, intentHead_, doneHead_;
  std::intptr_t handle_ = -1;
  std::mutex mutex_;
  std::condition_variable committedCv_;
  std::string pending_;
  std::atomic<std::uint64_t> nextId_{1};
  std::uint64_t nextRound_ = 1;              // the round pending_ goes out in
  std::atomic<std::uint64_t> committed_{0};  // rounds up to this one are on the disk
  std::atomic<unsigned> rounds_{0};          // rounds ended, written or failed
  bool writing_ = false;
  std::optional<Error> failure_;
};

// One change a journal records, as undo reads it back.
struct JournalEntry {
  std::size_t line = 0;  // from 1
  FileChange change;
  bool done = false;  // its done record was found (always, for a --json line)
};

// A line undo refuses, and why.
struct JournalProblem {
  std::size_t line = 0;
  std::string path;  // the file it names, when that much could be read
  std::string reason;
  // The journal's last line, cut short: a round a kill stopped while it was
  // being written, whose files were not written.
  bool cutShort = false;
};

struct JournalContents {
  std::vector<JournalEntry> entries;  // in the journal's order
  std::vector<JournalProblem> problems;
};

// Reads every line strictly: a line that is not one JSON object of a known
// schema and type, with every key of the right kind, is a problem; so is
// a patch whose bytes are not hex of one length, or lie past the file's
// size. Raises Error when the journal cannot be read at all.
JournalContents ReadJournal(const std::string& path);
// The same for a journal's text; never raises.
JournalContents ParseJournal(std::string_view text);

}  // namespace quorrin::cli
