#include "cli/handle_file.h"

#include <new>
#include <utility>

#include "bitmap/header_fields.h"
#include "cli/names.h"
#include "cli/request.h"
#include "common/error.h"

namespace quorrin::cli {

namespace {

// Whether the file itself stood in the way (Apply refuses it) or the path
// could not be handled at all.
Status Classify(const Error& error) {
  if (error.Is(ErrorNumber::NotABitmapHeader) || error.Is(ErrorNumber::FileTooShort) ||
      error.Is(ErrorNumber::PermissionDenied) || error.Is(ErrorNumber::FileLocked) ||
      error.Is(ErrorNumber::Overflow) || error.Is(ErrorNumber::DivisionByZero) ||
      error.Is(ErrorNumber::InvalidOperation) || error.Is(ErrorNumber::ResolutionTooSmall))
    return Status::Refused;
  return Status::Failed;
}

void SetProblem(Outcome& outcome, const Error& error) {
  outcome.status = Classify(error);
  outcome.number = static_cast<ErrorNumber>(error.Number());
  outcome.reason = error.Description();
  if (error.Is(ErrorNumber::IsAFolder)) outcome.reason += " (--recursive walks it)";
}

bool StandsInTheWayOfWriting(const Error& error) {
  return error.Is(ErrorNumber::PermissionDenied);
}

bool SkippedAsSameFile(Outcome& outcome, const File& file, std::size_t index, FileRun& run) {
  if (!file.HasOtherNames()) return false;
  const std::optional<std::string> earlier = run.EarlierName(file, index);
  if (!earlier) return false;
  outcome.status = Status::Skipped;
  outcome.reason = "the same file as " + ShownName(*earlier) + " (another name for it)";
  return true;
}

File::Seen SeenIn(const WalkItem& item) {
  return item.listedAsFile ? File::Seen::ListedAsFile : File::Seen::Unknown;
}

// A file nothing was written to loses nothing when its close fails (a FUSE
// file system's flush, say), so that is not the file's outcome.
void CloseUnwritten(File& file) {
  try {
    file.Close();
  } catch (const Error& error) {
    if (!error.Is(ErrorNumber::CloseFailed)) throw;
  }
}

void Show(Outcome& outcome, const WalkItem& item, std::size_t index, FileRun& run) {
  File file = File::Open(outcome.path, File::Mode::Read, SeenIn(item));
  if (SkippedAsSameFile(outcome, file, index, run)) return;
  const BitmapHeader header = BitmapHeader::Read(file);
  if (!header.HasSignature())
    throw Error(ErrorNumber::NotABitmapHeader,
                "This is not a Windows bitmap (it does not start with \"BM\")");
  if (!header.Width() || !header.Height())
    throw Error(ErrorNumber::FileTooShort, "The file is too short to hold a bitmap header");
  outcome.refusal = header.ResolutionRefusal();
  if (!outcome.refusal) {
    try {
      file.RefuseIfNotWritable(outcome.path);
    } catch (const Error& refusal) {
      outcome.refusal = refusal;
    }
  }
  outcome.header = header;
  outcome.status = Status::Shown;
  CloseUnwritten(file);
}

// The header's resolution field, and the patch that writes it.
format::ImageFields BitmapFields() {
  format::ImageFields fields;
  fields.fields.push_back({"BMP header", 38, 8, std::nullopt, std::nullopt, "", std::nullopt});
  return fields;
}

format::WritePlan BitmapPlan(const std::array<std::int32_t, 2>& before,
                             const std::array<std::int32_t, 2>& after) {
  const auto bytes = [](const std::array<std::int32_t, 2>& ppm) {
    std::vector<std::uint8_t> out;
    for (const std::int32_t value : ppm)
      for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> shift));
    return out;
  };
  return {{{38, bytes(before), bytes(after), 0}}, {""}};
}

void Set(Outcome& outcome, const WalkItem& item, std::size_t index, const Options& options,
         FileRun& run) {
  const File::Seen seen = SeenIn(item);
  const std::string& path = outcome.path;
  // A real run reads and writes through one handle; where the account may
  // not write, the file is read all the same, for it may be right already.
  File file;
  std::optional<Error> notWritable, locked;
  if (options.dryRun) {
    file = File::Open(path, File::Mode::Read, seen);
  } else {
    try {
      file = File::Open(path, File::Mode::ReadWrite, seen);
    } catch (const Error& error) {
      if (!StandsInTheWayOfWriting(error)) throw;
      notWritable = error;
      file = File::Open(path, File::Mode::Read, seen);
    }
  }
  if (SkippedAsSameFile(outcome, file, index, run)) return;
  if (!options.dryRun && !notWritable) {
    // Taken before the header is read, so that what is read is what a
    // cooperating program leaves until the write.
    try {
      file.LockForWriting();
    } catch (const Error& error) {
      if (!error.Is(ErrorNumber::FileLocked)) throw;
      locked = error;
    }
  }
  const BitmapHeader header = BitmapHeader::Read(file);
  if (const std::optional<Error> refusal = header.ResolutionRefusal()) throw *refusal;
  outcome.before = {*header.Field(biXPelsPerMeter), *header.Field(biYPelsPerMeter)};
  const DimensionSet loaded = LoadedDimensions(*header.Field(biWidth), *header.Field(biHeight),
                                               (*outcome.before)[0], (*outcome.before)[1]);
  outcome.after = RequestedValues(loaded, options.request);
  if (outcome.after == outcome.before) {
    outcome.status = Status::AlreadyRight;
    CloseUnwritten(file);
    return;
  }
  if (options.dryRun) {
    file.RefuseIfNotWritable(path);
    outcome.status = Status::WouldChange;
    CloseUnwritten(file);
    return;
  }
  if (notWritable) throw *notWritable;
  if (locked) throw *locked;
  const FileTime modified = file.ModificationTime();
  run.BeforeWrite({file, path, BitmapFields(), BitmapPlan(*outcome.before, *outcome.after)});
  WriteResolutionFields(file, *outcome.after);
  if (options.keepTime) file.SetModificationTime(modified);
  const std::uint64_t device = file.Identity().device;
  if (run.PrepareDurability(file) == DurableBy::EachFile) {
    file.Flush();
  } else {
    outcome.awaitsSync = true;
    outcome.device = device;
  }
  file.Close();
  outcome.status = Status::Changed;
}

}  // namespace

Outcome HandleFile(const WalkItem& item, std::size_t index, const Options& options, FileRun& run) {
  Outcome outcome;
  outcome.path = item.path;
  if (item.kind != WalkItem::Kind::File) {
    outcome.status = item.kind == WalkItem::Kind::Skipped ? Status::Skipped : Status::Failed;
    outcome.reason = item.reason;
    outcome.number = item.number;
    return outcome;
  }
  const bool show = options.command == Command::Show;
  try {
    if (show)
      Show(outcome, item, index, run);
    else
      Set(outcome, item, index, options, run);
  } catch (const Error& error) {
    SetProblem(outcome, error);
  } catch (const std::bad_alloc&) {
    SetProblem(outcome, Error(ErrorNumber::OutOfMemory, "Out of memory"));
  } catch (const std::exception& e) {
    SetProblem(outcome, Error(ErrorNumber::Internal, std::string("Internal error: ") + e.what()));
  }
  // show lists shown and failed files: one it could not show failed.
  if (show && outcome.status == Status::Refused) outcome.status = Status::Failed;
  return outcome;
}

}  // namespace quorrin::cli
