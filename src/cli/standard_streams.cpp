#include "cli/standard_streams.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace quorrin::cli {

namespace {
bool gFailureReported = false;
}  // namespace

void OutputFailureReported() {
  gFailureReported = true;
}

int FinishOutput(int status) {
  // An earlier write may have failed already: the stream remembers that,
  // and errno still holds why, as nothing since has failed.
  const bool earlier = std::ferror(stdout) != 0;
  int reason = earlier ? errno : 0;
  errno = 0;
  const bool closed = std::fclose(stdout) == 0;
  if (!closed && errno != 0) reason = errno;
  const bool outFailed = earlier || !closed;
  if (outFailed && !gFailureReported) {
    std::string message = "quorrin-cli: the output could not be written";
    if (reason != 0) message += std::string(": ") + std::strerror(reason);
    std::fputs((message + "\n").c_str(), stderr);
  }
  const bool errFailed = std::fflush(stderr) != 0 || std::ferror(stderr) != 0;
  return (outFailed || errFailed) && status == 0 ? 1 : status;
}

}  // namespace quorrin::cli
