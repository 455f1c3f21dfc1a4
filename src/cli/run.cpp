#include "cli/run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "cli/durability.h"
#include "cli/file_walk.h"
#include "cli/handle_file.h"
#include "cli/journal.h"
#include "cli/names.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/undo.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#ifndef QUORRIN_VERSION
#define QUORRIN_VERSION "unknown"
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
  std::fwrite(text.data(), 1, text.size(), stream);
}

// A count and a rate on standard error, redrawn in place, once the run has
// taken more than a moment; only on a terminal.
class Progress {
 public:
  Progress(std::size_t total, bool wanted) : total_(total), wanted_(wanted && IsTerminal(stderr)) {}

  void Update(std::size_t done) {
    if (!wanted_) return;
    const auto elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    if (elapsed < 0.5) return;
    constexpr int kWidth = 30;
    const int filled = total_ == 0 ? kWidth : static_cast<int>(kWidth * done / total_);
    const std::string count = std::to_string(done) + "/" + std::to_string(total_) + " files, " +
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
  std::size_t total_;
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
  Report(const Options& options, std::size_t total)
      : options_(options), progress_(total, !options.quiet) {
    totals_.below = options.below;
  }

  void Add(const Outcome& outcome) {
    if (options_.below && outcome.status == Status::Shown &&
        !IsBelow(outcome, options_.below->pixelsPerMetre)) {
      ++totals_.notBelow;
      return;
    }
    Count(totals_, outcome.status);
    // Quiet: problems only, that is refused and failed files.
    if (options_.quiet && outcome.status != Status::Refused && outcome.status != Status::Failed)
      return;
    const bool undo = options_.command == Command::Undo;
    if (options_.json) {
      out_ += (undo ? UndoJsonLine(outcome) : JsonLine(outcome, options_.unit)) + "\n";
    } else if (std::string line = undo ? UndoTextLine(outcome, options_.verbose)
                                       : TextLine(outcome, options_.unit, options_.verbose);
               !line.empty()) {
      out_ += line + "\n";
    }
    if (std::string problem = ProblemLine(outcome); !problem.empty()) err_ += problem + "\n";
  }

  // Writes what Add collected since the last call.
  void Flush() {
    if (out_.empty() && err_.empty()) return;
    progress_.Clear();
    Write(stdout, out_);
    std::fflush(stdout);
    Write(stderr, err_);
    out_.clear();
    err_.clear();
  }

  void Tick(std::size_t done) { progress_.Update(done); }

  int Finish(int stopSignal, std::size_t notHandled, bool walkCut) {
    Flush();
    progress_.Clear();
    const bool show = options_.command == Command::Show;
    if (stopSignal != 0) {
      const std::string by =
          std::string("quorrin-cli: stopped by ") + (stopSignal == SIGINT ? "SIGINT" : "SIGTERM");
      Write(stderr,
            walkCut ? by + " while the files were being listed; no file was handled\n"
                    : by + "; " + std::to_string(notHandled) + " of the files were not handled\n");
    }
    std::string summary = options_.json ? JsonSummary(totals_, show, options_.dryRun)
                                        : TextSummary(totals_, show, options_.dryRun);
    if (options_.command == Command::Undo)
      summary = options_.json ? UndoJsonSummary(totals_, options_.dryRun)
                              : UndoTextSummary(totals_, options_.dryRun);
    // The summary of show goes with the problems, so that its standard
    // output stays one line per bitmap.
    Write(show && !options_.json ? stderr : stdout, summary + "\n");
    std::fflush(stdout);
    if (stopSignal != 0) return 128 + stopSignal;
    return totals_.refused + totals_.failed > 0 ? kSomeNotDone : kAllDone;
  }

 private:
  const Options& options_;
  Progress progress_;
  Totals totals_;
  std::string out_, err_;
};

// ---- The batch -------------------------------------------------------------------

// Files handled on worker threads, reported in the order of the list as each
// is done. At most kWindow files are between being taken and being
// reported, so memory does not grow with the list. Changes whose durability
// is one sync of their file system wait for that sync before they are
// reported; it is made when the oldest has waited kSyncDelay, when half the
// window waits, and at the end.
class Batch final : public FileRun {
 public:
  static constexpr std::size_t kWindow = 16384;
  static constexpr auto kSyncDelay = std::chrono::milliseconds(500);

