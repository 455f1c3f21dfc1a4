// Definitions of the file layer's seams that take the place of the
// program's own (which do nothing) in the test programs built with this
// file. A program may also be given one action in the environment, for the
// quorrin-cli built for the tests:
//   QUORRIN_TEST_SEAM=before-length-check|before-write truncate PATH SIZE
//   QUORRIN_TEST_SEAM=before-length-check|before-write rename FROM TO
//   QUORRIN_TEST_SEAM=before-length-check|before-write signal INT|TERM MILLISECONDS
// (the last: waits, then raises the signal in the program itself).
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

namespace quorrin::testing {

namespace {

std::mutex gMutex;
std::function<void()> gActions[2];
bool gEnvironmentRead = false;

void ReadEnvironment() {
  if (std::exchange(gEnvironmentRead, true)) return;
  const char* text = std::getenv("QUORRIN_TEST_SEAM");
  if (!text) return;
  std::istringstream words(text);
  std::string where, what, a, b;
  words >> where >> what >> a >> b;
  const Seam seam = where == "before-write" ? Seam::BeforeWrite : Seam::BeforeLengthCheck;
  if (what == "truncate")
    gActions[static_cast<int>(seam)] = [a, b] { std::filesystem::resize_file(a, std::stoull(b)); };
  else if (what == "rename")
    gActions[static_cast<int>(seam)] = [a, b] { std::filesystem::rename(a, b); };
  else if (what == "signal")
    gActions[static_cast<int>(seam)] = [a, b] {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(b)));
      std::raise(a == "TERM" ? SIGTERM : SIGINT);
    };
}

void Pass(Seam seam) {
  std::function<void()> action;
  {
    std::lock_guard lock(gMutex);
    ReadEnvironment();
    action = std::exchange(gActions[static_cast<int>(seam)], nullptr);
  }
  if (action) action();
}

}  // namespace

void OnSeam(Seam seam, std::function<void()> action) {
  std::lock_guard lock(gMutex);
  ReadEnvironment();
  gActions[static_cast<int>(seam)] = std::move(action);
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

}  // namespace quorrin::seams
