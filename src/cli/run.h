// quorrin-cli from the parsed arguments to the exit status: collects the
// files, handles them on a number of threads, and reports on standard output
// (results) and standard error (problems, progress).
#pragma once

#include <string>
#include <vector>

namespace quorrin::cli {

enum ExitStatus : int { kAllDone = 0, kSomeNotDone = 1, kUsageError = 2 };

// The arguments after the program's name, as UTF-8.
int RunCli(const std::vector<std::string>& args);

}  // namespace quorrin::cli
