/*
 * Turns the argument list into Options, or throws UsageError at the first thing wrong.
 * ParseArguments makes one pass in which options, command and paths may mix, and leaves the rules
 * that span several arguments until the pass is over, so their order does not matter. Numbers go
 * through PositiveNumber and are kept as Entry pairs, number and unit factor, not converted yet. A
 * resolution is also converted once on trial, since whether it fits does not depend on a file; a
 * width or height cannot be tried this way.
 */
#include "cli/options.h"

#include <array>
#include <cctype>
#include <charconv>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "common/float32.h"
#include "dims/dimension_set.h"

namespace quorrin::cli {

namespace {

// The order must follow kUnits: an index found here picks the factor there, and UnitSuffix goes
// the other way.
constexpr std::array<const char*, 4> kUnitSuffixes = {"in", "cm", "ft", "m"};

// Plain numbers only: a decimal point and no grouping, whatever the locale.
const NumberSymbols kPlainNumbers{"", ".", "-"};

// [[noreturn]] tells the compiler that callers do not go on, so they can use a value right after
// the check that calls this.
[[noreturn]] void Usage(std::string message) {
  throw UsageError{std::move(message)};
}

// Tells three failures apart: an Error from the conversion means too large, an empty result means
// no number, and the rest are values of zero or below.
float PositiveNumber(std::string_view text, const std::string& option) {
  std::optional<float> number;
  try {
    number = TextToFloat(text, kPlainNumbers);
  } catch (const Error&) {
    Usage(option + ": " + std::string(text) + " is too large");
  }
  if (!number) Usage(option + ": '" + std::string(text) + "' is not a number");
  // Written as a negated > so that a NaN is turned away too.
  if (!(*number > 0.0f)) Usage(option + ": " + std::string(text) + " is not greater than zero");
  return *number;
}

// Compares exactly. SizeEntry lowers the letters first, so 10CM is accepted as a size, while
// --unit CM is unknown.
int UnitIndex(std::string_view name) {
  for (std::size_t i = 0; i < kUnitSuffixes.size(); ++i)
    if (name == kUnitSuffixes[i]) return static_cast<int>(i);
  return -1;
}

// "10in", "25.4 cm", "0.3m": a positive number and one of the four units.
Entry SizeEntry(std::string_view text, const std::string& option) {
  // Cuts the text before its trailing letters: 25.4cm gives end = 4, so "25.4" and "cm". A bare 10
  // leaves no unit and is refused.
  std::size_t end = text.size();
  while (end > 0 && std::isalpha(static_cast<unsigned char>(text[end - 1]))) --end;
  std::string unit(text.substr(end));
  for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (unit.empty())
    Usage(option + ": '" + std::string(text) + "' needs a unit, as in 10in, 25.4cm, 1ft or 0.3m");
  // The unit is looked up before the number is read, so text with both wrong is reported for its
  // unit.
  const int index = UnitIndex(unit);
  if (index < 0) Usage(option + ": unknown unit '" + unit + "' (use in, cm, ft or m)");
  return {PositiveNumber(text.substr(0, end), option),
          kUnits[static_cast<std::size_t>(index)].metresPerUnit};
}

// A resolution the same for every file is checked here, so that one that no
// bitmap can hold is a usage error before any file is read.
Entry ResolutionEntry(std::string_view text, float metresPerUnit, const std::string& option) {
  // The rounded value serves the checks alone; the entry goes back as typed. 300 with --ppi is 300
  // / 0.0254, about 11811.02, and would be stored as 11811.
  const Entry entry{PositiveNumber(text, option), metresPerUnit};
  std::int32_t stored = 0;
  try {
    stored = RoundToInt32(EntryValue(Resolution, entry.number, entry.metresPerUnit));
  } catch (const Error&) {
    Usage(option + " " + std::string(text) +
          " is more than a bitmap can hold (2,147,483,647 pixels per metre)");
  }
  // A positive number can still round to nothing: --ppm 0.4 gives 0, which would not be the
  // resolution asked for.
  if (stored == 0) Usage(option + " " + std::string(text) + " is less than half a pixel per metre");
  return entry;
}

// The end pointer must reach the end of the text, so 4x is refused. So is 0, although Options uses
// 0 for one job per processor: that default comes only from leaving the option out.
unsigned Jobs(std::string_view text) {
  unsigned jobs = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), jobs);
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size() || jobs == 0 ||
      jobs > 1024)
    Usage("--jobs: '" + std::string(text) + "' is not a number of jobs from 1 to 1024");
  return jobs;
}

