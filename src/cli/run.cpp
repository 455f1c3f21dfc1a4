#include "cli/run.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>

#include "bitmap/header_fields.h"
#include "cli/bitmap_info.h"
#include "cli/durability.h"
#include "cli/file_walk.h"
#include "cli/names.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/request.h"
#include "common/file_access.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#ifndef QUORRIN_VERSION
#define QUORRIN_VERSION "unknown"
#endif

namespace quorrin::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Whether the file itself stood in the way (Apply refuses it) or the path
// could not be handled at all.
Status Classify(const Error& error) {
  if (error.Is(ErrorNumber::NotABitmapHeader) || error.Is(ErrorNumber::FileTooShort) ||
      error.Is(ErrorNumber::PermissionDenied) || error.Is(ErrorNumber::FileLocked) ||
      error.Is(ErrorNumber::Overflow) || error.Is(ErrorNumber::DivisionByZero) ||
      error.Is(ErrorNumber::InvalidOperation))
    return Status::Refused;
  return Status::Failed;
}

void SetProblem(Outcome& outcome, const Error& error, std::string reason = {}) {
  outcome.status = Classify(error);
  outcome.number = static_cast<ErrorNumber>(error.Number());
  outcome.reason = reason.empty() ? error.Description() : std::move(reason);
  if (error.Is(ErrorNumber::PathAccess) && outcome.reason == "This is a folder, not a file")
    outcome.reason += " (--recursive walks it)";
}

Outcome Show(const std::string& path) {
  Outcome outcome;
  outcome.path = path;
  outcome.info = ReadBitmapInfo(path);
  if (!outcome.info.signature) {
    SetProblem(outcome, Error(ErrorNumber::NotABitmapHeader,
                              "This is not a Windows bitmap (it does not start with \"BM\")"));
    outcome.status = Status::Failed;
    return outcome;
  }
  if (!outcome.info.width || !outcome.info.height) {
    SetProblem(outcome,
               Error(ErrorNumber::FileTooShort, "The file is too short to hold a bitmap header"));
    outcome.status = Status::Failed;
    return outcome;
  }
  outcome.status = Status::Shown;
  return outcome;
}

Outcome Set(const std::string& path, const Options& options) {
  Outcome outcome;
  outcome.path = path;
  const BitmapInfo info = ReadBitmapInfo(path);
  if (info.refusal) {
    SetProblem(outcome, *info.refusal, RefusalText(info, *info.refusal));
    return outcome;
  }
  // Apply's checks passed, so the four fields are all there.
  outcome.before = {*info.xPelsPerMeter, *info.yPelsPerMeter};
  const DimensionSet loaded =
      LoadedDimensions(*info.width, *info.height, *info.xPelsPerMeter, *info.yPelsPerMeter);
  const DimensionSet wanted = RequestedDimensions(loaded, options.request);
  outcome.after = ResolutionFieldValues(wanted);
  if (outcome.after == outcome.before) {
    outcome.status = Status::AlreadyRight;
    return outcome;
  }
  if (options.dryRun) {
    // Asked without opening for writing, which programs watching the file
    // would take for a change. The file's folder does not matter: the write
    // is in place.
    const WriteAccess access = CheckWriteAccess(path);
    if (access == WriteAccess::FileReadOnly || access == WriteAccess::FileUnreadable)
      SetProblem(outcome, Error(ErrorNumber::PermissionDenied, "Permission denied"));
    else
      outcome.status = Status::WouldChange;
    return outcome;
  }
  WriteResolution(wanted, path, BatchFlush());
  outcome.status = Status::Changed;
  return outcome;
}

