// What a new process pays before it reads a byte, beside what reading costs:
// a child that starts eight threads and has them touch the pages a 100 MB
// preview needs (16 MB of picture between them, 1.3 MB each of their own),
// against a child that does nothing and a child that reads a 100 MB file in
// the page cache once, in order, in 1 MB reads. Each is a child process of
// this one (fork), timed from before the fork to its exit, eleven rounds of
// the three in turn; medians, and the touching child's time over the read's
// as the median of the rounds' own ratios. POSIX only; makes its file in a
// temporary folder and removes it.
//
//   quorrin_floor_probe [--folder PATH]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double InChild(const std::function<bool()>& work) {
  const auto start = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) ::_exit(work() ? 0 : 1);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Eight threads, each writing one byte a page to its share of the picture
// and to a buffer of its own, as a preview's threads first touch theirs.
bool Touch() {
  constexpr std::size_t kThreads = 8, kPicture = 16u << 20, kOwn = 1300u << 10;
  // Allocated, not yet touched (new[] of bytes leaves them unset).
  const std::unique_ptr<unsigned char[]> picture(new unsigned char[kPicture]);
  unsigned char* pixels = picture.get();
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t)
    threads.emplace_back([pixels, t] {
      const std::size_t share = kPicture / kThreads;
      for (std::size_t at = t * share; at < (t + 1) * share; at += 4096) pixels[at] = 1;
      const std::unique_ptr<unsigned char[]> own(new unsigned char[kOwn]);
      for (std::size_t at = 0; at < kOwn; at += 4096) own[at] = 1;
    });
  for (std::thread& thread : threads) thread.join();
  return true;
}

bool ReadWhole(const std::string& path) {
  std::vector<unsigned char> buffer(1u << 20);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t got;
  std::uint64_t at = 0;
  while ((got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(at))) > 0) at += got;
  ::close(fd);
  return got == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path parent = std::filesystem::temp_directory_path();
  if (argc == 3 && std::string(argv[1]) == "--folder") {
    parent = argv[2];
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--folder PATH]\n", argv[0]);
    return 2;
  }
  const std::string path =
      (parent / ("quorrin-floor-probe-" + std::to_string(std::random_device{}()))).string();
  {
    std::vector<unsigned char> block(1u << 20, 0x5A);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (int i = 0; fd >= 0 && i < 100; ++i)
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
    if (fd >= 0) ::close(fd);
  }
  ReadWhole(path);  // into the page cache
  std::vector<double> nothing, touch, read, ratios;
  for (int round = 0; round < 11; ++round) {
    nothing.push_back(InChild([] { return true; }));
    touch.push_back(InChild(Touch));
    read.push_back(InChild([&] { return ReadWhole(path); }));
    if (touch.back() > 0 && read.back() > 0) ratios.push_back(touch.back() / read.back());
  }
  std::filesystem::remove(path);
  if (ratios.empty() || Median(nothing) < 0) {
    std::fprintf(stderr, "%s: a child failed\n", argv[0]);
    return 1;
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf(
      "child doing nothing: %.2f ms; eight threads touching a 100 MB preview's pages: %.2f ms; "
      "one warm read of 100 MB: %.2f ms; touching / read: %.2fx (%.2f-%.2f)\n",
      Median(nothing) * 1e3, Median(touch) * 1e3, Median(read) * 1e3, Median(ratios),
      ratios.front(), ratios.back());
  return 0;
}