// The member pointer names the slot in SetRequest that an option fills, so all of these options
// run through the same code.
struct ResolutionOption {
  std::string_view name;
  float metresPerUnit;
  std::optional<Entry> SetRequest::*axis;
};

// Three units share each slot. --ppi 300 with --ppcm 100 therefore counts as the same axis given
// twice.
constexpr std::array<ResolutionOption, 9> kResolutionOptions = {{
    {"--ppi", 0.0254f, &SetRequest::both},
    {"--ppcm", 0.01f, &SetRequest::both},
    {"--ppm", 1.0f, &SetRequest::both},
    {"--x-ppi", 0.0254f, &SetRequest::x},
    {"--x-ppcm", 0.01f, &SetRequest::x},
    {"--x-ppm", 1.0f, &SetRequest::x},
    {"--y-ppi", 0.0254f, &SetRequest::y},
    {"--y-ppcm", 0.01f, &SetRequest::y},
    {"--y-ppm", 1.0f, &SetRequest::y},
}};

// Run after the whole line is read, when it is known which slots are filled. One axis alone is
// allowed, and so are x and y together; a size excludes every resolution, and `both` excludes x
// and y.
void CheckRequest(const SetRequest& r) {
  // Each has_value() adds 0 or 1, so `sizes` counts the sizes given.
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

}  // namespace

// at() throws for an index outside the four units, -1 included.
const char* UnitSuffix(int unit) {
  return kUnitSuffixes.at(static_cast<std::size_t>(unit));
}

// The first argument that is not an option is the command and the later ones are paths, wherever
// options stand between them.
Options ParseArguments(const std::vector<std::string>& args) {
  Options options;
  std::optional<Command> command;
  bool setOnlyGiven = false;
  std::string setOnlyName;
  bool optionsEnded = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // A lone "-" and an empty argument are no options either. After "--" everything lands here,
    // names with a leading dash included.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      if (!command) {
        if (arg == "show")
          command = Command::Show;
        else if (arg == "set")
          command = Command::Set;
        else
          Usage("unknown command '" + arg + "' (use show or set)");
      } else {
        options.paths.push_back(arg);
      }
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // --name=value is the same as --name value.
    std::optional<std::string> inlineValue;
    // Only long options are split, so -j=4 stays whole and is unknown. Cutting `arg` down to the
    // name lets the comparisons and messages below use it as it is.
    if (arg.rfind("--", 0) == 0) {
      if (const auto eq = arg.find('='); eq != std::string::npos) {
        inlineValue = arg.substr(eq + 1);
        arg.resize(eq);
      }
    }
    // Hands out the inline value and clears it, or steps `i` over the next argument, whatever that
    // starts with. The clearing matters: a value still there at the end of the round shows that
    // the option takes none.
    const auto value = [&]() -> std::string {
      if (inlineValue) return *std::exchange(inlineValue, std::nullopt);
      if (i + 1 >= args.size()) Usage(arg + " needs a value");
      return args[++i];
    };
    // The command may come later on the line, so this only notes that such an option was seen, and
    // the first one's name for the message.
    const auto setOnly = [&] {
      setOnlyGiven = true;
      if (setOnlyName.empty()) setOnlyName = arg;
    };

    // Returns at once, past the checks for command, request and paths, so that help needs none of
    // them. A bad argument further left has already raised its error.
    if (arg == "-h" || arg == "--help") {
      options.command = Command::Help;
      return options;
    }
    if (arg == "-V" || arg == "--version") {
      options.command = Command::Version;
      return options;
    }
    bool known = true;
    if (arg == "--json")
      options.json = true;
    else if (arg == "-v" || arg == "--verbose")
      options.verbose = true;
    else if (arg == "-r" || arg == "--recursive")
      options.recursive = true;
    else if (arg == "-L" || arg == "--follow-symlinks")
      options.followSymlinks = true;
    else if (arg == "-j" || arg == "--jobs")
      options.jobs = Jobs(value());
    else if (arg == "--unit") {
      const std::string name = value();
      options.unit = UnitIndex(name);
      if (options.unit < 0) Usage("--unit: unknown unit '" + name + "' (use in, cm, ft or m)");
    } else if (arg == "--keep-time") {
      options.keepTime = true;
      setOnly();
    } else if (arg == "-n" || arg == "--dry-run") {
      options.dryRun = true;
      setOnly();
    } else if (arg == "--width" || arg == "--height") {
      // The slot is tested before the value is read, so a second --width is reported as a repeat
      // even when its value is bad.
      auto& slot = arg == "--width" ? options.request.width : options.request.height;
      if (slot) Usage(arg + " is given twice");
      slot = SizeEntry(value(), arg);
      setOnly();
    } else {
      known = false;
      for (const auto& option : kResolutionOptions) {
        if (arg != option.name) continue;
        // Reaches the slot in this request through the table's member pointer.
        auto& slot = options.request.*option.axis;
        if (slot) Usage(arg + ": that axis is given a resolution twice");
        slot = ResolutionEntry(value(), option.metresPerUnit, arg);
        setOnly();
        known = true;
        break;
      }
    }
    // Comes before the test for a leftover value: --bogus=1 is an unknown option, while --json=1
    // is a known one that takes no value.
    if (!known) Usage("unknown option '" + arg + "'");
    if (inlineValue) Usage(arg + " takes no value");
  }

  if (!command) Usage("no command: use show or set");
  options.command = *command;
  if (options.command == Command::Show && setOnlyGiven)
    Usage(setOnlyName + " is an option of set, not of show");
  // Checked ahead of the paths, so a set with neither resolution nor files hears about the
  // resolution first.
  if (options.command == Command::Set) CheckRequest(options.request);
  if (options.paths.empty()) Usage("no files or folders given");
  return options;
}

