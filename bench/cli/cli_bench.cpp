// quorrin-cli set --ppi 300 against mogrify -units PixelsPerInch -density 300
// (ImageMagick) on the same bitmaps: 10,000 of 100 KB and 100 of 100 MB, each
// program run as a child process with its files in the page cache, timed
// from start to exit, its peak memory the kernel's maximum resident size for
// it. Afterwards every file is compared with what it should be: the original
// with only the eight resolution bytes changed. It makes its files in a
// temporary folder and removes them. Figures, never checks: it fails only
// when a program cannot run.
//
//   quorrin_cli_bench [--smoke] [--folder PATH] [--skip-large]
//     --smoke       200 files of 100 KB and 2 of 10 MB, for CI
//     --skip-large  the 100 KB files only
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/bitmap_writer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Set {
  const char* label;
  int files;
  std::int32_t side;  // square 24-bit pictures
};

struct Run {
  double seconds = 0;
  long peakKiB = 0;
  int status = -1;
};

// Runs the program with its output thrown away; time and peak memory are the
// child's own.
Run Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);  // or the child would write what is buffered again
  const auto start = Clock::now();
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
  Run run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.peakKiB = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (run.status == 127) throw std::runtime_error(args[0] + " is not installed");
  return run;
}

// Picture i of a set, byte for byte, written or compared a block of rows at a
// time so that 100 MB files need no 100 MB buffer.
class Picture {
 public:
  Picture(std::int32_t side, int index) {
    shape_.width = shape_.height = side;
    stride_ = quorrin::testing::RowStride(shape_);
    headers_ = quorrin::testing::BitmapHeaders(shape_, stride_ * static_cast<std::uint64_t>(side));
    seed_ = static_cast<unsigned>(index) * 2654435761u;
  }
  std::uint64_t Size() const {
    return headers_.size() + stride_ * static_cast<std::uint64_t>(shape_.height);
  }

  // Calls `part` with consecutive pieces of the file, the resolution fields
  // holding `pixelsPerMetre`.
  template <typename Part>
  void Bytes(std::int32_t pixelsPerMetre, Part&& part) const {
    std::vector<unsigned char> headers = headers_;
    for (int offset : {38, 42})
      for (int i = 0; i < 4; ++i)
        headers[static_cast<std::size_t>(offset + i)] =
            static_cast<unsigned char>(static_cast<std::uint32_t>(pixelsPerMetre) >> (8 * i));
    part(headers.data(), headers.size());
    const std::uint64_t rowsPerBlock = std::max<std::uint64_t>(1, (4u << 20) / stride_);
    std::vector<unsigned char> block;
    const auto height = static_cast<std::uint64_t>(shape_.height);
    for (std::uint64_t first = 0; first < height; first += rowsPerBlock) {
      const std::uint64_t rows = std::min(rowsPerBlock, height - first);
      block.assign(rows * stride_, 0);
      for (std::uint64_t r = 0; r < rows; ++r) {
        unsigned char* p = &block[r * stride_];
        const std::uint64_t y = first + r;
        for (std::uint64_t x = 0; x < static_cast<std::uint64_t>(shape_.width); ++x, p += 3) {
          p[0] = static_cast<unsigned char>(x + seed_);
          p[1] = static_cast<unsigned char>(y * 3);
          p[2] = static_cast<unsigned char>((x ^ y) + (seed_ >> 8));
        }
      }
      part(block.data(), block.size());
    }
  }

 private:
  quorrin::testing::BitmapShape shape_;
  std::uint64_t stride_ = 0;
  std::vector<unsigned char> headers_;
  unsigned seed_ = 0;
};

constexpr std::int32_t k72 = 2835, k300 = 11811;

void WriteFile(const std::string& path, const Picture& picture) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  picture.Bytes(k72, [&](const unsigned char* data, std::size_t size) {
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  });
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Whether the file is the picture with the resolution set to 300 pixels per
// inch and every other byte as it was.
bool KeptEveryOtherByte(const std::string& path, const Picture& picture) {
  std::error_code ec;
  if (fs::file_size(path, ec) != picture.Size()) return false;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> got;
  bool same = true;
  picture.Bytes(k300, [&](const unsigned char* data, std::size_t size) {
    if (!same) return;
    got.resize(size);
    in.read(got.data(), static_cast<std::streamsize>(size));
    same = in && std::memcmp(got.data(), data, size) == 0;
  });
  return same;
}

// Reads every file once, so that both programs start with it in the cache.
void Warm(const std::vector<std::string>& paths) {
  std::vector<char> buffer(1 << 20);
  for (const std::string& path : paths) {
    std::ifstream in(path, std::ios::binary);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    }
  }
}

