// Measures what a large bitmap costs: the header read and WriteResolution
// (which must not grow with the file), one in-order read of the whole file
// (the floor for anything that looks at every pixel) and the preview, with
// the file in the page cache and, with --cold, dropped from it before each
// run: 1-, 4- and 8-bit palette, 16-bit, 24-bit and 32-bit bit-field files,
// each bottom-up and top-down, and RLE8 and RLE4 files of short runs (the
// most codes a pixel) and long ones. On POSIX systems each measurement runs
// in a child process of its own so that its peak memory, and on Linux the
// bytes it read (rchar: through system calls; read_bytes: from the disk),
// can be told, and warm once more the second time in one process, its heap
// reused as a long-running program's is; on Windows (which has no fork) it
// runs in the benchmark's own process only, without those or --cold. It
// makes its own files in a temporary folder and removes them. Timings are
// figures, never checks: it fails only when a preview cannot be made.
//
//   quorrin_bench [--skip-largest] [--smoke] [--cold] [--runs N] [--folder PATH]
//     --skip-largest  leaves out the 768 MB and 1 GB files
//     --smoke         the 1 MB files only, one run
//     --cold          also measures with the file dropped from the page cache
//     --runs N        pairs of read and preview per figure (5 warm, 9 cold)
#ifndef _WIN32
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bitmap/header_fields.h"
#include "common/error.h"
#include "common/file_access.h"
#include "preview/bitmap_preview.h"
#include "support/bitmap_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The layout of an uncompressed variant: a full palette for 8 bits or
// fewer, 5-5-5 for 16 bits, and 10-10-10 bit fields for 32.
quorrin::testing::BitmapShape UncompressedShape(unsigned bits, std::int32_t width,
                                                std::int32_t height, bool topDown) {
  const bool fields = bits == 32;
  return quorrin::testing::MakeShape(
      40, static_cast<std::uint16_t>(bits), width, topDown ? -height : height, fields ? 3 : 0,
      fields ? std::array<std::uint32_t, 4>{0x3FF00000, 0x000FFC00, 0x000003FF, 0}
             : std::array<std::uint32_t, 4>{},
      [](std::uint32_t i) { return (i * 37 % 256) << 16 | (i * 91 % 256) << 8 | (255 - i % 256); });
}

// One row of a variant other than 24 bits: bytes that change along the row
// and down the picture, with a fine pattern in them (a dithered scan's).
void FillRow(unsigned char* row, std::uint64_t bytes, std::uint64_t y) {
  for (std::uint64_t i = 0; i < bytes; ++i)
    row[i] = static_cast<unsigned char>(i * 7 + y * 13 + (((i ^ y) & 1) != 0 ? 0x55 : 0));
}

// A picture with smooth gradients and fine detail, written row by row and
// synced, so that later flushes have nothing of it left to write.
void MakeBitmap(const std::string& path, std::int32_t width, std::int32_t height, bool topDown,
                unsigned bits) {
  const quorrin::testing::BitmapShape shape = UncompressedShape(bits, width, height, topDown);
  const std::uint64_t stride = quorrin::testing::RowStride(shape);
  quorrin::File file = [&] {
    std::FILE* created = std::fopen(path.c_str(), "wb");
    if (created == nullptr)
      throw quorrin::Error(quorrin::ErrorNumber::DeviceIo, "cannot create " + path);
    std::fclose(created);
    return quorrin::File::Open(path, quorrin::File::Mode::ReadWrite);
  }();
  const std::vector<unsigned char> headers =
      quorrin::testing::BitmapHeaders(shape, stride * static_cast<std::uint64_t>(height));
  file.WriteAt(0, headers.data(), headers.size());
  // Rows are written in blocks of about 8 MB.
  const std::uint64_t rowsPerBlock = std::max<std::uint64_t>(1, (8u << 20) / stride);
  std::vector<unsigned char> block;
  for (std::uint64_t first = 0; first < static_cast<std::uint64_t>(height); first += rowsPerBlock) {
    const std::uint64_t rows = std::min<std::uint64_t>(rowsPerBlock, height - first);
    block.assign(rows * stride, 0);
    for (std::uint64_t r = 0; r < rows; ++r) {
      const std::uint64_t y = topDown ? first + r : height - 1 - (first + r);
      unsigned char* p = &block[r * stride];
      if (bits != 24) {
        FillRow(p, stride, y);
        continue;
      }
      for (std::uint64_t x = 0; x < static_cast<std::uint64_t>(width); ++x, p += 3) {
        const bool fine = ((x ^ y) & 1) != 0;
        p[0] = static_cast<unsigned char>(x * 255 / width);
        p[1] = static_cast<unsigned char>(y * 255 / height);
        p[2] = fine ? 0xFF : static_cast<unsigned char>((x + y) & 0xFF);
      }
    }
    file.WriteAt(headers.size() + first * stride, block.data(), block.size());
  }
  file.Flush();
  file.Close();
}

