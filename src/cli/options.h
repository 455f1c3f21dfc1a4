// The command line of quorrin-cli: what to do, to which paths, and how to say
// it. Parsing is done before any file is touched, so every bad argument is a
// usage error with nothing changed.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorrin::cli {

enum class Command { Show, Set, Help, Version };

// A number the user gave, and the metres in its unit: pixels per inch is
// 0.0254, a size in centimetres 0.01. The window takes the same pair from a
// box and the unit list.
struct Entry {
  float number = 0.0f;
  float metresPerUnit = 1.0f;
};

// What `set` asks for: a resolution for both axes, one for either axis, or a
// printed width or height that keeps the pixels.
struct SetRequest {
  std::optional<Entry> both;
  std::optional<Entry> x;
  std::optional<Entry> y;
  std::optional<Entry> width;
  std::optional<Entry> height;
};

struct Options {
  Command command = Command::Help;
  std::vector<std::string> paths;  // UTF-8
  int unit = 0;                    // index into kUnits, for what is shown
  bool json = false;
  bool dryRun = false;
  bool recursive = false;
  bool followSymlinks = false;
  bool verbose = false;
  // set: the modification time stays as it was before the change.
  bool keepTime = false;
  unsigned jobs = 0;  // 0: one per processor
  SetRequest request;
};

struct UsageError {
  std::string message;
};

// Raises UsageError naming the first bad argument.
Options ParseArguments(const std::vector<std::string>& args);

std::string UsageText();
std::string HelpText();

// The short unit names the command line takes and shows, by kUnits index.
const char* UnitSuffix(int unit);

}  // namespace quorrin::cli
