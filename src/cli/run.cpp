#include "cli/run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "cli/durability.h"
#include "cli/file_walk.h"
#include "cli/handle_file.h"
#include "cli/names.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/standard_streams.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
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
        !IsBelow(*outcome.header, options_.below->pixelsPerMetre)) {
      ++totals_.notBelow;
      return;
    }
    Count(totals_, outcome.status);
    // Quiet: problems only, that is refused and failed files.
    if (options_.quiet && outcome.status != Status::Refused && outcome.status != Status::Failed)
      return;
    if (options_.json) {
      out_ += JsonLine(outcome, options_.unit) + "\n";
    } else if (std::string line = TextLine(outcome, options_.unit, options_.verbose);
               !line.empty()) {
      out_ += line + "\n";
    }
    if (std::string problem = ProblemLine(outcome); !problem.empty()) err_ += problem + "\n";
  }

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

  void Tick(std::size_t done) { progress_.Update(done); }

  int Finish(int stopSignal, std::size_t notHandled, bool walkCut) {
    Flush();
    progress_.Clear();
    const bool show = options_.command == Command::Show;
    if (stopSignal > 0) {
      const std::string by =
          std::string("quorrin-cli: stopped by ") + (stopSignal == SIGINT ? "SIGINT" : "SIGTERM");
      Write(stderr,
            walkCut ? by + " while the files were being listed; no file was handled\n"
                    : by + "; " + std::to_string(notHandled) + " of the files were not handled\n");
    }
    if (outputError_ != 0) {
      // What was changed is counted on standard error, where a person still
      // sees it; FinishOutput need not say it again.
      std::string said = "quorrin-cli: the output could not be written: ";
      said += std::strerror(outputError_);
      if (notHandled > 0) {
        said += "; stopped, ";
        said += std::to_string(notHandled);
        said += " of the files were not handled";
      }
      said += '\n';
      // A show's lines are all it gives: without them a count says nothing.
      if (!show) said += TextSummary(totals_, show, options_.dryRun) + '\n';
      Write(stderr, said);
      std::fflush(stderr);
      OutputFailureReported();
      return stopSignal > 0 ? 128 + stopSignal : kSomeNotDone;
    }
    const std::string summary = options_.json ? JsonSummary(totals_, show, options_.dryRun)
                                              : TextSummary(totals_, show, options_.dryRun);
    // The summary of show goes with the problems, so that its standard
    // output stays one line per bitmap.
    Write(show && !options_.json ? stderr : stdout, summary + "\n");
    std::fflush(stdout);
    if (stopSignal > 0) return 128 + stopSignal;
    return totals_.refused + totals_.failed > 0 ? kSomeNotDone : kAllDone;
  }

 private:
  const Options& options_;
  Progress progress_;
  Totals totals_;
  std::string out_, err_;
  int outputError_ = 0;  // the errno of standard output's first failure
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

  Batch(const std::vector<WalkItem>& items, const Options& options, Report& report)
      : items_(items),
        options_(options),
        report_(report),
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
        Outcome outcome = HandleFile(items_[index], index, options_, *this);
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

 private:
  struct Slot {
    std::size_t index = 0;
    bool ready = false;
    std::uint64_t epoch = 0;  // the sync round that covers its change
    Outcome outcome;
  };

  bool Stopping() const { return StopSignal() != 0; }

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
      Outcome outcome = HandleFile(items_[index], index, options_, *this);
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
    Write(stdout, std::string("quorrin-cli ") + QUORRIN_VERSION + "\n");
    return kAllDone;
  }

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
  unsigned jobs = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, items.size()));
  Report report(options, items.size());
  Batch batch(items, options, report);
  const std::size_t notHandled = batch.Run(jobs);
  return report.Finish(StopSignal(), notHandled, /*walkCut=*/false);
}

}  // namespace quorrin::cli