  // What is done to item `index`: show, set or undo it.
  using Handler = std::function<Outcome(std::size_t index, FileRun& run)>;

  // `items` name the files, in the order they are reported; `journal`, when
  // given, records each write before it is made.
  Batch(const std::vector<WalkItem>& items, const Options& options, Report& report, Handler handler,
        Journal* journal)
      : items_(items),
        options_(options),
        report_(report),
        handler_(std::move(handler)),
        journal_(journal),
        workingFolder_(WorkingFolder()),
        window_(std::max<std::size_t>(1, std::min(kWindow, items.size()))),
        slots_(window_) {}

  // Returns the number of files not handled (after an interruption).
  std::size_t Run(unsigned jobs) {
    StartWorkers(jobs);
    std::unique_lock lock(mutex_);
    while (true) {
      PrintReady();
      const std::size_t printed = printed_;
      lock.unlock();
      report_.Flush();
      report_.Tick(printed);
      lock.lock();
      if (printed_ == items_.size()) break;
      const bool noMoreWork = taken_ == items_.size() || Stopping();
      if (noMoreWork && completed_ == taken_) {
        if (printed_ == taken_) break;
        SyncDue(lock);  // what is left waits for a sync
        continue;
      }
      if (HeadAwaitsSync() && (waitingSync_ >= window_ / 2 || taken_ >= printed_ + window_ ||
                               Clock::now() - headWaitingSince_ >= kSyncDelay)) {
        SyncDue(lock);
        continue;
      }
      if (threads_.empty() && !Stopping()) {
        // One job, or no worker could start: this thread does the work.
        const std::size_t index = taken_++;
        lock.unlock();
        Outcome outcome = Handle(index);
        lock.lock();
        Complete(index, std::move(outcome));
        continue;
      }
      mainCv_.wait_for(lock, std::chrono::milliseconds(100));
      if (Stopping()) workCv_.notify_all();
    }
    stop_ = true;
    workCv_.notify_all();
    lock.unlock();
    for (std::thread& thread : threads_) thread.join();
    durability_.Close();
    return items_.size() - printed_;
  }

  std::optional<std::string> EarlierName(const File& file, std::size_t index) override {
    std::unique_lock lock(mutex_);
    // Every item before this one has opened its file once all are done, so
    // the earliest name is known whatever the threads' timing.
    ++prefixWaiters_;
    prefixCv_.wait(lock, [&] { return completed_ >= index; });
    --prefixWaiters_;
    const FileIdentity identity = file.Identity();
    const auto [found, inserted] =
        linkedFiles_.emplace(std::make_pair(identity.device, identity.index), items_[index].path);
    if (inserted) return std::nullopt;
    return found->second;
  }

  DurableBy PrepareDurability(File& file) override { return durability_.Prepare(file); }

  // Records the change for the file's outcome (its --json line and done
  // record) and, with a journal, returns once its intent is on the disk.
  void BeforeWrite(const PlannedChange& planned) override {
    if (!journal_ && !options_.json) return;
    Written* written = tWritten;
    if (!written) return;
    FileChange& change = written->change.emplace(ChangeOf(planned));
    if (!journal_) return;
    try {
      journal_->Intend(change, written->id);
    } catch (const Error&) {
      journalFailed_ = true;
      throw;
    }
  }

  bool JournalFailed() const { return journalFailed_; }

  static std::filesystem::path WorkingFolder() {
    std::error_code ec;
    return std::filesystem::current_path(ec);
  }

 private:
  // What BeforeWrite recorded for the item the thread is handling.
  struct Written {
    std::optional<FileChange> change;
    std::uint64_t id = 0;
  };
  static thread_local Written* tWritten;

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

  Outcome Handle(std::size_t index) {
    Written written;
    tWritten = &written;
    Outcome outcome = handler_(index, *this);
    tWritten = nullptr;
    outcome.change = std::move(written.change);
    outcome.journalId = written.id;
    return outcome;
  }

  struct Slot {
    std::size_t index = 0;
    bool ready = false;
    std::uint64_t epoch = 0;  // the sync round that covers its change
    Outcome outcome;
  };

