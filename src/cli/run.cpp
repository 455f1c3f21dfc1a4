#include "cli/run.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "cli/durability.h"
#include "cli/file_walk.h"
#include "cli/handle_file.h"
#include "cli/journal.h"
#include "cli/names.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/standard_streams.h"
#include "cli/undo.h"
#include "cli/version.h"
#include "common/file_seams.h"
#include "common/worker_pool.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace quorrin::cli {

namespace {

using Clock = std::chrono::steady_clock;

// ---- Interruption ---------------------------------------------------------------

// The signal that asked the run to stop, or 0. A lock-free atomic is what a
// signal handler may store to.
std::atomic<int> gStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnStopSignal(int signal) {
  gStopSignal.store(signal);
  // A second one ends the program at once, as it would have without this.
  std::signal(signal, SIG_DFL);
}

// SIGINT and SIGTERM let the run finish the files at hand and report; a
// signal the caller had ignored (a job started in the background) stays
// ignored.
class StopSignals {
 public:
  StopSignals() {
    for (int signal : {SIGINT, SIGTERM}) {
      const auto previous = std::signal(signal, OnStopSignal);
      if (previous == SIG_IGN) std::signal(signal, SIG_IGN);
    }
  }
  ~StopSignals() {
    for (int signal : {SIGINT, SIGTERM})
      if (std::signal(signal, SIG_DFL) == SIG_IGN) std::signal(signal, SIG_IGN);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
};

int StopSignal() {
  return gStopSignal.load();
}

// Stands in gStopSignal for a standard output that could not be written: the
// run stops as for SIGINT, since whatever it changed next could not be
// reported.
constexpr int kOutputFailed = -1;

void StopForOutputFailure() {
  int none = 0;
  gStopSignal.compare_exchange_strong(none, kOutputFailed);
}

// A reader that goes away (`| head -1`) is an output error like any other,
// reported and counted, not a silent end by SIGPIPE.
void IgnoreBrokenPipes() {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

// ---- Reporting -----------------------------------------------------------------

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return ::isatty(::fileno(stream)) != 0;
#endif
}

// The width of the terminal standard error is on, or 0 where it is not known.
std::size_t ErrorColumns() {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
#else
  winsize size{};
  if (::ioctl(::fileno(stderr), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
#endif
}

void Write(std::FILE* stream, const std::string& text) {
  WriteStream(stream, text);
}

// A count and a rate on standard error, redrawn in place, once the run has
// taken more than a moment; only on a terminal. While the walk goes on, the
// files found so far stand for the total.
class Progress {
 public:
  explicit Progress(bool wanted) : wanted_(wanted && IsTerminal(stderr)) {}

  void Update(std::size_t done, std::size_t found, bool walkDone) {
    if (!wanted_) return;
    const auto elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    if (elapsed < 0.5) return;
    constexpr int kWidth = 30;
    const int filled = found == 0 ? kWidth : static_cast<int>(kWidth * done / found);
    const std::string count = std::to_string(done) + "/" + std::to_string(found) +
                              (walkDone ? " files, " : " found so far, ") +
                              std::to_string(static_cast<long long>(done / elapsed)) + " files/s";
    std::string line = "[";
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(kWidth - filled), '.');
    line += "] " + count;
    // A line longer than the terminal wraps, and each redraw would then add
    // a line: the bar goes first, then the end of the count.
    const std::size_t columns = ErrorColumns();
    if (columns > 0) {
      const std::size_t room = columns - 1;
      if (line.size() > room) line = count;
      if (line.size() > room) line.resize(room);
      width_ = std::min(width_, room);
    }
    width_ = std::max(width_, line.size());
    line.resize(width_, ' ');
    Write(stderr, "\r" + line);
    std::fflush(stderr);
    drawn_ = true;
  }

  void Clear() {
    if (!drawn_) return;
    std::string blank(width_ + 2, ' ');
    blank.front() = blank.back() = '\r';
    Write(stderr, blank);
    std::fflush(stderr);
    drawn_ = false;
  }

 private:
  bool wanted_;
  bool drawn_ = false;
  std::size_t width_ = 0;
  Clock::time_point start_ = Clock::now();
};

void Count(Totals& totals, Status status) {
  switch (status) {
    case Status::Shown: ++totals.shown; break;
    case Status::Changed:
    case Status::WouldChange: ++totals.changed; break;
    case Status::AlreadyRight: ++totals.alreadyRight; break;
    case Status::Refused: ++totals.refused; break;
    case Status::Failed: ++totals.failed; break;
    case Status::Skipped: ++totals.skipped; break;
  }
}

// Each file's lines as soon as it is done, in the order of the list; the
// totals at the end.
class Report {
 public:
  explicit Report(const Options& options) : options_(options), progress_(!options.quiet) {
    totals_.below = options.below;
  }

  // A file's lines for standard output and standard error.
  struct Lines {
    std::string out, err;
  };

  // The lines Add gives the outcome where it gives any. Reads nothing but
  // the options, so that the threads handling the files can make them.
  Lines LinesOf(const Outcome& outcome) const {
    Lines lines;
    const bool undo = options_.command == Command::Undo;
    if (options_.json) {
      lines.out = (undo ? UndoJsonLine(outcome) : JsonLine(outcome, options_.unit)) + "\n";
    } else if (std::string line = undo ? UndoTextLine(outcome, options_.verbose)
                                       : TextLine(outcome, options_.unit, options_.verbose);
               !line.empty()) {
      lines.out = line + "\n";
    }
    if (std::string problem = ProblemLine(outcome); !problem.empty()) lines.err = problem + "\n";
    return lines;
  }

  // `made`: the outcome's LinesOf, where they were made already.
  void Add(const Outcome& outcome, const Lines* made = nullptr) {
    ++added_;
    if (options_.below && outcome.status == Status::Shown &&
        !IsBelow(outcome, options_.below->pixelsPerMetre)) {
      ++totals_.notBelow;
      return;
    }
    Count(totals_, outcome.status);
    // Quiet: problems only, that is refused and failed files.
    if (options_.quiet && outcome.status != Status::Refused && outcome.status != Status::Failed)
      return;
    if (made) {
      out_ += made->out;
      err_ += made->err;
      return;
    }
    const Lines lines = LinesOf(outcome);
    out_ += lines.out;
    err_ += lines.err;
  }

  std::size_t Buffered() const { return out_.size() + err_.size(); }

  // Writes what Add collected since the last call. Once standard output
  // fails, the run is stopped and the lines meant for it are dropped: the
  // summary counts them.
  void Flush() {
    if (out_.empty() && err_.empty()) return;
    progress_.Clear();
    if (!outputError_ && !out_.empty()) {
      errno = 0;
      Write(stdout, out_);
      if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        outputError_ = errno != 0 ? errno : EIO;
        StopForOutputFailure();
      }
    }
    Write(stderr, err_);
    out_.clear();
    err_.clear();
  }

  void Tick(std::size_t done, std::size_t found, bool walkDone) {
    progress_.Update(done, found, walkDone);
  }

  int Finish(int stopSignal, std::size_t notHandled, bool walkCut) {
    Flush();
    progress_.Clear();
    const bool show = options_.command == Command::Show;
    if (stopSignal > 0) {
      const std::string by =
          std::string("quorrin-cli: stopped by ") + (stopSignal == SIGINT ? "SIGINT" : "SIGTERM");
      const std::string left = std::to_string(notHandled) + " of the files ";
      Write(stderr, !walkCut      ? by + "; " + left + "were not handled\n"
                    : added_ == 0 ? by + " while the files were being listed; no file was handled\n"
                                  : by + " while the files were being listed; " + left +
                                        "found were not handled, and the rest were not listed\n");
    }
    if (outputError_ != 0) {
      // What was changed is counted on standard error, where a person still
      // sees it; FinishOutput need not say it again.
      std::string said = "quorrin-cli: the output could not be written: ";
      said += std::strerror(outputError_);
      if (notHandled > 0 || walkCut) {
        said += "; stopped, ";
        said += std::to_string(notHandled);
        said += walkCut ? " of the files found were not handled, and the rest were not listed"
                        : " of the files were not handled";
      }
      said += '\n';
      // A show's lines are all it gives: without them a count says nothing.
      if (!show) said += TextSummary(totals_, show, options_.dryRun) + '\n';
      Write(stderr, said);
      std::fflush(stderr);
      OutputFailureReported();
      return stopSignal > 0 ? 128 + stopSignal : kSomeNotDone;
    }
    std::string summary = options_.json ? JsonSummary(totals_, show, options_.dryRun)
                                        : TextSummary(totals_, show, options_.dryRun);
    if (options_.command == Command::Undo)
      summary = options_.json ? UndoJsonSummary(totals_, options_.dryRun)
                              : UndoTextSummary(totals_, options_.dryRun);
    // The summary of show goes with the problems, so that its standard
    // output stays one line per bitmap.
    Write(show && !options_.json ? stderr : stdout, summary + "\n");
    FlushOutput();
    if (stopSignal > 0) return 128 + stopSignal;
    return totals_.refused + totals_.failed > 0 ? kSomeNotDone : kAllDone;
  }

 private:
  const Options& options_;
  Progress progress_;
  Totals totals_;
  std::size_t added_ = 0;
  std::string out_, err_;
  int outputError_ = 0;  // the errno of standard output's first failure
};

// ---- The batch -------------------------------------------------------------------

// How many files a task of `threads` threads holds open at once while its
// intents are flushed: up to `most`, as far as the limit on open files
// (raised where it may be) leaves room beside the others a run keeps.
std::size_t GroupSize(std::uint32_t threads, std::size_t most) {
#ifdef _WIN32
  (void)threads;
  return most;
#else
  constexpr rlim_t kOtherFiles = 64;
  const rlim_t wanted = static_cast<rlim_t>(threads) * most + kOtherFiles;
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return 1;
  if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < wanted) {
    files.rlim_cur = files.rlim_max == RLIM_INFINITY ? wanted : std::min(files.rlim_max, wanted);
    ::setrlimit(RLIMIT_NOFILE, &files);
    ::getrlimit(RLIMIT_NOFILE, &files);
  }
  if (files.rlim_cur == RLIM_INFINITY || files.rlim_cur >= wanted) return most;
  const rlim_t room = files.rlim_cur > 2 * kOtherFiles ? files.rlim_cur - kOtherFiles : kOtherFiles;
  return std::clamp<std::size_t>(static_cast<std::size_t>(room / threads), 1, most);
#endif
}

// A done file's outcome as the batch keeps it until it is reported. Most
// carry none of what a reader found (a bitmap's set gives its lines from
// the header's numbers, a failure from its reason): they cost a few words,
// and the rest is kept beside them only where there is some.
class KeptOutcome {
 public:
  void Keep(Outcome&& outcome) {
    status_ = outcome.status;
    number_ = outcome.number;
    agree_ = outcome.agree;
    awaitsSync_ = outcome.awaitsSync;
    device_ = outcome.device;
    journalId_ = outcome.journalId;
    line_ = outcome.line;
    path_ = std::move(outcome.path);
    reason_ = std::move(outcome.reason);
    before_ = outcome.before;
    after_ = outcome.after;
    if (outcome.header || outcome.fields || outcome.plan || outcome.refusal || outcome.change)
      found_ = std::make_unique<Found>(Found{std::move(outcome.header), std::move(outcome.fields),
                                             std::move(outcome.plan), std::move(outcome.refusal),
                                             std::move(outcome.change)});
  }

