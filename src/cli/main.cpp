// quorrin-cli: shows and sets the resolution of many bitmaps at once, in place.
#include <string>
#include <vector>

#include "cli/run.h"
#include "cli/standard_streams.h"
#include "common/file_access.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "cli/windows_arguments.h"

int main() {
  // File names are written as UTF-8; a console shows them right only so.
  SetConsoleOutputCP(CP_UTF8);
  // Lines end in \n on every system, so that scripts and tests read the same;
  // a list of names on standard input is read byte for byte.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // The command line as UTF-16 from the system, so that any file name arrives
  // intact (main's arguments are in the 8-bit code page).
  const auto args =
      quorrin::cli::ExpandArguments(quorrin::cli::SplitCommandLine(GetCommandLineW()));
  return quorrin::cli::FinishOutput(quorrin::cli::RunCli(args));
}

#else

#ifdef __GLIBC__
#include <malloc.h>
#include <sys/resource.h>
#endif

int main(int argc, char* argv[]) {
#ifdef __GLIBC__
  // Under a limit on the address space, one heap for every thread: glibc
  // would give each worker a heap of its own, reserving 64 MB apiece, which
  // with many jobs leaves none for the work itself. Without a limit, the
  // heaps of their own keep the threads from waiting on one another.
  rlimit addressSpace{};
  if (getrlimit(RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur != RLIM_INFINITY)
    mallopt(M_ARENA_MAX, 1);
#endif
  // Without a descriptor to hold the place, no file is opened at all.
  if (!quorrin::HoldMissingStandardStreams()) return 1;
  return quorrin::cli::FinishOutput(
      quorrin::cli::RunCli(std::vector<std::string>(argv + 1, argv + argc)));
}

#endif