  // A journal that failed stops the batch: no file is written unjournalled.
  bool Stopping() const { return StopSignal() != 0 || journalFailed_; }

  // One job is this thread's own: no worker to start or wait for.
  void StartWorkers(unsigned jobs) {
    if (jobs <= 1) return;
    for (unsigned i = 0; i < jobs; ++i) {
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // go on with those that started, or on this thread
      }
    }
  }

  void Work() {
    std::unique_lock lock(mutex_);
    while (true) {
      workCv_.wait(lock, [&] {
        return stop_ || Stopping() || taken_ == items_.size() || taken_ < printed_ + window_;
      });
      if (stop_ || Stopping() || taken_ == items_.size()) return;
      const std::size_t index = taken_++;
      lock.unlock();
      Outcome outcome = Handle(index);
      lock.lock();
      Complete(index, std::move(outcome));
    }
  }

  // With the lock held.
  void Complete(std::size_t index, Outcome outcome) {
    Slot& slot = slots_[index % window_];
    slot.index = index;
    slot.epoch = epoch_;
    slot.outcome = std::move(outcome);
    slot.ready = true;
    if (slot.outcome.awaitsSync) ++waitingSync_;
    while (completed_ < taken_) {
      const Slot& next = slots_[completed_ % window_];
      if (!next.ready || next.index != completed_) break;
      ++completed_;
    }
    if (prefixWaiters_ > 0) prefixCv_.notify_all();
    // The reporting thread has something to do only once the next line in
    // order is ready, everything is done, or enough changes wait for a sync.
    if (index == printed_ || completed_ == items_.size() || waitingSync_ == window_ / 2)
      mainCv_.notify_one();
  }

  bool Synced(const Slot& slot) const { return !slot.outcome.awaitsSync || slot.epoch < synced_; }

  bool HeadAwaitsSync() const {
    const Slot& head = slots_[printed_ % window_];
    return printed_ < taken_ && head.ready && head.index == printed_ && !Synced(head);
  }

  // With the lock held: hands each file's outcome to the report, in order,
  // up to one not done or not yet durable.
  void PrintReady() {
    bool freed = false;
    while (printed_ < taken_) {
      Slot& slot = slots_[printed_ % window_];
      if (!slot.ready || slot.index != printed_) break;
      if (!Synced(slot)) {
        if (!headWaiting_) headWaiting_ = true, headWaitingSince_ = Clock::now();
        break;
      }
      if (slot.outcome.awaitsSync) --waitingSync_;
      if (journal_ && slot.outcome.status == Status::Changed && slot.outcome.journalId != 0)
        journal_->Done(slot.outcome.journalId);
      report_.Add(slot.outcome);
      slot.ready = false;
      slot.outcome = {};
      ++printed_;
      freed = true;
      headWaiting_ = false;
    }
    if (freed) workCv_.notify_all();
  }

  // With the lock held (released during the syncs): syncs the file systems
  // of every change done so far; a file whose change could not be confirmed
  // is reported failed.
  void SyncDue(std::unique_lock<std::mutex>& lock) {
    const std::uint64_t round = epoch_++;
    std::set<std::uint64_t> devices;
    for (std::size_t i = printed_; i < completed_; ++i) {
      const Slot& slot = slots_[i % window_];
      if (slot.outcome.awaitsSync && slot.epoch <= round) devices.insert(slot.outcome.device);
    }
    lock.unlock();
    const auto failures = durability_.Sync(devices);
    std::map<std::uint64_t, Error> failed(failures.begin(), failures.end());
    lock.lock();
    if (!failed.empty()) {
      // Which of the files on that file system failed: each asked on its own.
      for (std::size_t i = printed_; i < completed_; ++i) {
        Slot& slot = slots_[i % window_];
        if (!slot.outcome.awaitsSync || slot.epoch > round || !failed.count(slot.outcome.device))
          continue;
        if (const std::optional<Error> error = FlushByName(slot.outcome.path)) {
          slot.outcome.status = Status::Failed;
          slot.outcome.number = static_cast<ErrorNumber>(error->Number());
          slot.outcome.reason = error->Description();
        }
      }
    }
    synced_ = round + 1;
    headWaiting_ = false;
  }

