// quorrin-cli set --ppi 300 against mogrify -units PixelsPerInch -density 300
// (ImageMagick) on the same bitmaps: 10,000 of 100 KB and 100 of 100 MB, each
// program run as a child process with its files in the page cache, timed
// from start to exit, its peak memory the kernel's maximum resident size for
// it. Afterwards every file is compared with what it should be: the original
// with only the eight resolution bytes changed. It makes its files in a
// temporary folder and removes them. Figures, never checks: it fails only
// when a program cannot run.
//
// Before that, the floor: what any program must do to change 10,000 mixed
// bitmaps durably (open, read the header, write the eight bytes, close,
// then one syncfs), timed in a child process on 1, 4 and all threads, beside
// quorrin-cli set at --jobs 1, 4 and its default, while a neighbour takes
// and drops an flock lock on a file of its own in a loop (its rate shows
// whether the batch slows other programs' locks); the same for show against
// its floor (open, read the header, close), and what each question behind
// its "can be set" adds to that floor on one thread; and a single set after
// half a second idle, beside one fsync. Then peak memory of show and set
// over 10,000, 50,000 and 150,000 small bitmaps in nested folders.
//
//   quorrin_cli_bench [--smoke] [--folder PATH] [--skip-large]
//     --smoke       200 mixed files for the floor, 2,000 for memory, 200
//                   files of 100 KB and 2 of 10 MB for the peer, for CI
//     --skip-large  the 100 KB files only
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_run.h"
#include "support/bitmap_writer.h"