// A run-length bitmap (bits 8 or 4) of rows of runs, each row closed by an
// end-of-line code and the picture by an end-of-bitmap code: runs of 1 to 3
// pixels (`shortRuns`, the most codes a pixel) or of 20 to 60, their colours
// changing across the picture; RLE4 runs alternate two colours.
void MakeRunLengthBitmap(const std::string& path, std::int32_t width, std::int32_t height,
                         unsigned bits, bool shortRuns) {
  quorrin::testing::BitmapShape shape;
  shape.width = width;
  shape.height = height;
  shape.bitCount = static_cast<std::uint16_t>(bits);
  shape.compression = bits == 8 ? 1 : 2;
  for (std::uint32_t i = 0; i < (1u << bits); ++i)
    shape.palette.push_back((i * 37 % 256) << 16 | (i * 91 % 256) << 8 | (255 - i));
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) throw quorrin::Error(quorrin::ErrorNumber::DeviceIo, "cannot create " + path);
  std::vector<unsigned char> headers = quorrin::testing::BitmapHeaders(shape, 0);
  std::fwrite(headers.data(), 1, headers.size(), out);
  std::uint64_t dataBytes = 0;
  std::vector<unsigned char> block;
  const std::uint32_t mask = (1u << bits) - 1;
  for (std::int32_t y = 0; y < height; ++y) {
    std::uint32_t code = static_cast<std::uint32_t>(y) * 7;
    for (std::int32_t x = 0; x < width; ++code) {
      const std::int32_t length = shortRuns ? 1 + static_cast<std::int32_t>(code % 3)
                                            : 20 + static_cast<std::int32_t>(code * 13 % 41);
      const auto run = static_cast<unsigned char>(std::min(length, width - x));
      const std::uint32_t colour = (static_cast<std::uint32_t>(x / 64 + y / 64) + code) & mask;
      block.push_back(run);
      block.push_back(
          static_cast<unsigned char>(bits == 8 ? colour : (colour << 4 | ((colour + 5) & 15))));
      x += run;
    }
    block.insert(block.end(), {0, static_cast<unsigned char>(y + 1 == height ? 1 : 0)});
    if (block.size() >= (8u << 20) || y + 1 == height) {
      std::fwrite(block.data(), 1, block.size(), out);
      dataBytes += block.size();
      block.clear();
    }
  }
  headers = quorrin::testing::BitmapHeaders(shape, dataBytes);
  std::fseek(out, 0, SEEK_SET);
  std::fwrite(headers.data(), 1, headers.size(), out);
  if (std::fclose(out) != 0)
    throw quorrin::Error(quorrin::ErrorNumber::DeviceIo, "cannot write " + path);
  quorrin::File written = quorrin::File::Open(path, quorrin::File::Mode::ReadWrite);
  written.Flush();
  written.Close();
}