std::string Time(double seconds) {
  char text[32];
  if (seconds < 1)
    std::snprintf(text, sizeof text, "%.0f ms", seconds * 1000);
  else
    std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

std::string Memory(long kib) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(kib) / 1024);
  return text;
}

void Measure(const Set& set, const fs::path& folder) {
  const fs::path dir = folder / set.label;
  fs::create_directories(dir);
  std::vector<std::string> paths;
  std::vector<Picture> pictures;
  for (int i = 0; i < set.files; ++i) {
    paths.push_back((dir / ("scan" + std::to_string(10000 + i) + ".bmp")).string());
    pictures.emplace_back(set.side, i);
    WriteFile(paths.back(), pictures.back());
  }
  ::sync();  // nothing of the writing left for the programs' syncs
  Warm(paths);

  std::vector<std::string> cli = {QUORRIN_CLI_PATH, "set", dir.string(), "--recursive", "--ppi"};
  // Warm runs alternate between 300 and 72 pixels per inch, so each one
  // changes every file; the median of three at 300 counts.
  std::vector<Run> ours;
  for (int i = 0; i < 3; ++i) {
    std::vector<std::string> args = cli;
    args.push_back("300");
    ours.push_back(Spawn(args));
    if (ours.back().status != 0) throw std::runtime_error("quorrin-cli failed");
    bool kept = true;
    for (std::size_t f = 0; f < paths.size() && i == 0; ++f)
      kept = kept && KeptEveryOtherByte(paths[f], pictures[f]);
    if (!kept) throw std::runtime_error("quorrin-cli changed more than the resolution");
    args.back() = "72";
    if (Spawn(args).status != 0) throw std::runtime_error("quorrin-cli failed");
  }
  std::sort(ours.begin(), ours.end(),
            [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  const Run& median = ours[1];
  long ourPeak = 0;
  for (const Run& run : ours) ourPeak = std::max(ourPeak, run.peakKiB);

  Warm(paths);
  std::vector<std::string> mogrify = {"mogrify", "-units", "PixelsPerInch", "-density", "300"};
  mogrify.insert(mogrify.end(), paths.begin(), paths.end());
  const Run peer = Spawn(mogrify);
  std::size_t kept = 0;
  for (std::size_t f = 0; f < paths.size(); ++f) kept += KeptEveryOtherByte(paths[f], pictures[f]);
  std::error_code ec;
  const auto grown = static_cast<long long>(fs::file_size(paths.front(), ec)) -
                     static_cast<long long>(pictures.front().Size());
  const std::string verdict =
      kept == paths.size()
          ? "yes"
          : "no: " + std::to_string(paths.size() - kept) + " of " + std::to_string(paths.size()) +
                " files changed elsewhere, the first " +
                (grown == 0 ? "the same length" : std::to_string(grown) + " bytes longer");

  const double mb = static_cast<double>(pictures.front().Size()) / 1e6;
  std::printf("| %d x %.1f MB | %s | %s | %s | %s | %.0fx | %s |\n", set.files, mb,
              Time(median.seconds).c_str(), Memory(ourPeak).c_str(),
              peer.status == 0 ? Time(peer.seconds).c_str() : "failed",
              Memory(peer.peakKiB).c_str(), peer.seconds / median.seconds, verdict.c_str());
  std::fflush(stdout);
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false, skipLarge = false;
  fs::path folder = fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--smoke")
      smoke = true;
    else if (arg == "--skip-large")
      skipLarge = true;
    else if (arg == "--folder" && i + 1 < argc)
      folder = argv[++i];
    else {
      std::fprintf(stderr, "usage: quorrin_cli_bench [--smoke] [--skip-large] [--folder PATH]\n");
      return 2;
    }
  }
  std::vector<Set> sets = smoke ? std::vector<Set>{{"small", 200, 184}, {"large", 2, 1825}}
                                : std::vector<Set>{{"small", 10000, 184}, {"large", 100, 5800}};
  if (skipLarge) sets.pop_back();
  const fs::path scratch = folder / ("quorrin-cli-bench-" + std::to_string(std::random_device{}()));
  int status = 0;
  std::printf(
      "| Files | quorrin-cli set --ppi 300 | Peak memory | mogrify -density 300 | Peak memory "
      "| Faster by | Peer kept every other byte |\n|---|---|---|---|---|---|---|\n");
  try {
    for (const Set& set : sets) Measure(set, scratch);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorrin_cli_bench: %s\n", e.what());
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return status;
}
