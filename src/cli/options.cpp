#include "cli/options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>
#include <vector>

#include "cli/file_walk.h"
#include "cli/names.h"
#include "common/error.h"
#include "common/float32.h"

namespace quorrin::cli {

namespace {

// [[noreturn]] tells the compiler that callers do not go on, so they can use a value right after
// the check that calls this.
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

// "a, b or c".
std::string OneOf(const std::vector<std::string>& words, std::string_view last = " or ") {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += i + 1 == words.size() ? last : ", ";
    text += words[i];
  }
  return text;
}

std::vector<std::string> Suffixes() {
  std::vector<std::string> words;
  for (const Unit& unit : kUnits) words.emplace_back(unit.suffix);
  return words;
}

// A size in each unit: 10in, 25.4cm, ...
std::vector<std::string> SizeExamples() {
  std::vector<std::string> words;
  for (const Unit& unit : kUnits)
    words.push_back(std::string(unit.sizeExample) + std::string(unit.suffix));
  return words;
}

std::string UnitChoice() {
  return "(use " + OneOf(Suffixes()) + ")";
}

// "10in", "25.4 cm", "0.3m": a positive number and one of the units.
Entry SizeEntry(std::string_view text, const std::string& option) {
  std::size_t end = text.size();
  while (end > 0 && std::isalpha(static_cast<unsigned char>(text[end - 1]))) --end;
  std::string suffix(text.substr(end));
  for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (suffix.empty())
    Usage(option + ": " + QuotedArgument(text) + " needs a unit, as in " + OneOf(SizeExamples()));
  const std::optional<UnitId> unit = UnitBySuffix(suffix);
  if (!unit) Usage(option + ": unknown unit " + QuotedArgument(suffix) + " " + UnitChoice());
  return {PositiveNumber(text.substr(0, end), option), MetresPerUnit(*unit)};
}

// The pixels per metre a resolution is stored as, as `set` stores it. One
// that no bitmap can hold is a usage error before any file is read.
std::int32_t StoredResolution(std::string_view text, const Entry& entry,
                              const std::string& option) {
  const std::string perMetre = std::string(" per ") + std::string(UnitOf(UnitId::Metres).singular);
  std::int32_t stored = 0;
  try {
    stored = RoundToInt32(EntryValue(Resolution, entry.number, entry.metresPerUnit));
  } catch (const Error&) {
    Usage(option + " " + ShownName(text) +
          " is more than this program can write (2,147,483,520 pixels" + perMetre + " at most)");
  }
  if (stored == 0) Usage(option + " " + ShownName(text) + " is less than half a pixel" + perMetre);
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

// --ppi, --x-ppi, --y-ppi and their kin for every unit that has a resolution
// option, both axes first.
struct ResolutionOption {
  std::string name;
  float metresPerUnit;
  std::optional<Entry> SetRequest::*axis;
};

const std::vector<ResolutionOption>& ResolutionOptions() {
  static const std::vector<ResolutionOption> options = [] {
    const std::pair<const char*, std::optional<Entry> SetRequest::*> axes[] = {
        {"--", &SetRequest::both}, {"--x-", &SetRequest::x}, {"--y-", &SetRequest::y}};
    std::vector<ResolutionOption> list;
    for (const auto& [prefix, axis] : axes)
      for (const Unit& unit : kUnits)
        if (!unit.resolutionOption.empty())
          list.push_back({prefix + std::string(unit.resolutionOption), unit.MetresPerUnit(), axis});
    return list;
  }();
  return options;
}

// The resolution options for both axes, or for one axis by its prefix.
std::vector<std::string> ResolutionNames(std::string_view prefix) {
  std::vector<std::string> names;
  for (const Unit& unit : kUnits)
    if (!unit.resolutionOption.empty())
      names.push_back(std::string(prefix) + std::string(unit.resolutionOption));
  return names;
}

void CheckRequest(const SetRequest& r) {
  const int sizes = r.width.has_value() + r.height.has_value();
  if (sizes == 2) Usage("give --width or --height, not both: the other follows from square pixels");
  if (sizes == 1 && (r.both || r.x || r.y))
    Usage("--width and --height set the resolution themselves; leave out the resolution options");
  if (r.both && (r.x || r.y))
    Usage("a resolution for both axes and one for a single axis cannot be given together");
  if (sizes == 0 && !r.both && !r.x && !r.y)
    Usage("set needs a resolution (" + OneOf(ResolutionNames("--"), ", ") +
          ", or an --x-/--y- form) or a size (--width, --height)");
}

// ---- The option table ------------------------------------------------------

// What the options read so far have made.
struct Parsed {
  Options options;
  std::optional<std::string> belowText;  // checked once the unit is known
  bool done = false;                     // --help or --version: the rest of the line is not read
};

// The commands, in the order the usage and help show them.
struct CommandRow {
  std::string_view name;
  Command command;
  std::string_view help;  // its --help lines, '\n' between them
};

constexpr CommandRow kCommandRows[] = {
    {"show", Command::Show,
     "one line per file: pixels, resolution, printed size and\nwhether it can be set; for a "
     "bitmap its header, bits,\ncompression and row order; for the others every field\nthat "
     "states a resolution, and whether they agree"},
    {"set", Command::Set, "write a new resolution into every such field of each file"},
    {"undo", Command::Undo,
     "write back the bytes a journal of set (--log, or the output\nof --json) says were "
     "replaced, last change first, in each\nfile still as it was left; refuse the others with "
     "why"},
};

// Which commands take an option: a bit for each command, by its row.
using Commands = unsigned;
constexpr Commands BitOf(Command command) {
  Commands bit = 1;
  for (const CommandRow& row : kCommandRows) {
    if (row.command == command) return bit;
    bit <<= 1;
  }
  return 0;
}
constexpr Commands kShow = BitOf(Command::Show), kSet = BitOf(Command::Set),
                   kShowAndSet = kShow | kSet, kUndo = BitOf(Command::Undo),
                   kEvery = kShowAndSet | kUndo;

std::vector<std::string> CommandNames(Commands commands = ~0u) {
  std::vector<std::string> names;
  for (const CommandRow& row : kCommandRows)
    if (commands & BitOf(row.command)) names.emplace_back(row.name);
  return names;
}

// How the usage synopsis shows an option: in brackets, in the brackets of the
// row before it as the other choice, among the operands, in the request of
// `set`, or on the last line (--help, --version).
enum class InSynopsis { Bracketed, OrPrevious, Operand, Request, LastLine };

struct OptionRow {
  char letter;             // the short form, or 0
  std::string_view name;   // the long form, without its dashes
  std::string_view value;  // what it takes, as the help names it; empty for a flag
  Commands commands;
  InSynopsis synopsis;
  // The --help lines, '\n' between them; "{units}" stands for the list of
  // units with the default marked. Empty: described with the request.
  std::string_view help;
  void (*take)(Parsed&, const std::string& name, const std::string& value);
};

void TakeGlob(Parsed& p, const std::string& name, const std::string& glob) {
  if (glob.empty()) Usage(name + " needs a pattern, as in '*.bmp'");
  (name == "--include" ? p.options.include : p.options.exclude).push_back(glob);
}

void TakeSize(Parsed& p, const std::string& name, const std::string& size) {
  auto& slot = name == "--width" ? p.options.request.width : p.options.request.height;
  if (slot) Usage(name + " is given twice");
  slot = SizeEntry(size, name);
}

void TakeUnit(Parsed& p, const std::string&, const std::string& suffix) {
  const std::optional<UnitId> unit = UnitBySuffix(suffix);
  if (!unit) Usage("--unit: unknown unit " + QuotedArgument(suffix) + " " + UnitChoice());
  p.options.unit = *unit;
}

void TakeBelow(Parsed& p, const std::string& name, const std::string& number) {
  if (p.belowText) Usage("--below is given twice");
  PositiveNumber(number, name);
  p.belowText = number;
}

void TakeFilesFrom(Parsed& p, const std::string&, const std::string& list) {
  if (p.options.filesFrom) Usage("--files-from is given twice");
  if (list.empty()) Usage("--files-from needs a file, or - for standard input");
  p.options.filesFrom = list;
}

void TakeLog(Parsed& p, const std::string&, const std::string& journal) {
  if (p.options.log) Usage("--log is given twice");
  if (journal.empty()) Usage("--log needs the name of the journal to append to");
  p.options.log = journal;
}

void EndWith(Parsed& p, Command command) {
  p.options = Options{};
  p.options.command = command;
  p.done = true;
}

using S = InSynopsis;
using Name = const std::string&;

// In the order of --help and of the synopsis.
const OptionRow kOptionRows[] = {
    {'n', "dry-run", "", kSet | kUndo, S::Bracketed, "say what would change and change nothing",
     [](Parsed& p, Name, Name) { p.options.dryRun = true; }},
    {0, "keep-time", "", kSet | kUndo, S::Bracketed,
     "leave each changed file's modification time as it was",
     [](Parsed& p, Name, Name) { p.options.keepTime = true; }},
    {'r', "recursive", "", kShowAndSet, S::Bracketed,
     "walk folders for *.bmp, *.rle, *.jpg, *.jpeg, *.tif, *.tiff\nand *.png files (any "
     "letter case)",
     [](Parsed& p, Name, Name) { p.options.recursive = true; }},
    {0, "include", "GLOB", kShowAndSet, S::Bracketed,
     "in a walk, take the files matching GLOB instead", TakeGlob},
    {0, "exclude", "GLOB", kShowAndSet, S::Bracketed,
     "in a walk, leave out files and folders matching GLOB", TakeGlob},
    {'L', "follow-symlinks", "", kShowAndSet, S::Bracketed,
     "follow symbolic links that lead out of a folder",
     [](Parsed& p, Name, Name) { p.options.followSymlinks = true; }},
    {0, "files-from", "LIST", kShowAndSet, S::Operand,
     "also handle the names in LIST, one a line (- reads\nstandard input)", TakeFilesFrom},
    {'0', "null", "", kShowAndSet, S::Bracketed,
     "the names in LIST end with a zero byte, not a line end",
     [](Parsed& p, Name, Name) { p.options.nulSeparated = true; }},
    {'j', "jobs", "N", kShowAndSet | kUndo, S::Bracketed,
     "files handled at once (default: one per processor)",
     [](Parsed& p, Name, Name jobs) { p.options.jobs = Jobs(jobs); }},
    {0, "unit", "UNIT", kShowAndSet, S::Bracketed, "{units}, for what is shown", TakeUnit},
    {0, "below", "N", kShow, S::Bracketed, "show only files under N pixels per UNIT on an axis",
     TakeBelow},
    {0, "json", "", kShowAndSet | kUndo, S::Bracketed,
     "one JSON object per line (see the manual page)",
     [](Parsed& p, Name, Name) { p.options.json = true; }},
    {'q', "quiet", "", kShowAndSet | kUndo, S::Bracketed, "only problems and the summary",
     [](Parsed& p, Name, Name) { p.options.quiet = true; }},
    {'v', "verbose", "", kSet | kUndo, S::OrPrevious,
     "name every file set handles, not only the problems",
     [](Parsed& p, Name, Name) { p.options.verbose = true; }},
    {0, "log", "JOURNAL", kSet | kUndo, S::Bracketed,
     "append a journal of each write, on the disk before the\nwrite, for undo", TakeLog},
    {'h', "help", "", kShowAndSet, S::LastLine, "this text",
     [](Parsed& p, Name, Name) { EndWith(p, Command::Help); }},
    {'V', "version", "", kShowAndSet, S::LastLine, "the version",
     [](Parsed& p, Name, Name) { EndWith(p, Command::Version); }},
    {0, "width", "SIZE", kSet, S::Request, "", TakeSize},
    {0, "height", "SIZE", kSet, S::Request, "", TakeSize},
};

// A row by its long form, "--name".
const OptionRow* RowNamed(std::string_view name) {
  for (const OptionRow& row : kOptionRows)
    if (name.substr(2) == row.name) return &row;
  return nullptr;
}

const OptionRow* RowOfLetter(char letter) {
  for (const OptionRow& row : kOptionRows)
    if (row.letter != 0 && row.letter == letter) return &row;
  return nullptr;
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
      if (parsed_.done) return parsed_.options;
    }
    return Finish();
  }

