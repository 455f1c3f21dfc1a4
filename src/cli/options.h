// The command line of quorrin-cli: what to do, to which paths, and how to say
// it. Parsing reads and touches no file, so every bad argument is a usage
// error with nothing changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dims/dimension_set.h"

namespace quorrin::cli {

enum class Command { Show, Set, Undo, Help, Version };

// Plain numbers, read and written: a decimal point and no grouping, whatever
// the locale.
inline const NumberSymbols kPlainNumbers{"", ".", "-"};

// A number the user gave, and the metres in its unit: pixels per inch is
// 0.0254, a size in centimetres 0.01. The window takes the same pair from a
// box and the unit list.
struct Entry {
  float number = 0.0f;
  float metresPerUnit = 1.0f;
  bool operator==(const Entry&) const = default;
};

// What `set` asks for: a resolution for both axes, one for either axis, or a
// printed width or height that keeps the pixels.
struct SetRequest {
  std::optional<Entry> both;
  std::optional<Entry> x;
  std::optional<Entry> y;
  std::optional<Entry> width;
  std::optional<Entry> height;
  bool operator==(const SetRequest&) const = default;
};

// `show --below N`: N pixels per the display unit, and the pixels per metre
// `set` would store for it, which is what the files' stored values are
// compared with.
struct Below {
  std::string text;  // N as typed
  float number = 0.0f;
  UnitId unit = UnitId::Inches;
  std::int32_t pixelsPerMetre = 0;
  bool operator==(const Below&) const = default;
};

struct Options {
  Command command = Command::Help;
  std::vector<std::string> paths;  // UTF-8
  UnitId unit = UnitId::Inches;    // for what is shown
  bool json = false;
  bool dryRun = false;
  bool recursive = false;
  bool followSymlinks = false;
  bool verbose = false;
  bool quiet = false;
  // set: the modification time stays as it was before the change.
  bool keepTime = false;
  unsigned jobs = 0;  // 0: one per processor
  // Globs on the names a walk meets: files taken in place of *.bmp and *.rle,
  // and files and folders left out.
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  // A list of names to read ("-": standard input), one a line or, with
  // `nulSeparated`, ended by a zero byte; handled after `paths`.
  std::optional<std::string> filesFrom;
  bool nulSeparated = false;
  std::optional<Below> below;
  SetRequest request;
  // set and undo: the journal to append to.
  std::optional<std::string> log;
  bool operator==(const Options&) const = default;
};

struct UsageError {
  std::string message;
};

// Raises UsageError naming the first bad argument.
Options ParseArguments(const std::vector<std::string>& args);

std::string UsageText();
std::string HelpText();

const char* UnitSuffix(UnitId unit);
// "px/in", "px/m": how output names a resolution's unit.
std::string PixelsPer(UnitId unit);
float MetresPerUnit(UnitId unit);

}  // namespace quorrin::cli