  // The outcome whole again, once, for the report.
  Outcome Take() {
    Outcome outcome;
    outcome.status = status_;
    outcome.number = number_;
    outcome.agree = agree_;
    outcome.awaitsSync = awaitsSync_;
    outcome.device = device_;
    outcome.journalId = journalId_;
    outcome.line = line_;
    outcome.path = std::move(path_);
    outcome.reason = std::move(reason_);
    outcome.before = before_;
    outcome.after = after_;
    if (found_) {
      outcome.header = std::move(found_->header);
      outcome.fields = std::move(found_->fields);
      outcome.plan = std::move(found_->plan);
      outcome.refusal = std::move(found_->refusal);
      outcome.change = std::move(found_->change);
      found_.reset();
    }
    return outcome;
  }

  // A change its sync could not confirm.
  void Fail(const Error& error) {
    status_ = Status::Failed;
    number_ = static_cast<ErrorNumber>(error.Number());
    reason_ = error.Description();
  }

  Status status() const { return status_; }
  bool awaitsSync() const { return awaitsSync_; }
  std::uint64_t device() const { return device_; }
  std::uint64_t journalId() const { return journalId_; }
  const std::string& path() const { return path_; }

 private:
  struct Found {
    std::optional<BitmapHeader> header;
    std::optional<format::ImageFields> fields;
    std::optional<format::WritePlan> plan;
    std::optional<Error> refusal;
    std::optional<FileChange> change;
  };
  Status status_ = Status::Failed;
  ErrorNumber number_ = ErrorNumber::None;
  bool agree_ = true, awaitsSync_ = false;
  std::uint64_t device_ = 0, journalId_ = 0;
  std::size_t line_ = 0;
  std::string path_, reason_;
  std::optional<std::array<std::int32_t, 2>> before_, after_;
  std::unique_ptr<Found> found_;
};

// Files handled on a worker pool as the walk finds them, reported in the
// order of the walk as each is done. This thread walks, hands the files to
// the pool a few at a time and reports; at most kWindow files are between
// being found and being reported, so memory does not grow with the list.
// Changes whose durability is one sync of their file system wait for that
// sync before they are reported; it is made when the oldest has waited
// kSyncDelay, when half the window waits, and at the end.
class Batch final : public FileRun {
 public:
  static constexpr std::size_t kWindow = 16384;
  static constexpr auto kSyncDelay = std::chrono::milliseconds(500);

