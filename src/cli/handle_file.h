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
// the plan and before the first patch.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "cli/options.h"
#include "cli/output.h"
#include "common/file_access.h"
#include "format/image_fields.h"

namespace quorrin::cli {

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
  virtual std::optional<std::string> EarlierName(const File& file, std::size_t index) = 0;
  // Returns once every item before `index` is done.
  virtual void WaitForEarlier(std::size_t index) = 0;
  // After a change: EachFile when the worker must flush the file itself; the
  // run may take the handle over (leaving `file` closed).
  virtual DurableBy PrepareDurability(File& file) = 0;
  virtual void BeforeWrite([[maybe_unused]] const PlannedChange& change) {}
};

// Never raises: every failure is the outcome's status and reason.
Outcome HandleFile(const WalkItem& item, std::size_t index, const Options& options, FileRun& run);

}  // namespace quorrin::cli
