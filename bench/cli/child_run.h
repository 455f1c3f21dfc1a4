// What the command-line benchmarks share: a program run as a child of its
// own, with its output thrown away, and the medians and times they print.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorrin::bench {

struct ChildRun {
  double seconds = 0;
  long peakKiB = 0;  // the child's own peak resident memory
  int status = -1;   // the exit status, or 128 and the signal
};

// Runs the program and waits for it; raises when it cannot be started.
inline ChildRun Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);  // or the child would write what is buffered again
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid)
    throw std::runtime_error("cannot run " + args[0]);
  ChildRun run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakKiB = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (run.status == 127) throw std::runtime_error(args[0] + " is not installed");
  return run;
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// "12 ms" under a second, "1.25 s" from one on.
inline std::string Time(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, seconds < 1 ? "%.0f ms" : "%.2f s",
                seconds < 1 ? seconds * 1000 : seconds);
  return text;
}

}  // namespace quorrin::bench