  const std::vector<WalkItem>& items_;
  const Options& options_;
  Report& report_;
  Handler handler_;
  Journal* journal_;
  // Asked once: relative names are resolved against it for the journal.
  std::filesystem::path workingFolder_;
  std::atomic<bool> journalFailed_{false};
  Durability durability_;
  std::vector<std::thread> threads_;

  const std::size_t window_;  // kWindow, or fewer for a short list
  std::mutex mutex_;
  std::condition_variable mainCv_, workCv_, prefixCv_;
  std::vector<Slot> slots_;
  std::size_t taken_ = 0;      // items handed to a thread
  std::size_t completed_ = 0;  // every item before this one is done
  std::size_t printed_ = 0;    // every item before this one is reported
  std::size_t waitingSync_ = 0;
  std::size_t prefixWaiters_ = 0;
  std::uint64_t epoch_ = 1;   // the next sync round
  std::uint64_t synced_ = 1;  // rounds before this one are synced
  bool headWaiting_ = false;
  Clock::time_point headWaitingSince_;
  bool stop_ = false;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> linkedFiles_;
};

thread_local Batch::Written* Batch::tWritten = nullptr;

// With a journal, a worker waits for its intent's flush before it writes:
// unless --jobs says otherwise, many more files are in hand at once, so that
// each flush covers many of them. Each holds its file open.
unsigned JournalledJobs(unsigned jobs) {
#ifdef _WIN32
  constexpr unsigned kMost = 128;  // a 32-bit program's room for stacks
  return std::max(jobs, std::min(jobs * 32, kMost));
#else
  constexpr unsigned kMost = 512, kOtherFiles = 64;
  unsigned wanted = std::min(jobs * 32, kMost);
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return jobs;
  if (files.rlim_cur < wanted + kOtherFiles) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, wanted + kOtherFiles);
    ::setrlimit(RLIMIT_NOFILE, &files);
    ::getrlimit(RLIMIT_NOFILE, &files);
  }
  if (files.rlim_cur < wanted + kOtherFiles)
    wanted = files.rlim_cur > 2 * kOtherFiles ? static_cast<unsigned>(files.rlim_cur) - kOtherFiles
                                              : jobs;
  return std::max(jobs, wanted);
#endif
}

unsigned JobsFor(const Options& options, std::size_t items, Journal* journal) {
  unsigned jobs = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  if (journal && !options.jobs) jobs = JournalledJobs(jobs);
  jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, items));
  if (journal) journal->ExpectWriters(jobs);
  return jobs;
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
int FinishBatch(Report& report, const Batch& batch, Journal* journal, std::size_t notHandled) {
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
  const int status = report.Finish(StopSignal(), notHandled, /*walkCut=*/false);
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
  std::vector<WalkItem> items(undoItems.size());
  for (std::size_t i = 0; i < undoItems.size(); ++i)
    items[i].path = undoItems[i].entry ? undoItems[i].entry->change.resolved : path;
  gStopSignal.store(0);
  StopSignals signals;
  Report report(options, items.size());
  Batch batch(
      items, options, report,
      [&](std::size_t index, FileRun& run) {
        return UndoFile(undoItems[index], index, path, options, run);
      },
      journal->get());
  const std::size_t notHandled = batch.Run(JobsFor(options, items.size(), journal->get()));
  return FinishBatch(report, batch, journal->get(), notHandled);
}

}  // namespace

int RunCli(const std::vector<std::string>& args) {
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
    Write(stdout, std::string("quorrin-cli ") + QUORRIN_VERSION + "\n");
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
  // file is begun.
  const std::vector<WalkItem> items =
      CollectFiles(paths, options.recursive, options.followSymlinks,
                   {options.include, options.exclude}, [] { return StopSignal() != 0; });
  if (StopSignal() != 0) {
    Report report(options, 0);
    return report.Finish(StopSignal(), 0, /*walkCut=*/true);
  }
  Report report(options, items.size());
  Batch batch(
      items, options, report,
      [&](std::size_t index, FileRun& run) {
        return HandleFile(items[index], index, options, run);
      },
      journal->get());
  const std::size_t notHandled = batch.Run(JobsFor(options, items.size(), journal->get()));
  return FinishBatch(report, batch, journal->get(), notHandled);
}

}  // namespace quorrin::cli