 private:
  void Operand(const std::string& arg) {
    if (command_) {
      parsed_.options.paths.push_back(arg);
      return;
    }
    for (const CommandRow& row : kCommandRows)
      if (arg == row.name) {
        command_ = row.command;
        return;
      }
    Usage("unknown command " + QuotedArgument(arg) + " (use " + OneOf(CommandNames()) + ")");
  }

  // Short options that stand alone may be bundled (-nrv); one that takes a
  // value takes the rest of its bundle (-j4) or the next argument.
  void Bundle(const std::string& arg) {
    for (std::size_t k = 1; k < arg.size() && !parsed_.done; ++k) {
      const std::string name{'-', arg[k]};
      const OptionRow* row = RowOfLetter(arg[k]);
      if (!row) {
        std::string message = "unknown option " + QuotedArgument(name);
        if (arg.size() > 2) message += " in " + QuotedArgument(arg);
        Usage(message + FileHint(arg));
      }
      if (!row->value.empty()) {
        Take(*row, name, k + 1 < arg.size() ? std::optional(arg.substr(k + 1)) : std::nullopt);
        return;
      }
      Take(*row, name, std::nullopt);
    }
  }

  // One option by its name, with the value given after = or in a bundle.
  void Option(const std::string& name, std::optional<std::string> inlineValue) {
    if (const OptionRow* row = RowNamed(name)) {
      Take(*row, name, std::move(inlineValue));
      return;
    }
    for (const ResolutionOption& option : ResolutionOptions()) {
      if (name != option.name) continue;
      auto& slot = parsed_.options.request.*option.axis;
      if (slot) Usage(name + ": that axis is given a resolution twice");
      const std::string text = ValueOf(name, std::move(inlineValue));
      slot = ResolutionEntry(text, option.metresPerUnit, name);
      restricted_.emplace_back(name, kSet);
      return;
    }
    Usage("unknown option " + QuotedArgument(name) + FileHint(name));
  }

