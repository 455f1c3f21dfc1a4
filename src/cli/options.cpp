#include "cli/options.h"

#include <cctype>
#include <charconv>
#include <utility>

#include "cli/file_walk.h"
#include "cli/names.h"
#include "common/error.h"
#include "common/float32.h"

namespace quorrin::cli {

namespace {

[[noreturn]] void Usage(std::string message) {
  throw UsageError{std::move(message)};
}

// An argument taken for options that is the name of a file: how to name it.
std::string FileHint(const std::string& arg) {
  std::error_code ec;
  if (!std::filesystem::exists(PathFromUtf8(arg), ec)) return {};
  return " (" + QuotedArgument(arg) + " is a file: name it after --)";
}

float PositiveNumber(std::string_view text, const std::string& option) {
  std::optional<float> number;
  try {
    number = TextToFloat(text, kPlainNumbers);
  } catch (const Error&) {
    Usage(option + ": " + ShownName(text) + " is too large");
  }
  if (!number) Usage(option + ": " + QuotedArgument(text) + " is not a number");
  if (!(*number > 0.0f)) Usage(option + ": " + ShownName(text) + " is not greater than zero");
  return *number;
}

int UnitIndex(std::string_view name) {
  for (std::size_t i = 0; i < kCliUnits.size(); ++i)
    if (name == kCliUnits[i].suffix) return static_cast<int>(i);
  return -1;
}

const char kUnitChoice[] = "(use in, cm, mm, ft or m)";

// "10in", "25.4 cm", "0.3m": a positive number and one of the units.
Entry SizeEntry(std::string_view text, const std::string& option) {
  std::size_t end = text.size();
  while (end > 0 && std::isalpha(static_cast<unsigned char>(text[end - 1]))) --end;
  std::string unit(text.substr(end));
  for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (unit.empty())
    Usage(option + ": " + QuotedArgument(text) +
          " needs a unit, as in 10in, 25.4cm, 254mm, 1ft or 0.3m");
  const int index = UnitIndex(unit);
  if (index < 0) Usage(option + ": unknown unit " + QuotedArgument(unit) + " " + kUnitChoice);
  return {PositiveNumber(text.substr(0, end), option), MetresPerUnit(index)};
}

// The pixels per metre a resolution is stored as, as `set` stores it. One
// that no bitmap can hold is a usage error before any file is read.
std::int32_t StoredResolution(std::string_view text, const Entry& entry,
                              const std::string& option) {
  std::int32_t stored = 0;
  try {
    stored = RoundToInt32(EntryValue(Resolution, entry.number, entry.metresPerUnit));
  } catch (const Error&) {
    Usage(option + " " + ShownName(text) +
          " is more than this program can write (2,147,483,520 pixels per metre at most)");
  }
  if (stored == 0) Usage(option + " " + ShownName(text) + " is less than half a pixel per metre");
  return stored;
}

Entry ResolutionEntry(std::string_view text, float metresPerUnit, const std::string& option) {
  const Entry entry{PositiveNumber(text, option), metresPerUnit};
  StoredResolution(text, entry, option);
  return entry;
}

unsigned Jobs(std::string_view text) {
  unsigned jobs = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), jobs);
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size() || jobs == 0 ||
      jobs > 1024)
    Usage("--jobs: " + QuotedArgument(text) + " is not a number of jobs from 1 to 1024");
  return jobs;
}

struct ResolutionOption {
  std::string_view name;
  float metresPerUnit;
  std::optional<Entry> SetRequest::*axis;
};

constexpr float kPerInch = kCliUnits[0].metresPerUnit;
constexpr float kPerCentimetre = kCliUnits[1].metresPerUnit;
constexpr float kPerMetre = kCliUnits[kMetres].metresPerUnit;

constexpr std::array<ResolutionOption, 9> kResolutionOptions = {{
    {"--ppi", kPerInch, &SetRequest::both},
    {"--ppcm", kPerCentimetre, &SetRequest::both},
    {"--ppm", kPerMetre, &SetRequest::both},
    {"--x-ppi", kPerInch, &SetRequest::x},
    {"--x-ppcm", kPerCentimetre, &SetRequest::x},
    {"--x-ppm", kPerMetre, &SetRequest::x},
    {"--y-ppi", kPerInch, &SetRequest::y},
    {"--y-ppcm", kPerCentimetre, &SetRequest::y},
    {"--y-ppm", kPerMetre, &SetRequest::y},
}};