// Reads the whole file once, in order, with 1 MB positioned reads into a
// buffer made before the clock starts.
double ReadOnce(const std::string& path) {
  std::vector<unsigned char> buffer(1u << 20);
  std::fill(buffer.begin(), buffer.end(), 0);
  const auto start = Clock::now();
  const quorrin::File file = quorrin::File::Open(path, quorrin::File::Mode::Read);
  const std::uint64_t size = file.Size();
  for (std::uint64_t at = 0; at < size; at += buffer.size())
    file.ReadAt(at, buffer.data(),
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at)));
  return Seconds(Clock::now() - start);
}

// Writes back whatever of the file is dirty and drops it from the page cache.
void DropFromCache(const std::string& path) {
#ifdef _WIN32
  (void)path;  // --cold is refused on Windows
#else
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
#endif
}

double HeaderRead(const std::string& path) {
  std::vector<double> times;
  for (int i = 0; i < 200; ++i) {
    const auto start = Clock::now();
    quorrin::HeaderReader reader;
    reader.OpenForReading(path);
    for (quorrin::HeaderField field :
         {quorrin::biWidth, quorrin::biHeight, quorrin::biXPelsPerMeter, quorrin::biYPelsPerMeter})
      (void)reader.ReadField(field);
    reader.CloseAll();
    times.push_back(Seconds(Clock::now() - start));
  }
  return Median(times);
}

double WriteOnce(const std::string& path) {
  quorrin::DimensionSet dims{};
  dims[quorrin::HorizontalResolution] = 2835.0f;
  dims[quorrin::VerticalResolution] = 2835.0f;
  std::vector<double> times;
  for (int i = 0; i < 20; ++i) {
    const auto start = Clock::now();
    quorrin::WriteResolution(dims, path);
    times.push_back(Seconds(Clock::now() - start));
  }
  return Median(times);
}

struct ChildResult {
  double seconds = 0;
  double peakMegabytes = 0;
  // Bytes read through system calls, and from the disk; -1 where unknown.
  double rchar = -1, readBytes = -1;
  bool ok = false;
};

// The process's read counters (Linux: /proc/self/io), or -1 where unknown.
void ReadCounters(double& rchar, double& readBytes) {
  rchar = readBytes = -1;
#ifdef __linux__
  std::FILE* io = std::fopen("/proc/self/io", "r");
  if (io == nullptr) return;
  char name[32];
  unsigned long long value = 0;
  while (std::fscanf(io, "%31[^:]: %llu\n", name, &value) == 2) {
    if (std::strcmp(name, "rchar") == 0) rchar = static_cast<double>(value);
    if (std::strcmp(name, "read_bytes") == 0) readBytes = static_cast<double>(value);
  }
  std::fclose(io);
#endif
}

#ifdef _WIN32
constexpr bool kSeparateProcess = false;

// No fork: `work` runs here, and its peak memory cannot be told apart.
ChildResult InChild(const std::function<bool()>& work) {
  ChildResult result;
  double rchar, readBytes;
  ReadCounters(rchar, readBytes);
  const auto start = Clock::now();
  result.ok = work();
  result.seconds = result.ok ? Seconds(Clock::now() - start) : -1;
  ReadCounters(result.rchar, result.readBytes);
  if (rchar >= 0) result.rchar -= rchar, result.readBytes -= readBytes;
  return result;
}

#else
constexpr bool kSeparateProcess = true;