  std::string ValueOf(const std::string& name, std::optional<std::string> inlineValue) {
    if (inlineValue) return *std::move(inlineValue);
    if (i_ + 1 >= args_.size()) Usage(name + " needs a value");
    return args_[++i_];
  }

  void Take(const OptionRow& row, const std::string& name, std::optional<std::string> inlineValue) {
    const bool flag = row.value.empty();
    row.take(parsed_, name, flag ? std::string() : ValueOf(name, inlineValue));
    if (parsed_.done) return;
    if (flag && inlineValue) Usage(name + " takes no value");
    if (row.commands != kEvery) restricted_.emplace_back(name, row.commands);
  }

  Options Finish() {
    Options& options = parsed_.options;
    if (!command_) Usage("no command: use " + OneOf(CommandNames()));
    options.command = *command_;
    for (const auto& [name, commands] : restricted_)
      if (!(commands & BitOf(options.command)))
        Usage(name + " is an option of " + OneOf(CommandNames(commands)) + ", not of " +
              CommandNames(BitOf(options.command)).front());
    if (options.command == Command::Set) CheckRequest(options.request);
    if (options.command == Command::Undo && options.paths.size() != 1)
      Usage("undo needs one journal: the file set --log or set --json wrote");
    if (options.quiet && options.verbose) Usage("give -q or -v, not both");
    if (!options.recursive && !(options.include.empty() && options.exclude.empty()))
      Usage(std::string(options.include.empty() ? "--exclude" : "--include") +
            " chooses what a walk takes: give -r as well");
    if (options.nulSeparated && !options.filesFrom)
      Usage("-0 reads the list of --files-from: give that as well");
    if (const auto& text = parsed_.belowText) {
      const Entry entry{PositiveNumber(*text, "--below"), MetresPerUnit(options.unit)};
      // The number as typed, for the summary, without the spaces it may have.
      const std::size_t first = text->find_first_not_of(" \t");
      const std::size_t last = text->find_last_not_of(" \t");
      options.below = Below{text->substr(first, last - first + 1), entry.number, options.unit,
                            StoredResolution(*text, entry, "--below")};
    }
    if (options.paths.empty() && !options.filesFrom) Usage("no files or folders given");
    return options;
  }

