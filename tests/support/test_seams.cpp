// Definitions of the file layer's seams that take the place of the
// program's own (which do nothing) in the test programs built with this
// file. A program may also be given one action in the environment, for the
// quorrin-cli built for the tests:
//   QUORRIN_TEST_SEAM=before-length-check|before-write truncate PATH SIZE
//   QUORRIN_TEST_SEAM=before-length-check|before-write rename FROM TO
//   QUORRIN_TEST_SEAM=before-length-check|before-write|while-listing signal INT|TERM MILLISECONDS
//   QUORRIN_TEST_SEAM=before-write|after-journal kill N
// (signal: waits, then raises the signal in the program itself; kill: ends
// the program at once, as kill -9 does, the Nth time it passes there).
#include "support/test_seams.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "common/file_seams.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorrin::testing {

namespace {

std::mutex gMutex;
// An action returns whether it is spent.
std::function<bool()> gActions[4];
bool gEnvironmentRead = false;

void ReadEnvironment() {
  if (std::exchange(gEnvironmentRead, true)) return;
  const char* text = std::getenv("QUORRIN_TEST_SEAM");
  if (!text) return;
  std::istringstream words(text);
  std::string where, what, a, b;
  words >> where >> what >> a >> b;
  const Seam seam = where == "before-write"    ? Seam::BeforeWrite
                    : where == "while-listing" ? Seam::WhileListing
                    : where == "after-journal" ? Seam::AfterJournal
                                               : Seam::BeforeLengthCheck;
  auto& action = gActions[static_cast<int>(seam)];
  if (what == "truncate")
    action = [a, b] { return std::filesystem::resize_file(a, std::stoull(b)), true; };
  else if (what == "rename")
    action = [a, b] { return std::filesystem::rename(a, b), true; };
  else if (what == "signal")
    action = [a, b] {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(b)));
      std::raise(a == "TERM" ? SIGTERM : SIGINT);
      return true;
    };
  else if (what == "kill")
    action = [left = std::stoi(a)]() mutable {
      if (--left > 0) return false;
#ifdef _WIN32
      TerminateProcess(GetCurrentProcess(), 137);
#else
      std::raise(SIGKILL);
#endif
      return true;
    };
}

void Pass(Seam seam) {
  std::function<bool()> action;
  {
    std::lock_guard lock(gMutex);
    ReadEnvironment();
    action = std::exchange(gActions[static_cast<int>(seam)], nullptr);
  }
  if (!action || action()) return;
  std::lock_guard lock(gMutex);
  gActions[static_cast<int>(seam)] = std::move(action);
}

}  // namespace

void OnSeam(Seam seam, std::function<void()> action) {
  std::lock_guard lock(gMutex);
  ReadEnvironment();
  gActions[static_cast<int>(seam)] = [action = std::move(action)] { return action(), true; };
}

void ClearSeams() {
  std::lock_guard lock(gMutex);
  for (auto& action : gActions) action = nullptr;
}

}  // namespace quorrin::testing

namespace quorrin::seams {

void BeforeLengthCheck() {
  testing::Pass(testing::Seam::BeforeLengthCheck);
}

void BeforeWrite() {
  testing::Pass(testing::Seam::BeforeWrite);
}

void WhileListing() {
  testing::Pass(testing::Seam::WhileListing);
}

void AfterJournal() {
  testing::Pass(testing::Seam::AfterJournal);
}

}  // namespace quorrin::seams