// Short options that stand alone and may be bundled (-nrv); -j takes a
// value, from the rest of its bundle (-j4) or the next argument.
constexpr std::string_view kShortFlags = "nrvqLhV0";

void CheckRequest(const SetRequest& r) {
  const int sizes = r.width.has_value() + r.height.has_value();
  if (sizes == 2) Usage("give --width or --height, not both: the other follows from square pixels");
  if (sizes == 1 && (r.both || r.x || r.y))
    Usage("--width and --height set the resolution themselves; leave out the resolution options");
  if (r.both && (r.x || r.y))
    Usage("a resolution for both axes and one for a single axis cannot be given together");
  if (sizes == 0 && !r.both && !r.x && !r.y)
    Usage(
        "set needs a resolution (--ppi, --ppcm, --ppm, or an --x-/--y- form) or a size "
        "(--width, --height)");
}

class Parser {
 public:
  explicit Parser(const std::vector<std::string>& args) : args_(args) {}

  Options Parse() {
    for (i_ = 0; i_ < args_.size(); ++i_) {
      const std::string& arg = args_[i_];
      if (optionsEnded_ || arg.size() < 2 || arg[0] != '-') {
        Operand(arg);
      } else if (arg == "--") {
        optionsEnded_ = true;
      } else if (arg[1] == '-') {
        // --name=value is the same as --name value.
        const auto eq = arg.find('=');
        if (eq == std::string::npos) {
          Option(arg, std::nullopt);
        } else {
          Option(arg.substr(0, eq), arg.substr(eq + 1));
        }
      } else {
        Bundle(arg);
      }
      if (done_) return options_;
    }
    return Finish();
  }

 private:
  void Operand(const std::string& arg) {
    if (command_) {
      options_.paths.push_back(arg);
    } else if (arg == "show") {
      command_ = Command::Show;
    } else if (arg == "set") {
      command_ = Command::Set;
    } else if (arg == "undo") {
      command_ = Command::Undo;
    } else {
      Usage("unknown command " + QuotedArgument(arg) + " (use show, set or undo)");
    }
  }

  void Bundle(const std::string& arg) {
    for (std::size_t k = 1; k < arg.size() && !done_; ++k) {
      const std::string name{'-', arg[k]};
      if (arg[k] == 'j') {
        // The rest of the bundle is the value, or the next argument is.
        Option(name, k + 1 < arg.size() ? std::optional(arg.substr(k + 1)) : std::nullopt);
        return;
      }
      if (kShortFlags.find(arg[k]) == std::string_view::npos) {
        std::string message = "unknown option " + QuotedArgument(name);
        if (arg.size() > 2) message += " in " + QuotedArgument(arg);
        Usage(message + FileHint(arg));
      }
      Option(name, std::nullopt);
    }
  }

