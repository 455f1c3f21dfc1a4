#include "cli/standard_streams.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace quorrin::cli {

namespace {

// Why standard output first failed; 0 while it has not, or gave no reason.
int outputReason = 0;
// Whether the run has told the failure of standard output, with its reason.
bool gFailureReported = false;

// Keeps errno as the reason when `failed` and standard output has failed for
// the first time.
void KeepReason(std::FILE* stream, bool failed) {
  if (failed && stream == stdout && outputReason == 0) outputReason = errno;
}

}  // namespace

void WriteStream(std::FILE* stream, std::string_view text) {
  errno = 0;
  KeepReason(stream, std::fwrite(text.data(), 1, text.size(), stream) != text.size());
}

void FlushOutput() {
  errno = 0;
  KeepReason(stdout, std::fflush(stdout) != 0);
}

void OutputFailureReported() {
  gFailureReported = true;
}

int FinishOutput(int status) {
  const bool earlier = std::ferror(stdout) != 0;
  errno = 0;
  const bool closed = std::fclose(stdout) == 0;
  KeepReason(stdout, !closed);
  const bool outFailed = earlier || !closed;
  if (outFailed && !gFailureReported) {
    std::string message = "quorrin-cli: the output could not be written";
    if (outputReason != 0) message += std::string(": ") + std::strerror(outputReason);
    std::fputs((message + "\n").c_str(), stderr);
  }
  const bool errFailed = std::fflush(stderr) != 0 || std::ferror(stderr) != 0;
  return (outFailed || errFailed) && status == 0 ? 1 : status;
}

}  // namespace quorrin::cli