  const std::vector<std::string>& args_;
  std::size_t i_ = 0;
  Parsed parsed_;
  std::optional<Command> command_;
  // The options given that only some commands take, with those commands.
  std::vector<std::pair<std::string, Commands>> restricted_;
  bool optionsEnded_ = false;
};

// ---- Usage and help ----------------------------------------------------------

bool Takes(const OptionRow& row, Command command) {
  return (row.commands & BitOf(command)) != 0;
}

// How the synopsis names an option: its short form where it has one.
std::string SynopsisName(const OptionRow& row) {
  std::string name = row.letter ? std::string{'-', row.letter} : "--" + std::string(row.name);
  if (!row.value.empty()) name += " " + std::string(row.value);
  return name;
}

// The words of one command's synopsis, each kept whole when lines wrap.
std::vector<std::string> SynopsisWords(Command command) {
  std::vector<std::string> words;
  if (command == Command::Set) {
    std::vector<std::string> request;
    for (const ResolutionOption& option : ResolutionOptions())
      request.push_back(option.name + " N");
    for (const OptionRow& row : kOptionRows)
      if (row.synopsis == S::Request) request.push_back(SynopsisName(row));
    for (std::size_t i = 0; i < request.size(); ++i)
      words.push_back((i == 0 ? "(" : "| ") + request[i] + (i + 1 == request.size() ? ")" : ""));
  }
  for (const OptionRow& row : kOptionRows) {
    if (!Takes(row, command)) continue;
    if (row.synopsis == S::Bracketed) words.push_back("[" + SynopsisName(row) + "]");
    if (row.synopsis == S::OrPrevious && !words.empty() && words.back().back() == ']')
      words.back().insert(words.back().size() - 1, " | " + SynopsisName(row));
  }
  std::string operands = "FILE|FOLDER...";
  for (const OptionRow& row : kOptionRows)
    if (row.synopsis == S::Operand && Takes(row, command))
      operands += " | --" + std::string(row.name) + " " + std::string(row.value);
  if (command == Command::Undo) operands = "JOURNAL";
  words.push_back(operands);
  return words;
}