  // One option by its name, with the value given after = or in a bundle.
  void Option(const std::string& name, std::optional<std::string> inlineValue) {
    const auto value = [&]() -> std::string {
      if (inlineValue) return *std::exchange(inlineValue, std::nullopt);
      if (i_ + 1 >= args_.size()) Usage(name + " needs a value");
      return args_[++i_];
    };
    const auto onlyFor = [&](Command command) {
      (command == Command::Set ? setOnly_ : showOnly_).push_back(name);
    };
    const auto setOnly = [&] { onlyFor(Command::Set); };

    if (name == "-h" || name == "--help") {
      options_ = Options{};
      options_.command = Command::Help;
      done_ = true;
      return;
    }
    if (name == "-V" || name == "--version") {
      options_ = Options{};
      options_.command = Command::Version;
      done_ = true;
      return;
    }
    bool known = true;
    if (name == "--json") {
      options_.json = true;
    } else if (name == "-v" || name == "--verbose") {
      options_.verbose = true;
    } else if (name == "-q" || name == "--quiet") {
      options_.quiet = true;
    } else if (name == "-r" || name == "--recursive") {
      options_.recursive = true;
    } else if (name == "-L" || name == "--follow-symlinks") {
      options_.followSymlinks = true;
    } else if (name == "-j" || name == "--jobs") {
      options_.jobs = Jobs(value());
    } else if (name == "--include" || name == "--exclude") {
      const std::string glob = value();
      if (glob.empty()) Usage(name + " needs a pattern, as in '*.bmp'");
      (name == "--include" ? options_.include : options_.exclude).push_back(glob);
    } else if (name == "--files-from") {
      if (options_.filesFrom) Usage("--files-from is given twice");
      options_.filesFrom = value();
      if (options_.filesFrom->empty()) Usage("--files-from needs a file, or - for standard input");
    } else if (name == "-0" || name == "--null") {
      options_.nulSeparated = true;
    } else if (name == "--unit") {
      const std::string unit = value();
      options_.unit = UnitIndex(unit);
      if (options_.unit < 0)
        Usage("--unit: unknown unit " + QuotedArgument(unit) + " " + kUnitChoice);
    } else if (name == "--below") {
      if (belowText_) Usage("--below is given twice");
      belowText_ = value();
      // Checked once the unit is known, which may come after it.
      PositiveNumber(*belowText_, name);
      onlyFor(Command::Show);
    } else if (name == "--log") {
      if (options_.log) Usage("--log is given twice");
      options_.log = value();
      if (options_.log->empty()) Usage("--log needs the name of the journal to append to");
      undoToo_.push_back(name);
    } else if (name == "--keep-time") {
      options_.keepTime = true;
      setOnly();
    } else if (name == "-n" || name == "--dry-run") {
      options_.dryRun = true;
      setOnly();
    } else if (name == "--width" || name == "--height") {
      auto& slot = name == "--width" ? options_.request.width : options_.request.height;
      if (slot) Usage(name + " is given twice");
      slot = SizeEntry(value(), name);
      setOnly();
    } else {
      known = false;
      for (const auto& option : kResolutionOptions) {
        if (name != option.name) continue;
        auto& slot = options_.request.*option.axis;
        if (slot) Usage(name + ": that axis is given a resolution twice");
        slot = ResolutionEntry(value(), option.metresPerUnit, name);
        setOnly();
        known = true;
        break;
      }
    }
    if (!known) Usage("unknown option " + QuotedArgument(name) + FileHint(name));
    if (inlineValue) Usage(name + " takes no value");
  }

  // undo takes one journal and, of set's options, those that do not ask
  // for a resolution.
  void FinishUndo() {
    if (options_.request != SetRequest{})
      Usage("undo writes back what its journal names: it takes no resolution or size");
    if (!showOnly_.empty()) Usage(showOnly_.front() + " is an option of show, not of undo");
    if (options_.recursive || options_.followSymlinks || options_.filesFrom ||
        !options_.include.empty() || !options_.exclude.empty() || options_.nulSeparated)
      Usage(
          "undo handles the files its journal names: -r, -L, --include, --exclude and "
          "--files-from are options of show and set");
    if (options_.quiet && options_.verbose) Usage("give -q or -v, not both");
    if (options_.paths.size() != 1)
      Usage("undo needs one journal: the file set --log or set --json wrote");
  }

  Options Finish() {
    if (!command_) Usage("no command: use show, set or undo");
    options_.command = *command_;
    if (options_.command == Command::Undo) {
      FinishUndo();
      return options_;
    }
    if (options_.command == Command::Show && !undoToo_.empty())
      Usage(undoToo_.front() + " is an option of set and undo, not of show");
    const bool show = options_.command == Command::Show;
    const std::vector<std::string>& otherCommand = show ? setOnly_ : showOnly_;
    if (!otherCommand.empty())
      Usage(otherCommand.front() + " is an option of " +
            (show ? "set, not of show" : "show, not of set"));
    if (options_.command == Command::Set) CheckRequest(options_.request);
    if (options_.quiet && options_.verbose) Usage("give -q or -v, not both");
    if (!options_.recursive && !(options_.include.empty() && options_.exclude.empty()))
      Usage(std::string(options_.include.empty() ? "--exclude" : "--include") +
            " chooses what a walk takes: give -r as well");
    if (options_.nulSeparated && !options_.filesFrom)
      Usage("-0 reads the list of --files-from: give that as well");
    if (belowText_) {
      const Entry entry{PositiveNumber(*belowText_, "--below"), MetresPerUnit(options_.unit)};
      // The number as typed, for the summary, without the spaces it may have.
      const std::size_t first = belowText_->find_first_not_of(" \t");
      const std::size_t last = belowText_->find_last_not_of(" \t");
      options_.below = Below{belowText_->substr(first, last - first + 1), entry.number,
                             options_.unit, StoredResolution(*belowText_, entry, "--below")};
    }
    if (options_.paths.empty() && !options_.filesFrom) Usage("no files or folders given");
    return options_;
  }