  // Files handed to the pool and not done: enough that no worker waits for
  // this thread, few enough to cost no memory. A task is up to kChunk files
  // in a row, since handing one out costs about as much as a file.
  static constexpr std::size_t kAhead = 1024;
  // With a journal a task is done only once its round is on the disk: more
  // files in hand, so that the walk does not wait for the rounds.
  static constexpr std::size_t kAheadJournalled = 4096;
  static constexpr std::size_t kChunk = 32;
  static constexpr std::size_t kReportBatch = 256;
  static constexpr std::size_t kFlushBytes = 64 * 1024;
  static constexpr auto kFlushDelay = std::chrono::milliseconds(50);

  // The next file to handle, in the order they are reported; nothing at
  // the end.
  using Source = std::function<std::optional<WalkItem>()>;
  // What is done to item `index`: show, set or undo it.
  using Handler = std::function<Outcome(const WalkItem& item, std::size_t index, FileRun& run)>;
  // The finish of a write the handler of item `index` planned.
  using Finisher =
      std::function<void(Outcome& outcome, PendingWrite& pending, std::size_t index, FileRun& run)>;

  // `journal`, when given, records each write before it is made: a task's
  // files are planned, their intents go to the journal together, and once
  // that round is on the disk the files are written.
  Batch(Source next, const Options& options, Report& report, Handler handler, Finisher finisher,
        Journal* journal)
      : next_(std::move(next)),
        options_(options),
        report_(report),
        handler_(std::move(handler)),
        finisher_(std::move(finisher)),
        journal_(journal),
        workingFolder_(WorkingFolder()) {}

