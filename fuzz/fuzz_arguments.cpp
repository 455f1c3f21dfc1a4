// Fuzzes quorrin-cli's argument parsing. The input is the arguments, each
// ended by a zero byte; "@" stands for a bitmap on disk. Promises: the parse
// is deterministic; it touches no file, whatever the outcome; a usage error
// is one printable line; what it accepts keeps the documented rules (one
// kind of request, values a bitmap can store, options of the right
// command); and a bundle of short flags means what the flags mean apart.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cli/options.h"
#include "common/error.h"
#include "common/float32.h"
#include "fuzz_support.h"

namespace {

using quorrin::cli::Command;
using quorrin::cli::Entry;
using quorrin::cli::Options;
using quorrin::cli::UsageError;

struct Outcome {
  std::optional<Options> options;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

Outcome Parse(const std::vector<std::string>& args) {
  try {
    return {quorrin::cli::ParseArguments(args), {}};
  } catch (const UsageError& e) {
    return {std::nullopt, e.message};
  }
}

bool Storable(const Entry& entry, bool resolution) {
  if (!(entry.number > 0.0f) || !std::isfinite(entry.number)) return false;
  if (!resolution) return true;
  try {
    return quorrin::RoundToInt32(
               quorrin::EntryValue(quorrin::Resolution, entry.number, entry.metresPerUnit)) > 0;
  } catch (const quorrin::Error&) {
    return false;
  }
}

void CheckAccepted(const Options& o) {
  using quorrin::fuzz::Broken;
  if (o.command == Command::Help || o.command == Command::Version) return;
  if (o.paths.empty() && !o.filesFrom) Broken("accepted without a file");
  if (static_cast<std::size_t>(o.unit) >= quorrin::kUnits.size()) Broken("a unit out of the table");
  if (o.jobs > 1024) Broken("more than 1024 jobs");
  if (o.quiet && o.verbose) Broken("quiet and verbose together");
  if (!o.recursive && !(o.include.empty() && o.exclude.empty())) Broken("globs without a walk");
  if (o.nulSeparated && !o.filesFrom) Broken("-0 without a list");
  const auto& r = o.request;
  const int kinds = (r.both || r.x || r.y) + r.width.has_value() + r.height.has_value();
  if (o.command == Command::Show) {
    if (kinds != 0 || o.dryRun || o.keepTime || o.verbose) Broken("show accepted an option of set");
    if (o.below && o.below->pixelsPerMetre <= 0) Broken("a threshold below one pixel per metre");
    return;
  }
  if (o.command == Command::Undo) {
    if (kinds != 0 || o.below) Broken("undo accepted a resolution, a size or --below");
    if (o.paths.size() != 1 || o.filesFrom || o.recursive || o.followSymlinks)
      Broken("undo accepted other than one journal");
    return;
  }
  if (o.below) Broken("set accepted --below");
  if (kinds != 1 || (r.both && (r.x || r.y))) Broken("not exactly one kind of request");
  for (const auto& entry : {r.both, r.x, r.y})
    if (entry && !Storable(*entry, true)) Broken("a resolution no bitmap can hold");
  for (const auto& entry : {r.width, r.height})
    if (entry && !Storable(*entry, false)) Broken("a size that is not positive");
}

bool IsFlagBundle(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '-' && arg.find_first_not_of("nrvqL0", 1) == std::string::npos;
}

// An option that may take the next argument as its value: any but flags.
bool MayTakeAValue(const std::string& arg) {
  static const std::vector<std::string> flags = {
      "--json", "--verbose", "--quiet", "--recursive", "--follow-symlinks",
      "--null", "--dry-run", "--help",  "--version",   "--"};
  if (arg.size() < 2 || arg[0] != '-' || IsFlagBundle(arg)) return false;
  if (arg.find('=') != std::string::npos) return false;
  return std::find(flags.begin(), flags.end(), arg) == flags.end();
}

// Each bundle of flags (-nrv) as separate options (-n -r -v), up to "--";
// not the value of an option before it.
std::vector<std::string> Unbundled(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  bool ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool value = i > 0 && !ended && MayTakeAValue(args[i - 1]);
    ended = ended || (arg == "--" && !value);
    const bool flags = !ended && !value && arg.size() > 2 && IsFlagBundle(arg);
    if (!flags) {
      out.push_back(arg);
      continue;
    }
    for (std::size_t k = 1; k < arg.size(); ++k) out.push_back({'-', arg[k]});
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using quorrin::fuzz::Broken;
  static const std::vector<unsigned char> bitmap = [] {
    std::vector<unsigned char> bytes(58, 0);
    bytes[0] = 'B', bytes[1] = 'M', bytes[14] = 40;
    quorrin::fuzz::WriteScratch(bytes.data(), bytes.size());
    return bytes;
  }();

  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size && args.size() <= 64; ++i) {
    if (data[i] == 0)
      args.emplace_back();
    else
      args.back() += static_cast<char>(data[i]);
  }
  if (args.back().empty()) args.pop_back();
  for (std::string& arg : args)
    if (arg == "@") arg = quorrin::fuzz::ScratchPath();

  const Outcome first = Parse(args);
  if (!(Parse(args) == first)) Broken("the same arguments parsed two ways");
  if (quorrin::fuzz::ReadScratch() != bitmap) Broken("parsing touched a file");

  if (first.options) {
    CheckAccepted(*first.options);
  } else {
    if (first.error.empty()) Broken("a usage error without a reason");
    for (const char c : first.error)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
        Broken("a usage error with a control character");
  }
  if (!(Parse(Unbundled(args)) == first)) Broken("a bundle of flags differs from the flags");
  return 0;
}