Outcome Handle(const WalkItem& item, const Options& options) {
  Outcome outcome;
  outcome.path = item.path;
  if (item.kind != WalkItem::Kind::File) {
    outcome.status = item.kind == WalkItem::Kind::Skipped ? Status::Skipped : Status::Failed;
    outcome.reason = item.reason;
    outcome.number = item.number;
    return outcome;
  }
  try {
    return options.command == Command::Show ? Show(item.path) : Set(item.path, options);
  } catch (const Error& error) {
    SetProblem(outcome, error);
  } catch (const std::bad_alloc&) {
    SetProblem(outcome, Error(ErrorNumber::OutOfMemory, "Out of memory"));
  } catch (const std::exception& e) {
    SetProblem(outcome, Error(ErrorNumber::Internal, std::string("Internal error: ") + e.what()));
  }
  return outcome;
}

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return ::isatty(::fileno(stream)) != 0;
#endif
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
    std::string line = "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] " +
                       std::to_string(done) + "/" + std::to_string(total_) + " files, " +
                       std::to_string(static_cast<long long>(done / elapsed)) + " files/s";
    width_ = std::max(width_, line.size());
    line.resize(width_, ' ');
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    drawn_ = true;
  }

  void Clear() {
    if (!drawn_) return;
    std::string blank(width_ + 2, ' ');
    blank.front() = blank.back() = '\r';
    std::fputs(blank.c_str(), stderr);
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

std::vector<Outcome> HandleAll(const std::vector<WalkItem>& items, const Options& options) {
  std::vector<Outcome> outcomes(items.size());
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::mutex mutex;
  std::condition_variable finished;
  const auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < items.size();) {
      outcomes[i] = Handle(items[i], options);
      if (done.fetch_add(1) + 1 == items.size()) {
        std::lock_guard lock(mutex);
        finished.notify_all();
      }
    }
  };
  unsigned jobs = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, items.size()));
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < jobs; ++i) threads.emplace_back(work);
  {
    Progress progress(items.size(), !options.quiet);
    std::unique_lock lock(mutex);
    while (!finished.wait_for(lock, std::chrono::milliseconds(100),
                              [&] { return done.load() == items.size(); }))
      progress.Update(done.load());
    progress.Clear();
  }
  for (std::thread& thread : threads) thread.join();
  return outcomes;
}

void MakeChangesDurable(std::vector<Outcome>& outcomes) {
  std::vector<std::string> paths;
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i].status != Status::Changed) continue;
    paths.push_back(outcomes[i].path);
    indices.push_back(i);
  }
  for (const DurabilityFailure& failure : MakeDurable(paths))
    SetProblem(outcomes[indices[failure.index]], failure.error);
}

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

void Write(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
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

  const bool show = options.command == Command::Show;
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
  std::vector<Outcome> outcomes =
      HandleAll(CollectFiles(paths, options.recursive, options.followSymlinks,
                             {options.include, options.exclude}),
                options);
  if (!show && !options.dryRun) MakeChangesDurable(outcomes);

  Totals totals;
  totals.below = options.below;
  std::string out, err;
  for (const Outcome& outcome : outcomes) {
    if (options.below && outcome.status == Status::Shown &&
        !IsBelow(outcome.info, options.below->pixelsPerMetre)) {
      ++totals.notBelow;
      continue;
    }
    Count(totals, outcome.status);
    // Quiet: problems only, that is refused and failed files.
    if (options.quiet && outcome.status != Status::Refused && outcome.status != Status::Failed)
      continue;
    if (options.json) {
      out += JsonLine(outcome, options.unit) + "\n";
    } else if (std::string line = TextLine(outcome, options.unit, options.verbose); !line.empty()) {
      out += line + "\n";
    }
    if (std::string problem = ProblemLine(outcome); !problem.empty()) err += problem + "\n";
  }
  const std::string summary = options.json ? JsonSummary(totals, show, options.dryRun)
                                           : TextSummary(totals, show, options.dryRun);
  // The summary of show goes with the problems, so that its standard output
  // stays one line per bitmap.
  (show && !options.json ? err : out) += summary + "\n";
  Write(stderr, err);
  Write(stdout, out);
  std::fflush(stdout);
  return totals.refused + totals.failed > 0 ? kSomeNotDone : kAllDone;
}

}  // namespace quorrin::cli