  // Returns the number of files found and not handled (after an
  // interruption).
  std::size_t Run(unsigned jobs) {
    std::unique_lock lock(mutex_);
    // A short list needs no more threads than it has files; one job is
    // this thread's own.
    while (slots_.size() < std::max(jobs, 1u) && !walkDone_) Pull(lock);
    WorkerPool pool(jobs <= 1 ? 0
                              : static_cast<std::uint32_t>(std::min<std::size_t>(jobs, Found())));
    group_ = journal_ ? GroupSize(std::max<std::uint32_t>(1, pool.Threads()), kChunk) : kChunk;
    ahead_ = journal_ ? kAheadJournalled : kAhead;
    while (true) {
      PrintReady();
      // Lines go out in a few writes a second, not one a file; the first
      // at once, so that an output that cannot be written stops the run
      // before it goes further than the files in hand.
      const auto now = Clock::now();
      if (report_.Buffered() >= kFlushBytes || now - flushedAt_ >= kFlushDelay ||
          (!wroteLines_ && report_.Buffered() > 0))
        Flush(lock, now);
      if (!Stopping() && posted_ < Found() && posted_ < completed_ + ahead_) {
        Post(pool, lock);
        continue;
      }
      if (!walkDone_ && !Stopping() && Found() < completed_ + ahead_ && slots_.size() < kWindow) {
        Pull(lock);
        continue;
      }
      const bool noMoreWork = (walkDone_ && posted_ == Found()) || Stopping();
      if (noMoreWork && completed_ == posted_) {
        if (printed_ == posted_) break;
        SyncDue(lock);  // what is left waits for a sync
        continue;
      }
      if (HeadAwaitsSync() && (waitingSync_ >= kWindow / 2 || posted_ >= printed_ + kWindow ||
                               Clock::now() - headWaitingSince_ >= kSyncDelay)) {
        SyncDue(lock);
        continue;
      }
      if (pool.Failed()) pool.Finish();  // raises what no task should
      if (report_.Buffered() > 0) {
        // Nothing else to do meanwhile; what the workers did during the
        // writing woke no one, so it is looked at before any wait.
        Flush(lock, now);
        continue;
      }
      mainCv_.wait_for(lock, std::chrono::milliseconds(100));
    }
    Flush(lock, Clock::now());
    lock.unlock();
    pool.Stop();
    durability_.Close();
    // What was found and not handed out, and what the source still holds,
    // was not handled either; a walk cut by the signal holds nothing more.
    std::size_t notHandled = notHandled_ + slots_.size();
    while (next_()) ++notHandled;
    return notHandled;
  }

  std::optional<std::string> EarlierName(const FileIdentity& identity, std::size_t index) override {
    // The files this thread planned before this one are written first:
    // every item before it must be done.
    FinishGroup();
    KeepHandled();
    std::unique_lock lock(mutex_);
    // Every item before this one has opened its file once all are done, so
    // the earliest name is known whatever the threads' timing.
    WaitForEarlier(lock, index);
    const auto [found, inserted] = linkedFiles_.emplace(
        std::make_pair(identity.device, identity.index), SlotOf(index).item.path);
    if (inserted) return std::nullopt;
    return found->second;
  }

  void WaitForEarlier(std::size_t index) override {
    FinishGroup();
    KeepHandled();
    std::unique_lock lock(mutex_);
    WaitForEarlier(lock, index);
  }

  DurableBy PrepareDurability(File& file) override { return durability_.Prepare(file); }

  // Records the change for the file's outcome (its --json line and, with
  // a journal, its intent and done record).
  void BeforeWrite(const PlannedChange& planned) override {
    if (!journal_ && !options_.json) return;
    Written* written = tWritten;
    if (!written) return;
    written->change.emplace(ChangeOf(planned));
  }

  // With a journal every write waits for its intent's round.
  bool DefersWrites() const override { return journal_ != nullptr; }

