#include "cli/undo.h"

#include <algorithm>
#include <map>
#include <new>
#include <unordered_map>
#include <utility>

#include "cli/field_output.h"
#include "cli/handle_file.h"
#include "cli/names.h"
#include "common/error.h"
#include "format/image_fields.h"

namespace quorrin::cli {

namespace {

// A refusal of the record: the file is left as it is.
[[noreturn]] void Refuse(ErrorNumber number, std::string reason) {
  throw Error(number, std::move(reason));
}

std::string Place(std::uint64_t offset) {
  return "offset " + std::to_string(offset);
}

File OpenNamed(const FileChange& change, bool forWriting, std::optional<Error>& notWritable) {
  try {
    if (!forWriting) return File::Open(change.resolved, File::Mode::Read);
    try {
      return File::Open(change.resolved, File::Mode::ReadWrite);
    } catch (const Error& error) {
      if (!error.Is(ErrorNumber::PermissionDenied)) throw;
      notWritable = error;
      return File::Open(change.resolved, File::Mode::Read);
    }
  } catch (const Error& error) {
    if (error.Is(ErrorNumber::FileNotFound))
      Refuse(ErrorNumber::FileNotFound, "it is missing (moved or deleted since)");
    throw;
  }
}

// set --json names no identity: there the bytes decide.
void CheckIdentity(const File& file, const FileChange& change) {
  if (!change.identified) return;
  const FileIdentity identity = file.Identity();
  if (identity.device != change.device || identity.index != change.inode)
    Refuse(ErrorNumber::FileReplaced,
           "it was replaced: another file has this name now (the journal names device " +
               std::to_string(change.device) + ", inode " + std::to_string(change.inode) + ")");
}

void CheckLength(const format::ByteSource& source, const FileChange& change) {
  if (change.identified && source.Size() != change.size)
    Refuse(ErrorNumber::FileTruncated,
           "its length changed: it is " + std::to_string(source.Size()) +
               " bytes, the journal says " + std::to_string(change.size));
}

// The index of the field of `fields` that the patch lies inside, as the
// journal names it; refuses a patch outside every resolution field.
std::size_t FieldOf(const format::ImageFields& fields, const JournalPatch& patch) {
  if (patch.format != format::FormatName(fields.format))
    Refuse(ErrorNumber::NotAnImage, "the journal says " + patch.format + ", the file is " +
                                        format::FormatName(fields.format) + " now");
  for (std::size_t i = 0; i < fields.fields.size(); ++i) {
    const format::ResolutionField& field = fields.fields[i];
    if (field.name == patch.field && patch.offset >= field.offset &&
        patch.offset - field.offset + patch.before.size() <= field.length)
      return i;
  }
  Refuse(ErrorNumber::MalformedImage, "the bytes at " + Place(patch.offset) +
                                          " do not lie inside a resolution field \"" + patch.field +
                                          "\" of the file");
}

enum class Holds { Before, After, Neither };

Holds WhatIsThere(const format::ByteSource& source, const JournalPatch& patch) {
  std::vector<std::uint8_t> now(patch.before.size());
  if (source.ReadUpTo(patch.offset, now.data(), now.size()) != now.size())
    Refuse(ErrorNumber::FileTruncated, "it is shorter than the bytes at " + Place(patch.offset));
  if (now == patch.after) return Holds::After;
  if (now == patch.before) return Holds::Before;
  return Holds::Neither;
}

// The patches that write the bytes before back: those whose bytes after are
// there. A finished change must be there whole; one a kill cut short may
// have reached only some of its patches.
format::WritePlan PlanRestore(const format::ByteSource& source, const JournalEntry& entry,
                              const format::ImageFields& fields) {
  format::WritePlan plan;
  bool before = false;
  for (const JournalPatch& patch : entry.change.patches) {
    const std::size_t field = FieldOf(fields, patch);
    switch (WhatIsThere(source, patch)) {
      case Holds::After:
        plan.patches.push_back({patch.offset, patch.after, patch.before, field});
        break;
      case Holds::Before: before = true; break;
      case Holds::Neither:
        Refuse(ErrorNumber::ChangedSince,
               "it was changed since: the bytes at " + Place(patch.offset) + " (" + patch.field +
                   ") are neither those the journal wrote nor those before");
    }
  }
  if (entry.done && before && !plan.patches.empty())
    Refuse(ErrorNumber::ChangedSince,
           "it was changed since: some of its fields hold the bytes before, some those written");
  return plan;
}

void Restore(Outcome& outcome, const UndoItem& item, std::size_t index, const Options& options,
             FileRun& run) {
  const JournalEntry& entry = *item.entry;
  WriteObstacles obstacles;
  // The same file earlier in the list is a later change to it: undone
  // first, and closed before this one opens it (Windows refuses a second
  // handle to write while the first is open).
  if (item.waitsForEarlier) run.WaitForEarlier(index);
  File file = OpenNamed(entry.change, !options.dryRun, obstacles.notWritable);
  CheckIdentity(file, entry.change);
  LockForTheWrite(file, options.dryRun, obstacles);
  // Read once the lock is held, so that what is compared is what is written over.
  // One cache for the fields and the restore's plan, read before any write.
  const format::FileSource unread(file);
  const format::BlockCache source(unread);
  CheckLength(source, entry.change);
  const format::ImageFields fields = format::ReadFields(source);
  const format::WritePlan plan = PlanRestore(source, entry, fields);
  if (plan.patches.empty()) {
    outcome.status = Status::AlreadyRight;
    return;
  }
  // Flushed here where the list reaches the file again: a handle the run kept
  // for its sync would keep its lock.
  WritePlan(outcome, file, fields, plan, obstacles, options, run, item.followedBySame);
}

Status Classify(const Error& error) {
  for (const ErrorNumber refused :
       {ErrorNumber::FileNotFound, ErrorNumber::FileReplaced, ErrorNumber::FileTruncated,
        ErrorNumber::ChangedSince, ErrorNumber::NotAnImage, ErrorNumber::MalformedImage,
        ErrorNumber::NotABitmapHeader, ErrorNumber::FileTooShort, ErrorNumber::PermissionDenied,
        ErrorNumber::FileLocked, ErrorNumber::NotAFile, ErrorNumber::IsAFolder})
    if (error.Is(refused)) return Status::Refused;
  return Status::Failed;
}

// Runs `body`, making what it raises the outcome's status and reason, with
// the journal's line.
template <typename Body>
void GuardedRestore(Outcome& outcome, const UndoItem& item, Body body) {
  try {
    body();
  } catch (const Error& error) {
    outcome.status = Classify(error);
    outcome.number = static_cast<ErrorNumber>(error.Number());
    outcome.reason = "journal line " + std::to_string(item.line) + ": " + error.Description();
  } catch (const std::bad_alloc&) {
    outcome.status = Status::Failed;
    outcome.number = ErrorNumber::OutOfMemory;
    outcome.reason = "Out of memory";
  } catch (const std::exception& e) {
    outcome.status = Status::Failed;
    outcome.number = ErrorNumber::Internal;
    outcome.reason = std::string("Internal error: ") + e.what();
  }
}

std::string LineOf(const Outcome& outcome) {
  return "line " + std::to_string(outcome.line);
}

}  // namespace

std::vector<UndoItem> UndoItems(JournalContents contents) {
  // Both lists are in the journal's order: merged from their ends, last
  // line first.
  std::vector<UndoItem> items;
  items.reserve(contents.entries.size() + contents.problems.size());
  auto entry = contents.entries.rbegin();
  auto problem = contents.problems.rbegin();
  while (entry != contents.entries.rend() || problem != contents.problems.rend()) {
    if (problem == contents.problems.rend() ||
        (entry != contents.entries.rend() && entry->line > problem->line)) {
      const std::size_t line = entry->line;
      items.push_back({line, std::move(*entry++), std::nullopt});
    } else {
      const std::size_t line = problem->line;
      items.push_back({line, std::nullopt, std::move(*problem++)});
    }
  }
  // The last item seen for each file: by identity, or by name where the
  // journal names none.
  struct IdentityHash {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& identity) const {
      return std::hash<std::uint64_t>()(identity.second * 31 + identity.first);
    }
  };
  std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, UndoItem*, IdentityHash> byIdentity;
  byIdentity.reserve(items.size());
  std::map<std::string, UndoItem*> byName;
  for (UndoItem& item : items) {
    if (!item.entry) continue;
    const FileChange& change = item.entry->change;
    UndoItem*& earlier =
        change.identified ? byIdentity[{change.device, change.inode}] : byName[change.resolved];
    if (earlier) earlier->followedBySame = item.waitsForEarlier = true;
    earlier = &item;
  }
  return items;
}

