// `quorrin-cli undo JOURNAL`: writes back the bytes a journal says a batch
// replaced, patch by patch, in the files that are still the ones it names
// (device and inode, size) and still hold the bytes written; last change
// first. Everything else is refused with the journal's line and the reason,
// and left as it is.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/journal.h"
#include "cli/options.h"
#include "cli/output.h"

namespace quorrin::cli {

class FileRun;
struct PendingWrite;

// One line of the journal to act on: a change, or a line refused as read.
struct UndoItem {
  std::size_t line = 0;
  std::optional<JournalEntry> entry;
  std::optional<JournalProblem> problem;
  // An item before this one names the same file: it waits for that one.
  bool waitsForEarlier = false;
  // An item after this one names the same file: this one's handle must not
  // outlive it (a handle kept for syncing keeps its lock).
  bool followedBySame = false;
};

// The journal's lines, last first.
std::vector<UndoItem> UndoItems(JournalContents contents);

// Never raises: every failure is the outcome's status and reason.
// `journal` names lines that name no file.
Outcome UndoFile(const UndoItem& item, std::size_t index, const std::string& journal,
                 const Options& options, FileRun& run);

// Never raises: FinishWrite for undo, its failure made the outcome's status
// and reason as UndoFile makes them.
void FinishUndo(Outcome& outcome, PendingWrite& pending, const UndoItem& item, FileRun& run);

std::string UndoTextLine(const Outcome& outcome, bool verbose);
std::string UndoJsonLine(const Outcome& outcome);
std::string UndoTextSummary(const Totals& totals, bool dryRun);
std::string UndoJsonSummary(const Totals& totals, bool dryRun);

}  // namespace quorrin::cli