  void Defer(PendingWrite&& pending) override {
    Written* written = tWritten;
    if (!written || !tGroup)
      throw Error(ErrorNumber::Internal, "Internal error: a write outside a task");
    tGroup->push_back({written->index, std::move(pending)});
  }

  // The intent is on the disk.
  void BeforeFinish() override { seams::AfterJournal(); }

  bool FinishHeldWrites() override {
    if (!tGroup || tGroup->empty()) return false;
    FinishGroup();
    return true;
  }

  bool JournalFailed() const { return journalFailed_; }

  static std::filesystem::path WorkingFolder() {
    std::error_code ec;
    return std::filesystem::current_path(ec);
  }

 private:
  struct Slot {
    bool ready = false;       // done: its outcome may be read
    bool handled = false;     // not when the run was stopped first, or its journal failed
    std::uint64_t epoch = 0;  // the sync round that covers its change
    WalkItem item;            // let go once handled
    KeptOutcome outcome;
    // A shown file's lines, made by the thread that handled it: an outcome
    // that no sync or journal changes afterwards.
    std::optional<Report::Lines> lines;
  };

  // The files of the task this thread runs that are handled and not yet
  // marked done, and their outcomes, kept in the task until then: `kept`
  // of them are in their slots.
  struct Unmarked {
    std::size_t first = 0, count = 0, kept = 0;
    Slot* const* slots = nullptr;
    Outcome* outcomes = nullptr;
  };
  static thread_local Unmarked tUnmarked;

  // What BeforeWrite recorded for the item the thread is handling.
  struct Written {
    std::size_t index = 0;
    std::optional<FileChange> change;
  };
  static thread_local Written* tWritten;

  // A write planned and waiting for its intent's round, and the files this
  // thread has planned that way in its task.
  struct Deferred {
    std::size_t index;
    PendingWrite pending;
  };
  using Group = std::vector<Deferred>;
  static thread_local Group* tGroup;

  FileChange ChangeOf(const PlannedChange& planned) const {
    FileChange change;
    change.path = planned.path;
    const std::filesystem::path path = PathFromUtf8(planned.path);
    change.resolved =
        Utf8FromPath((path.is_absolute() ? path : workingFolder_ / path).lexically_normal());
    change.device = planned.file.Identity().device;
    change.inode = planned.file.Identity().index;
    change.size = planned.file.SizeWhenOpened();
    change.modified = planned.file.ModificationTime();
    const char* format = format::FormatName(planned.fields.format);
    for (const format::Patch& patch : planned.plan.patches)
      change.patches.push_back({format, planned.fields.fields.at(patch.field).name, patch.offset,
                                patch.before, patch.after});
    return change;
  }

  Outcome HandleOne(const WalkItem& item, std::size_t index) {
    Written written;
    written.index = index;
    tWritten = &written;
    Outcome outcome = handler_(item, index, *this);
    tWritten = nullptr;
    outcome.change = std::move(written.change);
    return outcome;
  }

  // Without the lock: appends the intents of the files this thread planned
  // to the journal in one go, waits for their round (written by this thread
  // or sharing another's) and writes the files. Their slots are this task's
  // and not yet marked done, so no one else reads them meanwhile. Where the
  // journal failed, none of them is written: they were not handled, and the
  // end of the run says why once.
  void FinishGroup() {
    Group* group = tGroup;
    if (!group || group->empty()) return;
    std::vector<const FileChange*> changes;
    changes.reserve(group->size());
    for (const Deferred& deferred : *group) changes.push_back(&*OutcomeFor(deferred).change);
    std::vector<std::uint64_t> ids;
    bool recorded = true;
    try {
      journal_->Await(journal_->Intend(changes, ids));
    } catch (const Error&) {
      journalFailed_ = true;
      recorded = false;
    }
    for (std::size_t i = 0; i < group->size(); ++i) {
      Deferred& deferred = (*group)[i];
      if (!recorded) {
        SlotFor(deferred).handled = false;
        CloseQuietly(deferred.pending.file);
        continue;
      }
      Outcome& outcome = OutcomeFor(deferred);
      outcome.journalId = ids[i];
      finisher_(outcome, deferred.pending, deferred.index, *this);
    }
    group->clear();
  }

  // Of a file in the task this thread runs.
  static Slot& SlotFor(const Deferred& deferred) {
    const Unmarked& task = tUnmarked;
    return *task.slots[deferred.index - task.first];
  }
  static Outcome& OutcomeFor(const Deferred& deferred) {
    const Unmarked& task = tUnmarked;
    return task.outcomes[deferred.index - task.first];
  }

  // Without the lock: moves the outcomes this thread has handled into
  // their slots, which no one reads before they are marked done.
  static void KeepHandled() {
    Unmarked& task = tUnmarked;
    for (; task.kept < task.count; ++task.kept) {
      Slot& slot = *task.slots[task.kept];
      if (!slot.handled) continue;
      slot.outcome.Keep(std::move(task.outcomes[task.kept]));
      slot.item = WalkItem();
    }
  }