Outcome UndoFile(const UndoItem& item, std::size_t index, const std::string& journal,
                 const Options& options, FileRun& run) {
  Outcome outcome;
  outcome.line = item.line;
  if (item.problem) {
    outcome.path = item.problem->path.empty() ? journal : item.problem->path;
    outcome.status = item.problem->cutShort ? Status::Skipped : Status::Refused;
    outcome.number = ErrorNumber::JournalRecord;
    outcome.reason = "journal line " + std::to_string(item.line) + ": " + item.problem->reason;
    return outcome;
  }
  outcome.path = item.entry->change.resolved;
  GuardedRestore(outcome, item, [&] { Restore(outcome, item, index, options, run); });
  return outcome;
}

void FinishUndo(Outcome& outcome, PendingWrite& pending, const UndoItem& item, FileRun& run) {
  GuardedRestore(outcome, item, [&] { FinishWrite(outcome, pending, run); });
}

std::string UndoTextLine(const Outcome& o, bool verbose) {
  const std::string name = ShownName(o.path) + " (journal " + LineOf(o) + ")";
  switch (o.status) {
    case Status::WouldChange: return "would restore " + name;
    case Status::Changed: return verbose ? "restored " + name : std::string();
    case Status::AlreadyRight: return verbose ? "already as before " + name : std::string();
    default: return {};
  }
}

std::string UndoJsonLine(const Outcome& o) {
  const char* status = "failed";
  switch (o.status) {
    case Status::Changed: status = "restored"; break;
    case Status::WouldChange: status = "would-restore"; break;
    case Status::AlreadyRight: status = "already-as-before"; break;
    case Status::Refused: status = "refused"; break;
    case Status::Skipped: status = "skipped"; break;
    default: break;
  }
  std::string json = "{\"type\":\"file\",\"path\":" + JsonString(o.path) + ",\"status\":\"" +
                     status + "\",\"line\":" + std::to_string(o.line);
  if (o.status == Status::Changed && o.change) json += ChangeKeys(*o.change);
  const bool failed =
      o.status == Status::Refused || o.status == Status::Failed || o.status == Status::Skipped;
  return json + ErrorKey(o, failed) + "}";
}

namespace {
constexpr WriteWords kUndoWords{
    "undo",     " restored, ",      " would be restored, ", " already as before, ",
    "restored", "already_as_before"};
}  // namespace

std::string UndoTextSummary(const Totals& t, bool dryRun) {
  return WriteTextSummary(t, dryRun, kUndoWords);
}

std::string UndoJsonSummary(const Totals& t, bool dryRun) {
  return WriteJsonSummary(t, dryRun, kUndoWords);
}

}  // namespace quorrin::cli
