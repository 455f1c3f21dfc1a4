// The command line of quorrin-cli.exe as a Windows user types it. cmd.exe
// hands the program its command line whole, wildcards and all, so the
// program splits it and expands * and ? itself, as the C runtime's rules and
// cmd's own commands (copy, del) have it.
#pragma once

#include <string>
#include <vector>

namespace quorrin::cli {

struct RawArgument {
  std::wstring text;
  bool quoted = false;  // any part of it stood in double quotes
};

// Splits a command line after the program's name by the C runtime's rules
// (the ones CommandLineToArgvW follows): white space between arguments,
// double quotes around parts, backslashes literal except before a quote.
std::vector<RawArgument> SplitCommandLine(const std::wstring& commandLine);

// The arguments as UTF-8, with /? as --help and every argument that holds *
// or ? and was not quoted replaced by the names that match it in its folder
// (FindFirstFileW, then the same letter-case-blind match as --include, so
// that a short 8.3 name never matches for a long one), sorted. A pattern
// that matches nothing is kept as it is (the walk then says so). Options and
// the value after --include or --exclude are never expanded.
std::vector<std::string> ExpandArguments(const std::vector<RawArgument>& raw);

}  // namespace quorrin::cli