  // A file nothing was written to loses nothing when its close fails.
  static void CloseQuietly(File& file) {
    try {
      file.Close();
    } catch (const Error&) {
    }
  }

  // A journal that failed stops the batch: no file is written unjournalled.
  bool Stopping() const { return StopSignal() != 0 || journalFailed_; }

  // With the lock held (released while writing).
  void Flush(std::unique_lock<std::mutex>& lock, Clock::time_point now) {
    const std::size_t printed = printed_ - notHandled_, found = Found();
    const bool walkDone = walkDone_;
    flushedAt_ = now;
    wroteLines_ = wroteLines_ || report_.Buffered() > 0;
    lock.unlock();
    report_.Flush();
    report_.Tick(printed, found, walkDone);
    lock.lock();
  }

  // With the lock held, for an item found and not yet reported.
  Slot& SlotOf(std::size_t index) { return slots_[index - printed_]; }
  std::size_t Found() const { return printed_ + slots_.size(); }

  // With the lock held (released while walking): asks the walk for a few
  // more items.
  void Pull(std::unique_lock<std::mutex>& lock) {
    constexpr std::size_t kAtOnce = 64;
    std::vector<WalkItem> found;
    lock.unlock();
    bool done = false;
    while (found.size() < kAtOnce && !done) {
      std::optional<WalkItem> item = next_();
      if (item)
        found.push_back(std::move(*item));
      else
        done = true;
    }
    lock.lock();
    // Made here, so that a task never allocates outside HandleFile, which
    // turns a failure into the file's outcome.
    for (WalkItem& item : found) slots_.emplace_back().item = std::move(item);
    walkDone_ = done;
  }

  // With the lock held (released while posting, and while the files are
  // handled when the pool has no thread): hands the next few files found
  // to the pool, in order. A slot stays where it is until it is reported,
  // so the task holds it without the lock.
  void Post(WorkerPool& pool, std::unique_lock<std::mutex>& lock) {
    // A short list is spread over every thread.
    const std::size_t threads = std::max<std::size_t>(1, pool.Threads());
    const std::size_t waiting = Found() - posted_;
    // With a journal a task's files wait together for the round that
    // records them, each holding its file open.
    const std::size_t chunk = group_;
    const std::size_t count =
        std::clamp<std::size_t>(walkDone_ ? waiting / threads : waiting, 1, chunk);
    std::array<Slot*, kChunk> slots{};
    for (std::size_t i = 0; i < count; ++i) slots[i] = &SlotOf(posted_ + i);
    const std::size_t first = posted_;
    posted_ += count;
    lock.unlock();
    pool.Post([this, first, count, slots](std::uint32_t) { Handle(first, count, slots); });
    lock.lock();
  }

  // On a worker, or on this thread without the lock: handles a task's
  // files, each outcome straight into its slot (no one else reads a slot
  // before it is marked done), and marks them done under one lock.
  void Handle(std::size_t first, std::size_t count, const std::array<Slot*, kChunk>& slots) {
    std::array<Outcome, kChunk> outcomes;
    tUnmarked = {first, 0, 0, slots.data(), outcomes.data()};
    Group group;
    tGroup = &group;
    for (std::size_t i = 0; i < count; ++i) {
      Slot& slot = *slots[i];
      slot.handled = !Stopping();
      if (slot.handled) outcomes[i] = HandleOne(slot.item, first + i);
      if (slot.handled && options_.command == Command::Show)
        slot.lines = report_.LinesOf(outcomes[i]);
      ++tUnmarked.count;
    }
    FinishGroup();
    tGroup = nullptr;
    KeepHandled();
    std::lock_guard lock(mutex_);
    MarkDone();
  }

  // With the lock held: marks done the files this thread has handled and
  // not yet marked.
  void MarkDone() {
    Unmarked& unmarked = tUnmarked;
    if (unmarked.count == 0) return;
    for (std::size_t i = 0; i < unmarked.count; ++i) {
      Slot& slot = *unmarked.slots[i];
      slot.epoch = epoch_;
      slot.ready = true;
      if (slot.handled && slot.outcome.awaitsSync()) ++waitingSync_;
    }
    unmarked.first += unmarked.count;
    unmarked.slots += unmarked.count;
    unmarked.outcomes += unmarked.count;
    unmarked.count = unmarked.kept = 0;
    Advance();
  }

  // With the lock held (released while waiting). Those this thread handled
  // before `index` are marked done first.
  void WaitForEarlier(std::unique_lock<std::mutex>& lock, std::size_t index) {
    MarkDone();
    ++prefixWaiters_;
    prefixCv_.wait(lock, [&] { return completed_ >= index; });
    --prefixWaiters_;
  }