// `lead` and the words, wrapped before 80 columns; a continued line starts
// under the last word of the lead, the command.
std::string Wrapped(const std::string& lead, const std::vector<std::string>& words) {
  const std::string indent(lead.rfind(' '), ' ');
  std::string text, line = lead;
  for (const std::string& word : words) {
    if (line.size() + 1 + word.size() >= 80 && line.size() > indent.size()) {
      text += line + "\n";
      line = indent;
    }
    line += " " + word;
  }
  return text + line + "\n";
}

// An option's lines of --help: the names, then the help in a column.
std::string HelpLines(const std::string& names, std::string_view help, std::size_t column) {
  std::string text, line = names;
  std::size_t start = 0;
  while (start <= help.size()) {
    const std::size_t end = std::min(help.find('\n', start), help.size());
    line.resize(std::max(line.size() + 2, column), ' ');
    text += line + std::string(help.substr(start, end - start)) + "\n";
    line.clear();
    start = end + 1;
  }
  return text;
}

std::string UnitsWithDefault() {
  std::vector<std::string> words;
  for (const Unit& unit : kUnits)
    words.push_back(std::string(unit.suffix) + (unit.id == Options{}.unit ? " (default)" : ""));
  return OneOf(words);
}

std::string OptionHelp() {
  std::string text = "\nOptions:\n";
  for (const OptionRow& row : kOptionRows) {
    if (row.help.empty()) continue;
    std::string names = row.letter ? std::string("  -") + row.letter + ", " : std::string(6, ' ');
    names += "--" + std::string(row.name);
    if (!row.value.empty()) names += " " + std::string(row.value);
    std::string help(row.help);
    if (const std::size_t at = help.find("{units}"); at != std::string::npos)
      help.replace(at, 7, UnitsWithDefault());
    text += HelpLines(names, help, 25);
  }
  return text;
}

