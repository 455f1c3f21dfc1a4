#include "cli/handle_file.h"

#include <cctype>
#include <new>
#include <utility>

#include "bitmap/header_fields.h"
#include "cli/names.h"
#include "cli/request.h"
#include "cli/wanted.h"
#include "common/error.h"
#include "format/image_fields.h"

namespace quorrin::cli {

namespace {

// Whether the file itself stood in the way (Apply refuses it) or the path
// could not be handled at all.
Status Classify(const Error& error) {
  if (error.Is(ErrorNumber::NotABitmapHeader) || error.Is(ErrorNumber::FileTooShort) ||
      error.Is(ErrorNumber::PermissionDenied) || error.Is(ErrorNumber::FileLocked) ||
      error.Is(ErrorNumber::Overflow) || error.Is(ErrorNumber::DivisionByZero) ||
      error.Is(ErrorNumber::InvalidOperation) || error.Is(ErrorNumber::ResolutionTooSmall) ||
      error.Is(ErrorNumber::NotWritableInPlace))
    return Status::Refused;
  return Status::Failed;
}

// Replaces only status, number and reason. A `before` that Set stored ahead of the throw stays, so
// the JSON line of a refused file can still show its old resolution.
void SetProblem(Outcome& outcome, const Error& error) {
  outcome.status = Classify(error);
  outcome.number = static_cast<ErrorNumber>(error.Number());
  outcome.reason = error.Description();
  if (error.Is(ErrorNumber::IsAFolder)) outcome.reason += " (--recursive walks it)";
}

bool StandsInTheWayOfWriting(const Error& error) {
  return error.Is(ErrorNumber::PermissionDenied);
}

bool SkippedFor(Outcome& outcome, const std::optional<std::string>& earlier) {
  if (!earlier) return false;
  outcome.status = Status::Skipped;
  outcome.reason = "the same file as " + ShownName(*earlier) + " (another name for it)";
  return true;
}

bool SkippedAsSameFile(Outcome& outcome, const File& file, std::size_t index, FileRun& run) {
  if (!file.HasOtherNames()) return false;
  return SkippedFor(outcome, run.EarlierName(file, index));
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

// The fields agree when writing one of them everywhere would change no other:
// each keeps what it can hold of the same resolution (JFIF whole dots per
// inch, say, beside EXIF's exact rational).
bool FieldsAgree(const format::ImageFields& fields, const format::ByteSource& source) {
  if (fields.fields.size() < 2) return true;  // nothing to read again for
  bool stated = false;
  for (const format::ResolutionField& reference : fields.fields) {
    if (!reference.x && !reference.y) continue;
    stated = true;
    try {
      if (format::PlanWrite(fields, source, {reference.x, reference.y}).patches.empty())
        return true;
    } catch (const Error&) {
      // A file set refuses: the stored values are compared as they are.
    }
  }
  if (!stated) return true;
  std::optional<double> x, y;
  const auto same = [](std::optional<double>& seen, const std::optional<format::Density>& d) {
    if (!d) return true;
    if (!seen) seen = d->PerMetre();
    return *seen == d->PerMetre();
  };
  for (const format::ResolutionField& field : fields.fields)
    if (!same(x, field.x) || !same(y, field.y)) return false;
  return true;
}

// A file that is no image, or no bitmap this program can read, fails in
// show, in a dry run and in set alike: none of them can read it. (A file
// that is none of the formats, or one damaged where its fields lie, raises
// NotAnImage or MalformedImage, which Classify makes a failure too.)
void Fail(Outcome& outcome, const Error& error, File& file) {
  outcome.status = Status::Failed;
  outcome.number = static_cast<ErrorNumber>(error.Number());
  outcome.reason = error.Description();
  CloseUnwritten(file);
}

// The bitmap header too, for a bitmap: show names its kind, bit depth and
// compression, and set's numbers are the window's, from the stored fields.
std::optional<BitmapHeader> HeaderOfBitmap(const format::ImageFields& fields,
                                           const format::ByteSource& source) {
  if (fields.format != format::Format::Bitmap) return std::nullopt;
  unsigned char bytes[kHeaderBytes];
  return BitmapHeader::FromBytes(bytes, source.ReadUpTo(0, bytes, sizeof bytes));
}

// Whether the name ends in .bmp or .rle, in any letter case.
bool NamedAsBitmap(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.size() - dot != 4) return false;
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == "bmp" || extension == "rle";
}

// The fields, or nothing where the file has failed. A file that is none of
// the formats but named as a bitmap is told so in the bitmap's own words,
// the window's for it too ("it does not start with "BM"", "the file is
// empty"); by any other name, in the format layer's.
std::optional<format::ImageFields> FieldsOf(Outcome& outcome, const format::ByteSource& source,
                                            File& file) {
  try {
    return format::ReadFields(source);
  } catch (const Error& error) {
    if (!error.Is(ErrorNumber::NotAnImage) || !NamedAsBitmap(outcome.path)) throw;
    unsigned char bytes[kHeaderBytes];
    const std::optional<Error> notABitmap =
        BitmapHeader::FromBytes(bytes, source.ReadUpTo(0, bytes, sizeof bytes)).NotABitmap();
    Fail(outcome, notABitmap ? *notABitmap : error, file);
  }
  return std::nullopt;
}

// A file shown is read, never written: the length its open found serves the
// readers, which saves asking the system again for every file. A file cut
// since reads short, as it would after a second look.
class ShownFileSource final : public format::ByteSource {
 public:
  explicit ShownFileSource(const File& file) : file_(file) {}
  std::uint64_t Size() const override { return file_.SizeWhenOpened(); }
  std::size_t ReadUpTo(std::uint64_t offset, void* data, std::size_t count) const override {
    return file_.ReadUpTo(offset, data, count);
  }