  // With the lock held.
  void Advance() {
    const std::size_t before = completed_;
    while (completed_ < posted_ && SlotOf(completed_).ready) ++completed_;
    if (prefixWaiters_ > 0) prefixCv_.notify_all();
    // The reporting thread is woken (a thread's wake-up costs more than
    // handling a file) once a batch of lines in order is ready, the pool
    // runs short of files, everything found is done, or enough changes wait
    // for a sync; it looks on its own every 100 ms besides.
    const bool advanced = completed_ > before;
    if ((advanced && completed_ >= printed_ + kReportBatch) ||
        (advanced && posted_ - before > ahead_ / 2 && posted_ - completed_ <= ahead_ / 2) ||
        (walkDone_ && completed_ == Found()) || waitingSync_ == kWindow / 2)
      mainCv_.notify_one();
  }

  bool Synced(const Slot& slot) const { return !slot.outcome.awaitsSync() || slot.epoch < synced_; }

  bool HeadAwaitsSync() const {
    return printed_ < posted_ && slots_.front().ready && !Synced(slots_.front());
  }

  // With the lock held: hands each file's outcome to the report, in order,
  // up to one not done or not yet durable.
  void PrintReady() {
    while (printed_ < posted_) {
      Slot& slot = slots_.front();
      if (!slot.ready) break;
      if (!Synced(slot)) {
        if (!headWaiting_) headWaiting_ = true, headWaitingSince_ = Clock::now();
        break;
      }
      if (slot.outcome.awaitsSync()) --waitingSync_;
      if (slot.handled && journal_ && slot.outcome.status() == Status::Changed &&
          slot.outcome.journalId() != 0)
        journal_->Done(slot.outcome.journalId());
      if (slot.handled)
        report_.Add(slot.outcome.Take(), slot.lines ? &*slot.lines : nullptr);
      else
        ++notHandled_;
      slots_.pop_front();
      ++printed_;
      headWaiting_ = false;
    }
  }

  // With the lock held (released during the syncs): syncs the file systems
  // of every change done so far; a file whose change could not be confirmed
  // is reported failed.
  void SyncDue(std::unique_lock<std::mutex>& lock) {
    const std::uint64_t round = epoch_++;
    std::set<std::uint64_t> devices;
    for (std::size_t i = printed_; i < completed_; ++i) {
      const Slot& slot = SlotOf(i);
      if (slot.outcome.awaitsSync() && slot.epoch <= round) devices.insert(slot.outcome.device());
    }
    lock.unlock();
    const auto failures = durability_.Sync(devices);
    std::map<std::uint64_t, Error> failed(failures.begin(), failures.end());
    lock.lock();
    if (!failed.empty()) {
      // Which of the files on that file system failed: each asked on its own.
      for (std::size_t i = printed_; i < completed_; ++i) {
        Slot& slot = SlotOf(i);
        if (!slot.outcome.awaitsSync() || slot.epoch > round ||
            !failed.count(slot.outcome.device()))
          continue;
        if (const std::optional<Error> error = FlushByName(slot.outcome.path()))
          slot.outcome.Fail(*error);
      }
    }
    synced_ = round + 1;
    headWaiting_ = false;
  }

  Source next_;
  const Options& options_;
  Report& report_;
  Handler handler_;
  Finisher finisher_;
  Journal* journal_;
  std::size_t group_ = kChunk;  // files a task holds at most
  std::size_t ahead_ = kAhead;  // files handed out and not done at most
  // Asked once: relative names are resolved against it for the journal.
  std::filesystem::path workingFolder_;
  std::atomic<bool> journalFailed_{false};
  Durability durability_;