std::string CommandHelp() {
  std::string text = "\nCommands:\n";
  for (const CommandRow& row : kCommandRows)
    text += HelpLines("  " + std::string(row.name), row.help, 23);
  return text;
}

std::string RequestHelp() {
  std::vector<std::string> perUnit;
  for (const Unit& unit : kUnits)
    if (!unit.resolutionOption.empty()) perUnit.emplace_back(unit.singular);
  const auto names = [](std::string_view prefix) {
    return "  " + OneOf(ResolutionNames(prefix), ", ") + " N";
  };
  return "\nWhat set writes (resolutions are pixels per " + OneOf(perUnit) + "):\n" +
         HelpLines(names("--"), "both axes", 35) +
         HelpLines(names("--x-"), "the horizontal axis only (--y-... the vertical)", 35) +
         HelpLines("  --width SIZE, --height SIZE",
                   "the resolution that prints the picture at this\nsize, with square pixels; "
                   "SIZE has a unit:\n" +
                       OneOf(SizeExamples(), ", "),
                   35);
}

}  // namespace

const char* UnitSuffix(UnitId unit) {
  return UnitOf(unit).suffix.data();
}

std::string PixelsPer(UnitId unit) {
  return "px/" + std::string(UnitOf(unit).suffix);
}

float MetresPerUnit(UnitId unit) {
  return UnitOf(unit).MetresPerUnit();
}

Options ParseArguments(const std::vector<std::string>& args) {
  return Parser(args).Parse();
}

std::string UsageText() {
  std::vector<std::string> last;
  for (const OptionRow& row : kOptionRows)
    if (row.synopsis == S::LastLine) last.push_back("--" + std::string(row.name));
  std::string text;
  for (const CommandRow& row : kCommandRows)
    text += Wrapped(
        (text.empty() ? "usage: quorrin-cli " : "       quorrin-cli ") + std::string(row.name),
        SynopsisWords(row.command));
  return text + Wrapped("       quorrin-cli", {OneOf(last, " | ")});
}

std::string HelpText() {
  return "quorrin-cli shows and sets the resolution (the printed size) of Windows bitmaps,\n"
         "JPEG, TIFF and PNG files, in place: a change rewrites the bytes of the resolution\n"
         "fields and nothing else.\n\n" +
         UsageText() + CommandHelp() + RequestHelp() + OptionHelp() +
         "\nExit status: 0 all done, 1 some files refused or failed or output could not be\n"
         "written, 2 usage error, 130 or 143 stopped by Ctrl-C or SIGTERM.\n";
}

}  // namespace quorrin::cli