namespace {

using Run = quorrin::bench::ChildRun;
using quorrin::bench::Median;
using quorrin::bench::Spawn;
using quorrin::bench::Time;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Set {
  const char* label;
  int files;
  std::int32_t side;  // square 24-bit pictures
};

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

// ---- The floor ------------------------------------------------------------------

// 10,000 (or, smoke, 200) bitmaps of every common layout, 1 KB to 200 KB.
std::vector<std::string> MixedFiles(const fs::path& dir, int count) {
  fs::create_directories(dir);
  std::vector<std::string> paths;
  const std::uint32_t headers[] = {40, 108, 124};
  const std::uint16_t bits[] = {24, 8, 32, 4};
  for (int i = 0; i < count; ++i) {
    const std::int32_t side = 16 + (i * 37) % 240;
    const std::uint16_t bitCount = bits[i % 4];
    quorrin::testing::BitmapShape shape =
        quorrin::testing::MakeShape(headers[i % 3], bitCount, side, i % 5 == 0 ? -side : side, 0,
                                    {}, [](std::uint32_t c) { return c * 0x010101u; });
    const auto bytes = quorrin::testing::EncodeBitmap(
        shape, [i](std::uint32_t x, std::uint32_t y) { return (x * 7 + y + i) & 0x0F; });
    paths.push_back((dir / ("mixed" + std::to_string(10000 + i) + ".bmp")).string());
    std::ofstream(paths.back(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  return paths;
}

// The floor, in a program of its own started as quorrin-cli is (this one,
// run with --floor): threads take the files in turn; each is opened, its
// header read and, for set, the eight bytes written, then closed; for set
// one syncfs makes it all durable. `ppm` 0 is show; kChecked is show with
// the questions its "can be set" needs answered (the file's attributes, the
// account's write access, flock and record locks), one call each; kChecked
// minus 1 to 4 asks only the first, second, third or fourth of them.
constexpr std::int32_t kChecked = -1;

// The four questions, by their bits: 1 the attributes, 2 write access, 4
// flock locks, 8 record locks.
bool Checked(int fd, unsigned questions) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
#ifdef __linux__
  struct statx info {};
  return (!(questions & 1) || ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &info) == 0) &&
         (!(questions & 2) || ::faccessat(fd, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0) &&
         (!(questions & 4) || ::flock(fd, LOCK_EX | LOCK_NB) == 0) &&
         (!(questions & 8) || ::fcntl(fd, F_OFD_GETLK, &whole) == 0);
#else
  struct stat info {};
  return (!(questions & 1) || ::fstat(fd, &info) == 0) &&
         (!(questions & 4) || ::flock(fd, LOCK_EX | LOCK_NB) == 0) &&
         (!(questions & 8) || ::fcntl(fd, F_GETLK, &whole) == 0);
#endif
}

unsigned QuestionsOf(std::int32_t ppm) {
  if (ppm >= 0) return 0;
  if (ppm == kChecked) return 15;
  return 1u << (kChecked - ppm - 1);
}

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
      const bool show = ppm <= 0;
      const int fd = ::open(paths[i].c_str(), (show ? O_RDONLY : O_RDWR) | O_CLOEXEC);
      if (fd < 0 || ::pread(fd, header, sizeof header, 0) != sizeof header ||
          (ppm < 0 && !Checked(fd, QuestionsOf(ppm))) ||
          (!show && ::pwrite(fd, bytes, sizeof bytes, 38) != sizeof bytes))
        failed = true;
      if (fd >= 0) ::close(fd);
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  if (ppm <= 0) return failed ? 1 : 0;
  const int fd = ::open(paths.front().c_str(), O_RDONLY | O_CLOEXEC);
  return !failed && fd >= 0 && ::syncfs(fd) == 0 ? 0 : 1;
}

std::string gSelf;  // this program, for --floor

double Floor(const std::string& list, unsigned threads, std::int32_t ppm) {
  const Run run = Spawn({gSelf, "--floor", std::to_string(threads), std::to_string(ppm), list});
  if (run.status != 0) throw std::runtime_error("the floor's run failed");
  return run.seconds;
}

// Another program's lock traffic: flock and unlock of a file of its own, in
// a loop, counting in shared memory.
class LockNeighbour {
 public:
  explicit LockNeighbour(const fs::path& file) {
    count_ = static_cast<std::atomic<long>*>(::mmap(nullptr, sizeof(std::atomic<long>),
                                                    PROT_READ | PROT_WRITE,
                                                    MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    new (count_) std::atomic<long>(0);
    std::ofstream(file).put('x');
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
      while (true) {
        ::flock(fd, LOCK_EX);
        ::flock(fd, LOCK_UN);
        count_->fetch_add(1, std::memory_order_relaxed);
      }
    }
  }
  ~LockNeighbour() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::munmap(count_, sizeof(std::atomic<long>));
  }
  long Count() const { return count_->load(); }

 private:
  std::atomic<long>* count_ = nullptr;
  pid_t pid_ = -1;
};

// The neighbour's loops a second while `action` runs.
double LoopsASecond(const LockNeighbour& neighbour, const std::function<void()>& action) {
  const long before = neighbour.Count();
  const auto start = Clock::now();
  action();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(neighbour.Count() - before) / seconds;
}

// quorrin-cli `command` beside its floor at --jobs 1, 4 and its default.
// Floor and quorrin-cli alternate, and each ratio is the median of the
// pairs' own, since a shared machine's speed drifts more than they differ.
void FloorTable(const std::string& command, const std::string& list, const std::string& dir,
                const LockNeighbour& neighbour, double idleRate, std::size_t files, bool smoke) {
  const bool show = command == "show";
  const unsigned all = std::max(1u, std::thread::hardware_concurrency());
  std::printf(
      "\n%zu mixed files, %s, the neighbour's flock loop at %.0f a second alone:\n\n"
      "| Threads | Floor |%s quorrin-cli %s | Ratio |%s Neighbour's flock loops a second |\n"
      "|---|---|---|---|%s---|\n",
      files, show ? "open, read the header, close" : "open, read, write 8 bytes, close, syncfs",
      idleRate, show ? " Floor with the checks |" : "", command.c_str(),
      show ? " Ratio to the floor with the checks |" : "", show ? "---|---|" : "");
  const auto rate = [&](auto&& action) { return LoopsASecond(neighbour, action); };
  const int runs = smoke ? 1 : 9;
  std::int32_t ppm = k300;
  for (const unsigned jobs : {1u, 4u, 0u}) {
    const unsigned threads = jobs == 0 ? all : jobs;
    std::vector<double> floors, checked, ours;
    double neighbourRate = 0;
    for (int r = 0; r < runs; ++r) {
      floors.push_back(Floor(list, threads, show ? 0 : ppm));
      if (show) checked.push_back(Floor(list, threads, kChecked));
      ppm = ppm == k300 ? k72 : k300;
      // The folder walked, as a person would hand it over.
      std::vector<std::string> args = {QUORRIN_CLI_PATH, command, "--recursive", dir};
      if (!show) args.insert(args.end(), {"--ppm", std::to_string(ppm)});
      if (jobs != 0) args.insert(args.end(), {"--jobs", std::to_string(jobs)});
      Run run;
      neighbourRate += rate([&] { run = Spawn(args); });
      if (run.status != 0) throw std::runtime_error("quorrin-cli failed on the mixed files");
      ours.push_back(run.seconds);
      ppm = ppm == k300 ? k72 : k300;
    }
    const auto ratio = [&](const std::vector<double>& floor) {
      std::vector<double> ratios;
      for (std::size_t r = 0; r < ours.size(); ++r) ratios.push_back(ours[r] / floor[r]);
      std::sort(ratios.begin(), ratios.end());
      char text[64];
      std::snprintf(text, sizeof text, "%.2fx (%.2f-%.2f)", Median(ratios), ratios.front(),
                    ratios.back());
      return std::string(text);
    };
    // Cells only show has; appended piece by piece (GCC 12 warns about a
    // chain of + on temporaries here).
    std::string checkedFloor, checkedRatio;
    if (show) {
      checkedFloor.append(" ").append(Time(Median(checked))).append(" |");
      checkedRatio.append(" ").append(ratio(checked)).append(" |");
    }
    std::printf("| %s%u | %s |%s %s | %s |%s %.0f |\n", jobs == 0 ? "default, " : "", threads,
                Time(Median(floors)).c_str(), checkedFloor.c_str(), Time(Median(ours)).c_str(),
                ratio(floors).c_str(), checkedRatio.c_str(), neighbourRate / runs);
  }
  std::fflush(stdout);
}

// What each question behind show's "can be set" costs beside the floor on
// one thread, each asked by its one call: the least any truthful show pays.
void QuestionTable(const std::string& list, std::size_t files, bool smoke) {
  struct Question {
    const char* name;
    std::int32_t mode;
  };
  const Question questions[] = {{"the attributes and identity (statx)", kChecked - 1},
                                {"the account's write access (faccessat)", kChecked - 2},
                                {"other programs' flock locks (flock)", kChecked - 3},
                                {"other programs' record locks (F_OFD_GETLK)", kChecked - 4},
                                {"all four", kChecked}};
  std::printf(
      "\nThe show floor on one thread with each question of \"can be set\" asked too, "
      "one call a file:\n\n| Asked as well | Floor with it | Added a file | Ratio to the "
      "floor |\n|---|---|---|---|\n");
  const int runs = smoke ? 1 : 9;
  for (const Question& question : questions) {
    std::vector<double> floors, asked, ratios;
    for (int r = 0; r < runs; ++r) {
      floors.push_back(Floor(list, 1, 0));
      asked.push_back(Floor(list, 1, question.mode));
      ratios.push_back(asked.back() / floors.back());
    }
    std::sort(ratios.begin(), ratios.end());
    const double added = (Median(asked) - Median(floors)) / static_cast<double>(files);
    std::printf("| %s | %s | %.2f us | %.2fx (%.2f-%.2f) |\n", question.name,
                Time(Median(asked)).c_str(), added * 1e6, Median(ratios), ratios.front(),
                ratios.back());
  }
  std::fflush(stdout);
}

void MeasureFloor(const fs::path& folder, bool smoke) {
  const fs::path dir = folder / "mixed";
  const std::vector<std::string> paths = MixedFiles(dir, smoke ? 200 : 10000);
  const std::string list = (folder / "mixed.list").string();
  {
    std::ofstream out(list);
    for (const std::string& path : paths) out << path << '\n';
  }
  ::sync();
  Warm(paths);
  LockNeighbour neighbour(folder / "neighbour.lock");
  const auto rate = [&](auto&& action) { return LoopsASecond(neighbour, action); };
  const double idleRate = rate([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
  FloorTable("set", list, dir.string(), neighbour, idleRate, paths.size(), smoke);
  FloorTable("show", list, dir.string(), neighbour, idleRate, paths.size(), smoke);
  QuestionTable(list, paths.size(), smoke);

  // One file after an idle moment, as a person runs it: program start to
  // exit, beside one fsync of a changed file.
  std::vector<double> single, flush, start;
  std::int32_t ppm = k300;
  for (int r = 0; r < (smoke ? 1 : 5); ++r) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    start.push_back(Spawn({"true"}).seconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ppm = ppm == k300 ? k72 : k300;
    single.push_back(
        Spawn({QUORRIN_CLI_PATH, "set", "--ppm", std::to_string(ppm), paths[0]}).seconds);
    const int fd = ::open(paths[1].c_str(), O_RDWR | O_CLOEXEC);
    const unsigned char byte = static_cast<unsigned char>(r);
    const auto start = Clock::now();
    if (fd < 0 || ::pwrite(fd, &byte, 1, 38) != 1 || ::fsync(fd) != 0)
      throw std::runtime_error("cannot flush a file");
    flush.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    ::close(fd);
  }
  std::printf(
      "\nA single set after 0.5 s idle: %.2f ms (program start to exit); true(1) the same way: "
      "%.2f ms; one fsync: %.2f ms\n\n",
      Median(single) * 1000, Median(start) * 1000, Median(flush) * 1000);
  std::fflush(stdout);
  fs::remove_all(dir);
}

// Peak memory of show and set over trees of small bitmaps, 100 to a folder,
// ten folders to a folder: what the batch holds as the list grows.
void MeasureMemory(const fs::path& folder, bool smoke) {
  const fs::path dir = folder / "tree";
  quorrin::testing::BitmapShape shape = quorrin::testing::MakeShape(40, 24, 4, 3, 0, {}, {});
  const auto bytes =
      quorrin::testing::EncodeBitmap(shape, [](std::uint32_t, std::uint32_t) { return 0u; });
  std::printf(
      "\n| Files in nested folders | quorrin-cli show, peak memory | quorrin-cli set, peak memory "
      "|\n|---|---|---|\n");
  int made = 0;
  std::int32_t ppm = k300;
  for (const int files : smoke ? std::vector<int>{2000} : std::vector<int>{10000, 50000, 150000}) {
    for (; made < files; ++made) {
      const fs::path sub = dir / ("a" + std::to_string(made / 10000)) /
                           ("b" + std::to_string(made / 1000 % 10)) /
                           ("c" + std::to_string(made / 100 % 10));
      if (made % 100 == 0) fs::create_directories(sub);
      const std::string path = (sub / ("scan" + std::to_string(made) + ".bmp")).string();
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("cannot write " + path);
      ::close(fd);
    }
    const Run show = Spawn({QUORRIN_CLI_PATH, "show", "--recursive", dir.string()});
    ppm = ppm == k300 ? k72 : k300;
    const Run set =
        Spawn({QUORRIN_CLI_PATH, "set", "--recursive", "--ppm", std::to_string(ppm), dir.string()});
    if (show.status != 0 || set.status != 0)
      throw std::runtime_error("quorrin-cli failed on the tree");
    std::printf("| %d | %s | %s |\n", files, Memory(show.peakKiB).c_str(),
                Memory(set.peakKiB).c_str());
    std::fflush(stdout);
  }
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--floor")
    return FloorMain(static_cast<unsigned>(std::stoul(argv[2])), std::stoi(argv[3]), argv[4]);
  gSelf = fs::canonical("/proc/self/exe").string();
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
  try {
    MeasureFloor(scratch, smoke);
    MeasureMemory(scratch, smoke);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorrin_cli_bench: %s\n", e.what());
    status = 1;
  }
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