  const std::vector<std::string>& args_;
  std::size_t i_ = 0;
  Options options_;
  std::optional<Command> command_;
  std::vector<std::string> setOnly_, showOnly_;
  std::vector<std::string> undoToo_;  // options of set and undo
  std::optional<std::string> belowText_;
  bool optionsEnded_ = false;
  bool done_ = false;
};

}  // namespace

const char* UnitSuffix(int unit) {
  return kCliUnits.at(static_cast<std::size_t>(unit)).suffix.data();
}

float MetresPerUnit(int unit) {
  return kCliUnits.at(static_cast<std::size_t>(unit)).metresPerUnit;
}

Options ParseArguments(const std::vector<std::string>& args) {
  return Parser(args).Parse();
}

std::string UsageText() {
  return "usage: quorrin-cli show [--unit UNIT] [--below N] [--json] [-r] [-q]\n"
         "                   FILE|FOLDER... | --files-from LIST\n"
         "       quorrin-cli set (--ppi N | --ppcm N | --ppm N | --x-ppi N | --y-ppi N | ...\n"
         "                   | --width SIZE | --height SIZE) [-n] [--keep-time] [-r] [-L]\n"
         "                   [-j N] [--json] [-q | -v] FILE|FOLDER... | --files-from LIST\n"
         "                   [--log JOURNAL]\n"
         "       quorrin-cli undo [-n] [--keep-time] [-j N] [--json] [-q | -v]\n"
         "                   [--log JOURNAL2] JOURNAL\n"
         "       quorrin-cli --help | --version\n";
}

std::string HelpText() {
  return "quorrin-cli shows and sets the resolution (the printed size) of Windows bitmaps,\n"
         "JPEG, TIFF and PNG files, in place: a change rewrites the bytes of the resolution\n"
         "fields and nothing else.\n\n" +
         UsageText() +
         "\nCommands:\n"
         "  show                 one line per file: pixels, resolution, printed size and\n"
         "                       whether it can be set; for a bitmap its header, bits,\n"
         "                       compression and row order; for the others every field\n"
         "                       that states a resolution, and whether they agree\n"
         "  set                  write a new resolution into every such field of each file\n"
         "  undo                 write back the bytes a journal of set (--log, or the output\n"
         "                       of --json) says were replaced, last change first, in each\n"
         "                       file still as it was left; refuse the others with why\n"
         "\nWhat set writes (resolutions are pixels per inch, centimetre or metre):\n"
         "  --ppi, --ppcm, --ppm N           both axes\n"
         "  --x-ppi, --x-ppcm, --x-ppm N     the horizontal axis only (--y-... the vertical)\n"
         "  --width SIZE, --height SIZE      the resolution that prints the picture at this\n"
         "                                   size, with square pixels; SIZE has a unit:\n"
         "                                   10in, 25.4cm, 254mm, 1ft, 0.3m\n"
         "\nOptions:\n"
         "  -n, --dry-run          say what would change and change nothing\n"
         "      --keep-time        leave each changed file's modification time as it was\n"
         "      --log JOURNAL      append a journal of each write, on the disk before the\n"
         "                         write, for undo\n"
         "  -r, --recursive        walk folders for *.bmp, *.rle, *.jpg, *.jpeg, *.tif, *.tiff\n"
         "                         and *.png files (any letter case)\n"
         "      --include GLOB     in a walk, take the files matching GLOB instead\n"
         "      --exclude GLOB     in a walk, leave out files and folders matching GLOB\n"
         "  -L, --follow-symlinks  follow symbolic links that lead out of a folder\n"
         "      --files-from LIST  also handle the names in LIST, one a line (- reads\n"
         "                         standard input)\n"
         "  -0, --null             the names in LIST end with a zero byte, not a line end\n"
         "  -j, --jobs N           files handled at once (default: one per processor)\n"
         "      --unit UNIT        in (default), cm, mm, ft or m, for what is shown\n"
         "      --below N          show only files under N pixels per UNIT on an axis\n"
         "      --json             one JSON object per line (see the manual page)\n"
         "  -q, --quiet            only problems and the summary\n"
         "  -v, --verbose          name every file set handles, not only the problems\n"
         "  -h, --help             this text\n"
         "  -V, --version          the version\n"
         "\nExit status: 0 all done, 1 some files refused or failed or output could not be\n"
         "written, 2 usage error, 130 or 143 stopped by Ctrl-C or SIGTERM.\n";
}

}  // namespace quorrin::cli
