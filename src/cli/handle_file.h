// One file from the list, handled by `show` or `set`: the single place that
// decides what is said about it. `show`'s "can be set", a dry run's "would
// change" and `set`'s write go through the same checks, in the same order
// and with the same words: the format layer's rules (format/image_fields.h),
// the request's arithmetic, the account's permission to write (permission
// bits, read-only mount, immutable and append-only files), and other
// programs' locks. Every format is read and written the same way: its fields
// are read through the handle set writes through, and the plan's patches are
// written through it in the plan's order; FileRun::BeforeWrite is told of
// each planned change (the file, its name, its fields and the plan) after
// the plan and before the first patch. A write is made in two phases: the
// plan (open, lock, read, plan) and the finish (the patches, durability,
// close); between them a run with a journal may keep the file open and
// locked until the intents of a whole group of files are on the disk.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/output.h"
#include "common/file_access.h"
#include "format/image_fields.h"

namespace quorrin::cli {

// A write planned and not yet made: the file stays open and locked, and
// holds what the finish writes.
struct PendingWrite {
  File file;
  std::vector<format::Patch> patches;
  FileTime modified;
  bool keepTime = false;
  bool flushHere = false;  // flushed by the finish, not by the run's sync
};

struct PlannedChange {
  const File& file;
  const std::string& path;
  const format::ImageFields& fields;
  const format::WritePlan& plan;
};

// What handling a file needs from the run around it.
class FileRun {
 public:
  virtual ~FileRun() = default;
  // For a file with more than one name: the path by which an item earlier
  // in the list reached the same file, which then is handled only once.
  virtual std::optional<std::string> EarlierName(const FileIdentity& file, std::size_t index) = 0;
  std::optional<std::string> EarlierName(const File& file, std::size_t index) {
    return EarlierName(file.Identity(), index);
  }
  // Returns once every item before `index` is done.
  virtual void WaitForEarlier(std::size_t index) = 0;
  // After a change: EachFile when the worker must flush the file itself; the
  // run may take the handle over (leaving `file` closed).
  virtual DurableBy PrepareDurability(File& file) = 0;
  virtual void BeforeWrite([[maybe_unused]] const PlannedChange& change) {}
  // Whether the run takes planned writes over (Defer), to finish each later
  // with FinishWrite in the order deferred; otherwise a write is finished
  // as soon as it is planned.
  virtual bool DefersWrites() const { return false; }
  virtual void Defer([[maybe_unused]] PendingWrite&& pending) {}
  // At the start of a finish.
  virtual void BeforeFinish() {}
  // Finishes the writes this thread holds back, closing their files;
  // returns whether there were any.
  virtual bool FinishHeldWrites() { return false; }
};

// What stood in the way of writing a file that set or undo read all the
// same: the account may not write it, or another program holds a lock on it.
struct WriteObstacles {
  std::optional<Error> notWritable, locked;
};

// Takes the write's locks on a file opened to write, unless a dry run or
// `obstacles` says it could not be; a lock another program holds becomes
// `obstacles.locked`. Taken before the fields are read, so that what is read
// is what a cooperating program leaves until the write.
void LockForTheWrite(File& file, bool dryRun, WriteObstacles& obstacles);

// The end set and undo share once a plan writes something: a dry run says
// whether the write would be allowed; a real one raises what stood in its
// way, tells `run` of the change, writes the patches in the plan's order and
// makes them durable (flushed here with `flushHere`, else by the run's sync)
// before the outcome says Changed.
void WritePlan(Outcome& outcome, File& file, const format::ImageFields& fields,
               const format::WritePlan& plan, const WriteObstacles& obstacles,
               const Options& options, FileRun& run, bool flushHere = false);

// The finish of a planned write: raises what stopped it; once the patches
// are durable (here, or by the run's sync) the outcome says Changed.
void FinishWrite(Outcome& outcome, PendingWrite& pending, FileRun& run);

// Never raises: FinishWrite for set, its failure made the outcome's status
// and reason as HandleFile makes them.
void FinishSet(Outcome& outcome, PendingWrite& pending, FileRun& run);

// Never raises: every failure is the outcome's status and reason.
Outcome HandleFile(const WalkItem& item, std::size_t index, const Options& options, FileRun& run);

}  // namespace quorrin::cli
