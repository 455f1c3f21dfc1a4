// quorrin-cli: shows and sets the resolution of many bitmaps at once, in place.
#include <string>
#include <vector>

#include "cli/run.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "common/wide_text.h"

namespace {

// The command line as UTF-16 from the system, so that any file name arrives
// intact (main's arguments are in the 8-bit code page).
std::vector<std::string> Utf8Arguments() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; wide && i < count; ++i) args.push_back(quorrin::Utf8(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace

int main() {
  // File names are written as UTF-8; a console shows them right only so.
  SetConsoleOutputCP(CP_UTF8);
  // Lines end in \n on every system, so that scripts and tests read the same.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  return quorrin::cli::RunCli(Utf8Arguments());
}

#else

int main(int argc, char* argv[]) {
  return quorrin::cli::RunCli(std::vector<std::string>(argv + 1, argv + argc));
}

#endif