// Runs `work` in a child process and reports its time and its peak
// resident memory, as the kernel accounts it. The heap this process freed
// (making the files) goes back to the system first: a child reusing it would
// copy each of its pages on the first write, a cost of fork, not of the
// work, that made a 100 MB preview four times slower here. `again`: the
// child does the work once before the one timed, which then reuses its
// heap and threads' pages as a long-running program's would (in a child,
// so that this process's heap stays as small for the next).
ChildResult InChild(const std::function<bool()>& work, bool again = false) {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    double sent[3], before[2];
    if (again && !work()) ::_exit(1);
    ReadCounters(before[0], before[1]);
    const auto start = Clock::now();
    sent[0] = work() ? Seconds(Clock::now() - start) : -1;
    ReadCounters(sent[1], sent[2]);
    if (sent[1] >= 0) sent[1] -= before[0], sent[2] -= before[1];
    (void)!::write(pipeEnds[1], sent, sizeof sent);
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  ChildResult result;
  double sent[3] = {-1, -1, -1};
  const bool got = ::read(pipeEnds[0], sent, sizeof sent) == sizeof sent;
  const double seconds = sent[0];
  result.rchar = sent[1];
  result.readBytes = sent[2];
  ::close(pipeEnds[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  result.ok = got && seconds >= 0 && WIFEXITED(status);
  result.seconds = seconds;
  result.peakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  return result;
}

ChildResult InChildAgain(const std::function<bool()>& work) {
  return InChild(work, /*again=*/true);
}
#endif

// `runs` pairs of one in-order read and one preview, each after `prepare`,
// alternating, so that a disk whose speed drifts between runs (a shared
// virtual disk does) moves both figures of a pair alike: the ratio is the
// median of the pairs' ratios, with their spread.
struct Pair {
  ChildResult read, preview;  // medians
  double ratio = -1, lowest = -1, highest = -1;
};

using Runner = std::function<ChildResult(const std::function<bool()>&)>;

Pair Paired(
    int runs, const std::function<void()>& prepare, const std::function<bool()>& read,
    const std::function<bool()>& preview,
    const Runner& runner = [](const std::function<bool()>& work) { return InChild(work); }) {
  std::vector<ChildResult> reads, previews;
  std::vector<double> ratios;
  for (int i = 0; i < runs; ++i) {
    prepare();
    reads.push_back(runner(read));
    prepare();
    previews.push_back(runner(preview));
    if (reads.back().ok && previews.back().ok && reads.back().seconds > 0)
      ratios.push_back(previews.back().seconds / reads.back().seconds);
  }
  const auto median = [](std::vector<ChildResult> results) {
    std::sort(results.begin(), results.end(),
              [](const ChildResult& a, const ChildResult& b) { return a.seconds < b.seconds; });
    for (const ChildResult& r : results)
      if (!r.ok) return r;
    return results[results.size() / 2];
  };
  Pair pair{median(reads), median(previews)};
  if (!ratios.empty() && pair.read.ok && pair.preview.ok) {
    std::sort(ratios.begin(), ratios.end());
    pair.ratio = ratios[ratios.size() / 2];
    pair.lowest = ratios.front();
    pair.highest = ratios.back();
  }
  return pair;
}

std::string Time(double seconds) {
  char text[32];
  if (seconds < 0) return "failed";
  if (seconds < 1e-3)
    std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
  else if (seconds < 1)
    std::snprintf(text, sizeof text, "%.1f ms", seconds * 1e3);
  else
    std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

std::string Megabytes(double mb) {
  if (!kSeparateProcess) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.0f MB", mb);
  return text;
}

// One file to measure: a 24-bit bitmap, or run-length data of `bits`.
struct Variant {
  const char* label;
  std::int32_t width;
  std::int32_t height;
  bool topDown = false;
  unsigned bits = 24;
  bool shortRuns = true;
  bool largest = false;  // left out by --skip-largest
  bool smoke = false;    // the --smoke run's
  bool compressed = false;
};

// The side of a square picture of about `bytes` of pixels at `bits`.
std::int32_t Side(double bytes, unsigned bits) {
  return static_cast<std::int32_t>(std::sqrt(bytes * 8 / bits));
}

// 16000 x 16000 is the print size the preview is measured against. Every
// uncompressed depth at about 1 MB, 100 MB and 1 GB, each way up (24 bits
// at 768 MB too); the run-length sizes make about 1 MB, 100 MB and 1 GB of
// codes.
std::vector<Variant> Variants() {
  std::vector<Variant> variants;
  for (const unsigned bits : {1u, 4u, 8u, 16u, 24u, 32u})
    for (const bool topDown : {false, true}) {
      variants.push_back(
          {"1 MB", Side(1 << 20, bits), Side(1 << 20, bits), topDown, bits, true, false, true});
      variants.push_back({"100 MB", Side(100e6, bits), Side(100e6, bits), topDown, bits});
      if (bits == 24) variants.push_back({"768 MB", 16000, 16000, topDown, 24, true, true});
      variants.push_back(
          {"1 GB", Side(1 << 30, bits), Side(1 << 30, bits), topDown, bits, true, true});
    }
  for (const unsigned bits : {8u, 4u}) {
    variants.push_back({"1 MB", 1024, 1024, false, bits, true, false, true, true});
    variants.push_back({"100 MB", 10240, 10240, false, bits, true, false, false, true});
    variants.push_back({"100 MB", 46000, 46000, false, bits, false, false, false, true});
    variants.push_back({"1 GB", 32768, 32768, false, bits, true, true, false, true});
    variants.push_back({"1 GB", 145000, 145000, false, bits, false, true, false, true});
  }
  return variants;
}

std::string KindOf(const Variant& v) {
  if (v.compressed)
    return std::string(v.bits == 8 ? "RLE8" : "RLE4") +
           (v.shortRuns ? ", short runs" : ", long runs");
  const std::string depth = std::to_string(v.bits) + "-bit" +
                            (v.bits <= 8    ? " palette"
                             : v.bits == 32 ? " bit fields"
                                            : "");
  return depth + (v.topDown ? ", top-down" : ", bottom-up");
}

// `bytes` over the file's size, or "-" where unknown.
std::string PerFile(double bytes, std::uint64_t fileSize) {
  if (bytes < 0 || fileSize == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", bytes / static_cast<double>(fileSize));
  return text;
}

std::string Ratio(const Pair& pair) {
  char text[48] = "-";
  if (pair.ratio < 0) return text;
  if (pair.highest - pair.lowest < 0.005)
    std::snprintf(text, sizeof text, "%.2fx", pair.ratio);
  else
    std::snprintf(text, sizeof text, "%.2fx (%.2f-%.2f)", pair.ratio, pair.lowest, pair.highest);
  return text;
}

// Makes the variant's file at `path`, measures it and prints its row;
// false when a preview could not be made. `coldRuns` 0: warm only.
bool MeasureVariant(const Variant& v, const std::string& path, int runs, int coldRuns,
                    const std::function<std::string(const ChildResult&)>& aboveIdle) {
  if (v.compressed)
    MakeRunLengthBitmap(path, v.width, v.height, v.bits, v.shortRuns);
  else
    MakeBitmap(path, v.width, v.height, v.topDown, v.bits);
  const std::uint64_t fileSize = std::filesystem::file_size(path);
  const auto warm = [&] { (void)ReadOnce(path); };
  const auto dropped = [&] { DropFromCache(path); };
  const auto read = [&] { return ReadOnce(path) >= 0; };
  const auto preview = [&] {
    const quorrin::File file = quorrin::File::Open(path, quorrin::File::Mode::Read);
    return quorrin::MakePreview(file).picture.has_value();
  };
  warm();
  const double header = HeaderRead(path);
  const double write = WriteOnce(path);
  const Pair warmPair = Paired(runs, warm, read, preview);
  std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |", v.label, KindOf(v).c_str(),
              Time(header).c_str(), Time(write).c_str(),
              Time(warmPair.read.ok ? warmPair.read.seconds : -1).c_str(),
              Time(warmPair.preview.ok ? warmPair.preview.seconds : -1).c_str(),
              Ratio(warmPair).c_str(), PerFile(warmPair.preview.rchar, fileSize).c_str(),
              aboveIdle(warmPair.preview).c_str());
  bool ok = warmPair.preview.ok;
#ifndef _WIN32
  const Pair again = Paired(runs, warm, read, preview, InChildAgain);
  std::printf(" %s | %s | %s |", Time(again.read.ok ? again.read.seconds : -1).c_str(),
              Time(again.preview.ok ? again.preview.seconds : -1).c_str(), Ratio(again).c_str());
  ok = ok && again.preview.ok;
#endif
  if (coldRuns > 0) {
    const Pair coldPair = Paired(coldRuns, dropped, read, preview);
    std::printf(
        " %s | %s | %s | %s | %s |", Time(coldPair.read.ok ? coldPair.read.seconds : -1).c_str(),
        Time(coldPair.preview.ok ? coldPair.preview.seconds : -1).c_str(), Ratio(coldPair).c_str(),
        PerFile(coldPair.preview.readBytes, fileSize).c_str(), aboveIdle(coldPair.preview).c_str());
    ok = ok && coldPair.preview.ok;
  }
  std::printf("\n");
  std::fflush(stdout);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  bool skipLargest = false, smoke = false, cold = false;
  int runs = 5, coldRuns = 9;
  std::string only;  // measure only the rows whose file and kind contain this
  std::filesystem::path parent = std::filesystem::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--skip-largest") {
      skipLargest = true;
    } else if (arg == "--smoke") {
      smoke = true;
    } else if (arg == "--cold" && kSeparateProcess) {
      cold = true;
    } else if (arg == "--runs" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      runs = coldRuns = std::atoi(argv[++i]);
    } else if (arg == "--folder" && i + 1 < argc) {
      parent = argv[++i];
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: %s [--skip-largest] [--smoke] [--cold] [--runs N] [--folder PATH] "
                   "[--only TEXT]\n",
                   argv[0]);
      return 2;
    }
  }
#ifndef NDEBUG
  std::printf("note: an unoptimised build; its figures say little\n");
#endif

  const std::vector<Variant> variants = Variants();
  if (smoke) runs = coldRuns = 1;

  std::mt19937_64 random{std::random_device{}()};
  const std::filesystem::path folder = parent / ("quorrin-bench-" + std::to_string(random()));
  std::filesystem::create_directories(folder);
  const ChildResult idle = InChild([] { return true; });
  const auto aboveIdle = [&](const ChildResult& r) {
    return Megabytes(std::max(0.0, r.peakMegabytes - idle.peakMegabytes));
  };

  std::printf(
      "| File | Kind | Header read | WriteResolution | Read once | Preview | Ratio | rchar / size "
      "| Peak memory |%s%s\n",
      kSeparateProcess ? " In-process, again: read once | Preview | Ratio |" : "",
      cold ? " Read once, cold | Preview, cold | Ratio, cold | read_bytes / size | Peak memory, "
             "cold |"
           : "");
  std::printf("|---|---|---|---|---|---|---|---|---|%s%s\n", kSeparateProcess ? "---|---|---|" : "",
              cold ? "---|---|---|---|---|" : "");
  int status = 0;
  try {
    for (const Variant& v : variants) {
      if ((smoke && !v.smoke) || (skipLargest && v.largest)) continue;
      if (!only.empty() && (std::string(v.label) + " " + KindOf(v)).find(only) == std::string::npos)
        continue;
      const std::string path = (folder / "picture.bmp").string();
      if (!MeasureVariant(v, path, runs, cold ? coldRuns : 0, aboveIdle)) status = 1;
      std::filesystem::remove(path);
    }
  } catch (const quorrin::Error& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.Description().c_str());
    status = 1;
  }
  std::filesystem::remove_all(folder);
  std::printf("\nTimes are medians of %d runs", runs);
  if (cold) std::printf(" (%d cold)", coldRuns);
  std::printf(
      ", reads and previews alternating; a ratio is the median of the pairs' ratios, their range "
      "in brackets.");
  if (kSeparateProcess)
    std::printf(
        " Peak memory is the child process's maximum resident size above that of a child that "
        "does nothing (%s). rchar and read_bytes are the preview's bytes read through system "
        "calls and from the disk (/proc/self/io), over the file's size.",
        Megabytes(idle.peakMegabytes).c_str());
  std::printf("\n");
  return status;
}