 private:
  const File& file_;
};

void Show(Outcome& outcome, const WalkItem& item, std::size_t index, FileRun& run) {
  File file = File::Open(outcome.path, File::Mode::Read, SeenIn(item));
  if (SkippedAsSameFile(outcome, file, index, run)) return;
  // One cache for the file's reads: the fields, the bitmap's header and the
  // plan all start in its first page, which is then read from the file once.
  const ShownFileSource unread(file);
  const format::BlockCache source(unread);
  std::optional<format::ImageFields> read = FieldsOf(outcome, source, file);
  if (!read) return;
  format::ImageFields& fields = *read;
  outcome.header = HeaderOfBitmap(fields, source);
  if (outcome.header)
    if (const std::optional<Error> notABitmap = outcome.header->NotABitmap())
      return Fail(outcome, *notABitmap, file);
  outcome.agree = FieldsAgree(fields, source);
  outcome.refusal = fields.refusal;
  if (!outcome.refusal) {
    try {
      file.RefuseIfNotWritable(outcome.path);
    } catch (const Error& refusal) {
      outcome.refusal = refusal;
    }
  }
  if (!outcome.header) outcome.fields = std::move(fields);  // a bitmap is shown by its header
  outcome.status = Status::Shown;
  CloseUnwritten(file);
}

// What set asks of the file: for a bitmap the window's two numbers, exact,
// and kept in the outcome as today's output gives them.
format::WantedResolution Wanted(Outcome& outcome, const format::ImageFields& fields,
                                const std::optional<BitmapHeader>& header,
                                const SetRequest& request) {
  if (!header) return WantedFor(request, fields);
  outcome.before = {*header->XPelsPerMeter(), *header->YPelsPerMeter()};
  const DimensionSet loaded = LoadedDimensions(*header->Width(), *header->Height(),
                                               (*outcome.before)[0], (*outcome.before)[1]);
  outcome.after = RequestedValues(loaded, *outcome.before, request);
  const auto perMetre = [](std::int32_t value) {
    return format::Density{static_cast<double>(value), UnitId::Metres};
  };
  return {perMetre((*outcome.after)[0]), perMetre((*outcome.after)[1])};
}

// A real run reads and writes through one handle; where the account may not
// write, the file is read all the same, for it may be right already.
File OpenForSet(const std::string& path, File::Seen seen, bool dryRun,
                std::optional<Error>& notWritable) {
  if (dryRun) return File::Open(path, File::Mode::Read, seen);
  try {
    return File::Open(path, File::Mode::ReadWrite, seen);
  } catch (const Error& error) {
    if (!StandsInTheWayOfWriting(error)) throw;
    notWritable = error;
  }
  return File::Open(path, File::Mode::Read, seen);
}

// On Windows a file held open to write cannot be opened to write again: one
// of this thread's held-back writes may be the same file by another name,
// and is finished first.
File OpenBesideHeldWrites(const std::string& path, File::Seen seen, bool dryRun,
                          std::optional<Error>& notWritable, FileRun& run) {
  try {
    return OpenForSet(path, seen, dryRun, notWritable);
  } catch (const Error& error) {
    if (!error.Is(ErrorNumber::FileLocked) || !run.FinishHeldWrites()) throw;
  }
  return OpenForSet(path, seen, dryRun, notWritable);
}

// Whether an earlier name of the file was handled. On Windows a file held
// open to write cannot be opened to write again, so the file is let go
// while the items before it are done (an earlier name may be among them),
// and opened again after; another file by then under its name fails.
bool SkippedAsSameFileToWrite(Outcome& outcome, File& file, const WalkItem& item, std::size_t index,
                              bool dryRun, std::optional<Error>& notWritable, FileRun& run) {
#ifdef _WIN32
  if (!file.HasOtherNames()) return false;
  const FileIdentity identity = file.Identity();
  CloseUnwritten(file);
  if (SkippedFor(outcome, run.EarlierName(identity, index))) return true;
  notWritable.reset();
  file = OpenForSet(outcome.path, SeenIn(item), dryRun, notWritable);
  if (file.Identity() != identity)
    throw Error(ErrorNumber::FileReplaced,
                "It was replaced by another file while its other names were looked at");
  return false;
#else
  (void)item, (void)dryRun, (void)notWritable;
  return SkippedAsSameFile(outcome, file, index, run);
#endif
}

void Set(Outcome& outcome, const WalkItem& item, std::size_t index, const Options& options,
         FileRun& run) {
  const std::string& path = outcome.path;
  WriteObstacles obstacles;
  File file = OpenBesideHeldWrites(path, SeenIn(item), options.dryRun, obstacles.notWritable, run);
  if (SkippedAsSameFileToWrite(outcome, file, item, index, options.dryRun, obstacles.notWritable,
                               run))
    return;
  LockForTheWrite(file, options.dryRun, obstacles);
  // One cache for the file's reads: the fields, the bitmap's header and the
  // plan all start in its first page, which is then read from the file once.
  const format::FileSource unread(file);
  const format::BlockCache source(unread);
  outcome.fields = FieldsOf(outcome, source, file);
  if (!outcome.fields) return;
  const format::ImageFields& fields = *outcome.fields;
  const std::optional<BitmapHeader> header = HeaderOfBitmap(fields, source);
  if (header)
    if (const std::optional<Error> notABitmap = header->NotABitmap())
      return Fail(outcome, *notABitmap, file);
  if (fields.refusal) throw *fields.refusal;
  const format::WantedResolution wanted = Wanted(outcome, fields, header, options.request);
  outcome.plan = format::PlanWrite(fields, source, wanted);
  const format::WritePlan& plan = *outcome.plan;
  if (plan.patches.empty()) {
    outcome.status = Status::AlreadyRight;
    CloseUnwritten(file);
    return;
  }
  WritePlan(outcome, file, fields, plan, obstacles, options, run);
}

// A bitmap's lines are its header's numbers: what was read and planned is
// let go at once, so that a batch holds no more memory than before.
void SetKeepingWhatIsShown(Outcome& outcome, const WalkItem& item, std::size_t index,
                           const Options& options, FileRun& run) {
  Set(outcome, item, index, options, run);
  if (outcome.fields && outcome.fields->format == format::Format::Bitmap) {
    outcome.fields.reset();
    outcome.plan.reset();
  }
}

}  // namespace

void LockForTheWrite(File& file, bool dryRun, WriteObstacles& obstacles) {
  if (dryRun || obstacles.notWritable) return;
  try {
    file.LockForWriting();
  } catch (const Error& error) {
    if (!error.Is(ErrorNumber::FileLocked)) throw;
    obstacles.locked = error;
  }
}

namespace {

// Writes the patches in the planner's order and makes them durable: a run
// cut short between two patches leaves fields that disagree, which show
// reports and a rerun of set mends.
void WritePatches(Outcome& outcome, File& file, const std::vector<format::Patch>& patches,
                  FileTime modified, bool keepTime, bool flushHere, FileRun& run) {
  for (const format::Patch& patch : patches)
    file.WriteInside(patch.offset, patch.after.data(), patch.after.size());
  if (keepTime) file.SetModificationTime(modified);
  const std::uint64_t device = file.Identity().device;
  if (flushHere || run.PrepareDurability(file) == DurableBy::EachFile) {
    file.Flush();
  } else {
    outcome.awaitsSync = true;
    outcome.device = device;
  }
  file.Close();
  outcome.status = Status::Changed;
}

// Runs `body`, making what it raises the outcome's status and reason.
template <typename Body>
void Guarded(Outcome& outcome, Body body) {
  try {
    body();
  } catch (const Error& error) {
    SetProblem(outcome, error);
  } catch (const std::bad_alloc&) {
    SetProblem(outcome, Error(ErrorNumber::OutOfMemory, "Out of memory"));
  } catch (const std::exception& e) {
    SetProblem(outcome, Error(ErrorNumber::Internal, std::string("Internal error: ") + e.what()));
  }
}

}  // namespace

void WritePlan(Outcome& outcome, File& file, const format::ImageFields& fields,
               const format::WritePlan& plan, const WriteObstacles& obstacles,
               const Options& options, FileRun& run, bool flushHere) {
  if (options.dryRun) {
    file.RefuseIfNotWritable(outcome.path);
    outcome.status = Status::WouldChange;
    CloseUnwritten(file);
    return;
  }
  if (obstacles.notWritable) throw *obstacles.notWritable;
  if (obstacles.locked) throw *obstacles.locked;
  const FileTime modified = file.ModificationTime();
  run.BeforeWrite({file, outcome.path, fields, plan});
  if (!run.DefersWrites())
    return WritePatches(outcome, file, plan.patches, modified, options.keepTime, flushHere, run);
  PendingWrite pending;
  pending.file = std::move(file);
  pending.patches = plan.patches;
  pending.modified = modified;
  pending.keepTime = options.keepTime;
  pending.flushHere = flushHere;
  run.Defer(std::move(pending));
}

void FinishWrite(Outcome& outcome, PendingWrite& pending, FileRun& run) {
  run.BeforeFinish();
  WritePatches(outcome, pending.file, pending.patches, pending.modified, pending.keepTime,
               pending.flushHere, run);
}

void FinishSet(Outcome& outcome, PendingWrite& pending, FileRun& run) {
  Guarded(outcome, [&] { FinishWrite(outcome, pending, run); });
}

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
  Guarded(outcome, [&] {
    if (show)
      Show(outcome, item, index, run);
    else
      SetKeepingWhatIsShown(outcome, item, index, options, run);
  });
  // show lists shown and failed files: one it could not show failed.
  if (show && outcome.status == Status::Refused) outcome.status = Status::Failed;
  return outcome;
}

}  // namespace quorrin::cli
