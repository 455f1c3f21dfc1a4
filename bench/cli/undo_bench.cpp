// What the journal costs: quorrin-cli set on 10,000 bitmaps without and with
// --log, and undo of that journal beside the floor (open, read the header,
// write the eight bytes, close, one syncfs, on as many threads as undo
// uses), each run as a child process with its files in the page cache, timed
// from start to exit. The four alternate, several rounds; each ratio is the
// median of the rounds' ratios, so that a busy moment of the machine weighs
// on both sides of it. After each undo every file is checked to hold what
// the set before the logged one wrote. Figures, never timed checks: it fails
// only when a program cannot run or undo left a file wrong.
//
//   quorrin_undo_bench [--smoke] [--folder PATH]
//     --smoke  200 files and two rounds, for CI
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_run.h"
#include "support/bitmap_writer.h"

namespace {

using quorrin::bench::Median;

namespace fs = std::filesystem;

// The run's time; raises unless the program ends with status 0.
double Spawn(const std::vector<std::string>& args) {
  const quorrin::bench::ChildRun run = quorrin::bench::Spawn(args);
  if (run.status != 0) throw std::runtime_error("cannot run " + args[0] + " " + args[1]);
  return run.seconds;
}

// Bitmaps of 1 KB to 50 KB, in a few layouts.
std::vector<std::string> MakeFiles(const fs::path& dir, int count) {
  fs::create_directories(dir);
  std::vector<std::string> paths;
  const std::uint32_t headers[] = {40, 108, 124};
  for (int i = 0; i < count; ++i) {
    const std::int32_t side = 16 + (i * 37) % 120;
    quorrin::testing::BitmapShape shape =
        quorrin::testing::MakeShape(headers[i % 3], 24, side, side, 0, {}, {});
    const auto bytes = quorrin::testing::EncodeBitmap(shape, [i](std::uint32_t x, std::uint32_t y) {
      return x * 7 + y + static_cast<unsigned>(i);
    });
    std::string name = std::to_string(10000 + i);
    name.append(".bmp");
    paths.push_back((dir / name).string());
    std::ofstream(paths.back(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  return paths;
}

// The floor, as a child of its own (this program run with --floor).
int FloorMain(unsigned threads, std::int32_t ppm, const std::string& list) {
  std::vector<std::string> paths;
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);) paths.push_back(line);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const auto work = [&] {
    unsigned char header[54], bytes[8];
    for (int i = 0; i < 8; ++i)
      bytes[i] = static_cast<unsigned char>(static_cast<std::uint32_t>(ppm) >> (8 * (i % 4)));
    for (std::size_t i; (i = next.fetch_add(1)) < paths.size();) {
      const int fd = ::open(paths[i].c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0 || ::pread(fd, header, sizeof header, 0) != sizeof header ||
          ::pwrite(fd, bytes, sizeof bytes, 38) != sizeof bytes)
        failed = true;
      if (fd >= 0) ::close(fd);
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  const int fd = ::open(paths.front().c_str(), O_RDONLY | O_CLOEXEC);
  return !failed && fd >= 0 && ::syncfs(fd) == 0 ? 0 : 1;
}

// Every file holds `ppi` on both axes, as set stores it.
void CheckAll(const std::vector<std::string>& paths, int ppi) {
  const auto ppm = static_cast<std::uint32_t>(std::lround(ppi / 0.0254));
  for (const std::string& path : paths) {
    unsigned char bytes[8] = {};
    std::ifstream in(path, std::ios::binary);
    in.seekg(38);
    in.read(reinterpret_cast<char*>(bytes), 8);
    for (int i = 0; i < 8; ++i)
      if (bytes[i] != static_cast<unsigned char>(ppm >> (8 * (i % 4))))
        throw std::runtime_error(path + " does not hold what undo should have given back");
  }
}

std::string Ms(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f ms", seconds * 1000);
  return text;
}

void Measure(const fs::path& dir, bool smoke, const std::string& self) {
  const std::vector<std::string> paths = MakeFiles(dir / "files", smoke ? 200 : 10000);
  const std::string list = (dir / "list").string();
  {
    std::ofstream out(list);
    for (const std::string& path : paths) out << path << '\n';
  }
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  const std::string cli = QUORRIN_CLI_PATH;
  std::vector<double> plain, logged, undo, floor, logRatio, undoRatio;
  const int rounds = smoke ? 2 : 7;
  for (int round = 0; round < rounds; ++round) {
    // Each run changes every file: set to one value, set --log to another,
    // undo back to the first.
    const std::string first = std::to_string(100 + 2 * round),
                      second = std::to_string(101 + 2 * round);
    const std::string journal = (dir / ("journal" + std::to_string(round))).string();
    plain.push_back(Spawn({cli, "set", "-q", "--ppi", first, "--files-from", list}));
    logged.push_back(
        Spawn({cli, "set", "-q", "--ppi", second, "--log", journal, "--files-from", list}));
    undo.push_back(Spawn({cli, "undo", "-q", journal}));
    CheckAll(paths, 100 + 2 * round);
    floor.push_back(Spawn({self, "--floor", std::to_string(threads), "3937", list}));
    logRatio.push_back(logged.back() / plain.back());
    undoRatio.push_back(undo.back() / floor.back());
    // The floor wrote its own value: put back what undo gave, for the check.
    Spawn({cli, "set", "-q", "--ppi", first, "--files-from", list});
    fs::remove(journal);
  }
  std::printf(
      "| %zu files, %d rounds | Median time | Ratio (median of the rounds') |\n"
      "|---|---|---|\n",
      paths.size(), rounds);
  std::printf("| quorrin-cli set | %s | |\n", Ms(Median(plain)).c_str());
  std::printf("| quorrin-cli set --log | %s | %.2fx set |\n", Ms(Median(logged)).c_str(),
              Median(logRatio));
  std::printf("| floor, %u threads | %s | |\n", threads, Ms(Median(floor)).c_str());
  std::printf("| quorrin-cli undo | %s | %.2fx the floor |\n", Ms(Median(undo)).c_str(),
              Median(undoRatio));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--floor")
    return FloorMain(static_cast<unsigned>(std::stoul(argv[2])), std::stoi(argv[3]), argv[4]);
  const std::string self = fs::canonical("/proc/self/exe").string();
  bool smoke = false;
  fs::path folder = fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--smoke") {
      smoke = true;
    } else if (arg == "--folder" && i + 1 < argc) {
      folder = argv[++i];
    } else {
      std::fprintf(stderr, "usage: quorrin_undo_bench [--smoke] [--folder PATH]\n");
      return 2;
    }
  }
  const fs::path scratch =
      folder / ("quorrin-undo-bench-" + std::to_string(std::random_device{}()));
  int status = 0;
  try {
    Measure(scratch, smoke, self);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorrin_undo_bench: %s\n", e.what());
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return status;
}