  std::mutex mutex_;
  std::condition_variable mainCv_, prefixCv_;
  std::deque<Slot> slots_;  // the items found and not reported, from printed_ on
  bool walkDone_ = false;
  std::size_t posted_ = 0;     // items handed to the pool
  std::size_t completed_ = 0;  // every item before this one is done
  std::size_t printed_ = 0;    // every item before this one is reported
  std::size_t notHandled_ = 0;
  std::size_t waitingSync_ = 0;
  std::size_t prefixWaiters_ = 0;
  std::uint64_t epoch_ = 1;   // the next sync round
  std::uint64_t synced_ = 1;  // rounds before this one are synced
  bool headWaiting_ = false;
  Clock::time_point headWaitingSince_;
  Clock::time_point flushedAt_ = Clock::now();
  bool wroteLines_ = false;  // the report has written a line
  // Files with other names, by identity: the first name each was reached by.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> linkedFiles_;
};

thread_local Batch::Unmarked Batch::tUnmarked;
thread_local Batch::Written* Batch::tWritten = nullptr;
thread_local Batch::Group* Batch::tGroup = nullptr;

// One thread a processor unless --jobs says otherwise, with a journal too:
// more, each waiting for its group's round, measured slower, since the
// thread that walks and reports then waits for a processor.
unsigned JobsFor(const Options& options) {
  return options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
}

// The journal --log names, or nothing (a dry run writes none); a journal
// that cannot be opened is said on standard error.
std::optional<std::unique_ptr<Journal>> OpenJournal(const Options& options, const char* command) {
  if (!options.log || options.dryRun) return std::unique_ptr<Journal>();
  try {
    return Journal::Open(*options.log, command);
  } catch (const Error& error) {
    Write(stderr,
          "quorrin-cli: --log " + ShownName(*options.log) + ": " + error.Description() + "\n");
    return std::nullopt;
  }
}

// Closes the journal and reports; a journal that could not be written stops
// the batch and its reason is said, and the run is not all done.
int FinishBatch(Report& report, const Batch& batch, Journal* journal, std::size_t notHandled,
                bool walkCut) {
  std::optional<Error> failure;
  if (journal) {
    try {
      journal->Close();
    } catch (const Error& error) {
      failure = error;
    }
  }
  if (failure) {
    report.Flush();
    Write(stderr, "quorrin-cli: " + failure->Description() +
                      (batch.JournalFailed()
                           ? "; stopped, no file was written after that: " +
                                 std::to_string(notHandled) + " of the files were not handled\n"
                           : "\n"));
  }
  const int status = report.Finish(StopSignal(), notHandled, walkCut);
  return failure && status == kAllDone ? kSomeNotDone : status;
}

int RunUndo(const Options& options) {
  const std::string& path = options.paths.front();
  std::vector<UndoItem> undoItems;
  try {
    undoItems = UndoItems(ReadJournal(path));
  } catch (const Error& error) {
    Write(stderr, "quorrin-cli: " + ShownName(path) + ": " + error.Description() + "\n");
    return kUsageError;
  }
  // Opened once the journal is read: it may be the same file.
  std::optional<std::unique_ptr<Journal>> journal = OpenJournal(options, "undo");
  if (!journal) return kUsageError;
  gStopSignal.store(0);
  StopSignals signals;
  Report report(options);
  std::size_t next = 0;
  Batch batch(
      [&]() -> std::optional<WalkItem> {
        if (next == undoItems.size()) return std::nullopt;
        const UndoItem& item = undoItems[next++];
        WalkItem walkItem;
        walkItem.path = item.entry ? item.entry->change.resolved : path;
        return walkItem;
      },
      options, report,
      [&](const WalkItem&, std::size_t index, FileRun& run) {
        return UndoFile(undoItems[index], index, path, options, run);
      },
      [&](Outcome& outcome, PendingWrite& pending, std::size_t index, FileRun& run) {
        FinishUndo(outcome, pending, undoItems[index], run);
      },
      journal->get());
  const std::size_t notHandled = batch.Run(JobsFor(options));
  return FinishBatch(report, batch, journal->get(), notHandled, /*walkCut=*/false);
}

}  // namespace

int RunCli(const std::vector<std::string>& args) {
  IgnoreBrokenPipes();
  Options options;
  try {
    options = ParseArguments(args);
  } catch (const UsageError& error) {
    Write(stderr, "quorrin-cli: " + error.message + "\n" + UsageText());
    return kUsageError;
  }
  if (options.command == Command::Help) {
    Write(stdout, HelpText());
    return kAllDone;
  }
  if (options.command == Command::Version) {
    Write(stdout, std::string("quorrin-cli ") + kVersion + "\n");
    return kAllDone;
  }
  if (options.command == Command::Undo) return RunUndo(options);

  std::vector<std::string> paths = options.paths;
  if (options.filesFrom) {
    try {
      for (std::string& name : ReadNameList(*options.filesFrom, options.nulSeparated))
        paths.push_back(std::move(name));
    } catch (const Error& error) {
      Write(stderr, "quorrin-cli: --files-from " + ShownName(*options.filesFrom) + ": " +
                        error.Description() + "\n");
      return kUsageError;
    }
  }
  std::optional<std::unique_ptr<Journal>> journal = OpenJournal(options, "set");
  if (!journal) return kUsageError;
  gStopSignal.store(0);
  StopSignals signals;
  // A walk of a large tree takes a while: a signal during it ends it, and no
  // file is begun after it.
  FileWalk walk(std::move(paths), options.recursive, options.followSymlinks,
                {options.include, options.exclude}, [] { return StopSignal() != 0; });
  Report report(options);
  Batch batch([&] { return walk.Next(); }, options, report,
              [&](const WalkItem& item, std::size_t index, FileRun& run) {
                return HandleFile(item, index, options, run);
              },
              [](Outcome& outcome, PendingWrite& pending, std::size_t, FileRun& run) {
                FinishSet(outcome, pending, run);
              },
              journal->get());
  const std::size_t notHandled = batch.Run(JobsFor(options));
  return FinishBatch(report, batch, journal->get(), notHandled, walk.Cut());
}

}  // namespace quorrin::cli
