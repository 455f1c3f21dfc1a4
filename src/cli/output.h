// How results are written: one line of text, or one JSON object per line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "bitmap/header_fields.h"
#include "cli/file_walk.h"
#include "cli/journal.h"
#include "cli/options.h"
#include "common/error.h"
#include "format/image_fields.h"

namespace quorrin::cli {

enum class Status { Shown, Changed, WouldChange, AlreadyRight, Refused, Failed, Skipped };

// What happened to one path.
struct Outcome {
  Status status = Status::Failed;
  std::string path;
  std::string reason;  // for Refused, Failed and Skipped
  ErrorNumber number = ErrorNumber::None;
  std::optional<BitmapHeader> header;  // for show, of a bitmap
  // What the format's reader found (show, and set once it read the file),
  // and for set the plan, whose storedAfter says what each field holds.
  std::optional<format::ImageFields> fields;
  std::optional<format::WritePlan> plan;
  // show: whether the fields state the same resolution, as far as each can
  // hold it; a run cut short between two writes can leave them apart.
  bool agree = true;
  // show: why set would refuse the file, in the words set uses; nothing
  // when it would write it.
  std::optional<Error> refusal;
  std::optional<std::array<std::int32_t, 2>> before;  // pixels per metre, for set
  std::optional<std::array<std::int32_t, 2>> after;
  // Changed, and durable once the file system on `device` has been synced.
  bool awaitsSync = false;
  std::uint64_t device = 0;
  // What was written (with --json or a journal), and its intent's id in the
  // journal (0: none).
  std::optional<FileChange> change;
  std::uint64_t journalId = 0;
  std::size_t line = 0;  // undo: the journal's line
};

struct Totals {
  std::size_t shown = 0, changed = 0, alreadyRight = 0, refused = 0, failed = 0, skipped = 0;
  // show --below: the files read but not listed, and the threshold.
  std::size_t notBelow = 0;
  std::optional<Below> below;
};

// Whether show --below lists the file: an axis stores less than the
// threshold, or the header stores no resolution at all. Stored integers are
// compared, so 300 ppi (11811 px/m) is not below 300. For the other formats
// the lowest resolution any field states is compared, and a file whose
// fields state none is listed.
bool IsBelow(const Outcome& outcome, std::int32_t pixelsPerMetre);

// The text line for standard output, or an empty string when a result is only
// worth a line with --verbose (or on standard error).
std::string TextLine(const Outcome& outcome, UnitId unit, bool verbose);
// The problem line for standard error, or an empty string.
std::string ProblemLine(const Outcome& outcome);
std::string JsonLine(const Outcome& outcome, UnitId unit);

// The `error` key of a file's JSON line: the number and message where the
// file `failed`, null otherwise.
std::string ErrorKey(const Outcome& outcome, bool failed);

std::string TextSummary(const Totals& totals, bool show, bool dryRun);
std::string JsonSummary(const Totals& totals, bool show, bool dryRun);

// The words a command that writes files (set, undo) sums its run up in.
struct WriteWords {
  const char* command;  // the JSON summary's "command"
  const char* done;     // " changed, "
  const char* wouldDo;  // the same under --dry-run
  const char* already;  // " already right, "
  const char* doneKey;  // the JSON keys of those two counts
  const char* alreadyKey;
};
inline constexpr WriteWords kSetWords{
    "set", " changed, ", " would change, ", " already right, ", "changed", "already_right"};

std::string WriteTextSummary(const Totals& totals, bool dryRun, const WriteWords& words);
std::string WriteJsonSummary(const Totals& totals, bool dryRun, const WriteWords& words);

}  // namespace quorrin::cli