std::string UsageText() {
  return "usage: quorrin-cli show [--unit in|cm|ft|m] [--json] [-r] FILE|FOLDER...\n"
         "       quorrin-cli set FILE|FOLDER... (--ppi N | --ppcm N | --ppm N |\n"
         "                   --x-ppi N | --y-ppi N | ... | --width SIZE | --height SIZE)\n"
         "                   [--dry-run] [--keep-time] [-r] [-L] [--jobs N] [--json] [-v]\n"
         "       quorrin-cli --help | --version\n";
}

// Builds the usage lines in from UsageText, so both texts list the same forms.
std::string HelpText() {
  return "quorrin-cli shows and sets the resolution (the printed size) of Windows bitmaps,\n"
         "in place: a change rewrites the eight resolution bytes and nothing else.\n\n" +
         UsageText() +
         "\nCommands:\n"
         "  show                 one line per bitmap: pixels, resolution, printed size,\n"
         "                       header, bits, compression, row order, whether it can be set\n"
         "  set                  write a new resolution into each bitmap\n"
         "\nWhat set writes (resolutions are pixels per inch, centimetre or metre):\n"
         "  --ppi, --ppcm, --ppm N           both axes\n"
         "  --x-ppi, --x-ppcm, --x-ppm N     the horizontal axis only (--y-... the vertical)\n"
         "  --width SIZE, --height SIZE      the resolution that prints the picture at this\n"
         "                                   size, with square pixels; SIZE has a unit:\n"
         "                                   10in, 25.4cm, 1ft, 0.3m\n"
         "\nOptions:\n"
         "  -n, --dry-run          say what would change and change nothing\n"
         "      --keep-time        leave each changed file's modification time as it was\n"
         "  -r, --recursive        walk folders for *.bmp and *.rle files (any letter case)\n"
         "  -L, --follow-symlinks  follow symbolic links that lead out of a folder\n"
         "  -j, --jobs N           files handled at once (default: one per processor)\n"
         "      --unit UNIT        in (default), cm, ft or m, for what is shown\n"
         "      --json             one JSON object per line (see the manual page)\n"
         "  -v, --verbose          name every file set handles, not only the problems\n"
         "  -h, --help             this text\n"
         "  -V, --version          the version\n"
         "\nExit status: 0 all done, 1 some files refused or failed, 2 usage error.\n";
}

}  // namespace quorrin::cli
