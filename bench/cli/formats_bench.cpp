// quorrin-cli set on JPEG and TIFF files against the floor, and against
// exiftool and mogrify, as ratios measured in one run.
//
// The floor is what any program must do to change a batch durably: open each
// file, read its header, make one write, close it, then one syncfs; it runs
// in a program of its own (this one, with --floor), on as many threads as
// quorrin-cli has jobs. The files are 10,000 JPEGs of 2 to 8 MB in five
// layouts (JFIF, EXIF, both, with XMP, with Photoshop's record) and 1,000
// TIFFs (either byte order, one or two pages), whose headers are real files
// made by general tools (tests/cli/format_fixtures.py) and whose rest is a
// hole: the entropy-coded data is never read, so 50 GB of JPEG cost no disk.
//
// The peers run on a smaller set of real files (a picture of noise, saved by
// Pillow as a 2-8 MB JPEG with JFIF and EXIF), each program on its own copy
// of the same files, timed from start to exit; afterwards each copy is
// compared with the original, to count the bytes each program changed.
// Figures, never checks: it fails only when a program cannot run.
//
//   quorrin_formats_bench [--smoke] [--folder PATH]
//     --smoke   200 JPEGs and 20 TIFFs for the floor, 4 real JPEGs for the peers
#include <fcntl.h>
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
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_run.h"

namespace {

using Run = quorrin::bench::ChildRun;
using quorrin::bench::Median;
using quorrin::bench::Spawn;
using quorrin::bench::Time;

namespace fs = std::filesystem;

std::vector<unsigned char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string Python() {
  return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// ---- The floor ------------------------------------------------------------------

constexpr std::size_t kHeaderRead = 64 * 1024;

// Each thread takes the next file: open, one read of the first 64 KB, one
// write of a byte as it is (the page is dirtied all the same), close; then
// one syncfs for all.
int FloorMain(unsigned threads, const std::string& list) {
  std::vector<std::string> paths;
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);) paths.push_back(line);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const auto work = [&] {
    std::vector<unsigned char> header(kHeaderRead);
    for (std::size_t i; (i = next.fetch_add(1)) < paths.size();) {
      const int fd = ::open(paths[i].c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0 || ::pread(fd, header.data(), header.size(), 0) < 20 ||
          ::pwrite(fd, &header[16], 1, 16) != 1)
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

std::string gSelf;

// `count` files cycling through the templates, each as long as 2 to 8 MB
// (JPEG) or 1 to 4 MB (TIFF) with all but the template's bytes a hole.
std::vector<std::string> SparseFiles(const fs::path& dir, const std::vector<fs::path>& templates,
                                     int count, std::uint64_t minimum, std::uint64_t maximum) {
  fs::create_directories(dir);
  std::vector<std::vector<unsigned char>> heads;
  for (const fs::path& t : templates) heads.push_back(ReadAll(t.string()));
  std::mt19937_64 random(42);
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    const std::size_t which = static_cast<std::size_t>(i) % heads.size();
    const std::string path =
        (dir / (std::to_string(10000 + i) + templates[which].extension().string())).string();
    WriteAll(path, heads[which]);
    fs::resize_file(path, minimum + random() % (maximum - minimum));
    paths.push_back(path);
  }
  return paths;
}

struct FloorRow {
  unsigned threads;
  double floor, ours, low, high;
};

// Floor and quorrin-cli alternate, each ratio the median of the pairs'.
FloorRow FloorAgainstSet(const std::string& list, const fs::path& dir, unsigned jobs, unsigned all,
                         int runs, bool& at300) {
  const unsigned threads = jobs == 0 ? all : jobs;
  std::vector<double> floors, ours, ratios;
  for (int r = 0; r < runs; ++r) {
    const Run floor = Spawn({gSelf, "--floor", std::to_string(threads), list});
    if (floor.status != 0) throw std::runtime_error("the floor's run failed");
    at300 = !at300;
    std::vector<std::string> args = {QUORRIN_CLI_PATH,     "set",         "--ppi",
                                     at300 ? "300" : "72", "--recursive", dir.string()};
    if (jobs != 0) args.insert(args.end(), {"--jobs", std::to_string(jobs)});
    const Run run = Spawn(args);
    if (run.status != 0) throw std::runtime_error("quorrin-cli failed on " + dir.string());
    floors.push_back(floor.seconds);
    ours.push_back(run.seconds);
    ratios.push_back(run.seconds / floor.seconds);
  }
  std::sort(ratios.begin(), ratios.end());
  return {threads, Median(floors), Median(ours), ratios.front(), ratios.back()};
}

void MeasureFloor(const fs::path& folder, const char* label, const std::vector<fs::path>& templates,
                  int count, std::uint64_t minimum, std::uint64_t maximum, int runs) {
  const fs::path dir = folder / label;
  const std::vector<std::string> paths = SparseFiles(dir, templates, count, minimum, maximum);
  const std::string list = (folder / (std::string(label) + ".list")).string();
  {
    std::ofstream out(list);
    for (const std::string& path : paths) out << path << '\n';
  }
  ::sync();
  std::uintmax_t apparent = 0;
  for (const std::string& path : paths) apparent += fs::file_size(path);
  std::printf(
      "\n%zu %s files, %.0f MB as listed, their headers from %zu layouts:\n\n"
      "| Jobs | Floor | quorrin-cli set | Ratio (lowest-highest) |\n|---|---|---|---|\n",
      paths.size(), label, static_cast<double>(apparent) / 1e6, templates.size());
  const unsigned all = std::max(1u, std::thread::hardware_concurrency());
  bool at300 = false;
  // Once through first, so that both start with the headers in the cache.
  FloorAgainstSet(list, dir, 0, all, 1, at300);
  for (const unsigned jobs : {1u, 4u, 0u}) {
    const FloorRow row = FloorAgainstSet(list, dir, jobs, all, runs, at300);
    std::printf("| %s%u | %s | %s | %.2fx (%.2f-%.2f) |\n", jobs == 0 ? "default, " : "",
                row.threads, Time(row.floor).c_str(), Time(row.ours).c_str(), row.ours / row.floor,
                row.low, row.high);
    std::fflush(stdout);
  }
  fs::remove_all(dir);
}

// ---- Against other programs ------------------------------------------------------

std::uintmax_t InodeOf(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// How a copy differs from the original: bytes changed in place, and the
// change of length.
struct Difference {
  std::uint64_t changed = 0;
  long long grown = 0;
};

Difference Compare(const std::vector<unsigned char>& original, const std::string& path) {
  const std::vector<unsigned char> now = ReadAll(path);
  Difference d;
  d.grown = static_cast<long long>(now.size()) - static_cast<long long>(original.size());
  const std::size_t common = std::min(now.size(), original.size());
  for (std::size_t i = 0; i < common; ++i) d.changed += now[i] != original[i];
  return d;
}

void MeasurePeers(const fs::path& folder, const std::vector<fs::path>& originals) {
  std::printf(
      "\n%zu real JPEGs of %.1f-%.1f MB, each program on its own copy:\n\n"
      "| Program | Time | Ratio to quorrin-cli | Bytes changed a file | Length change | Same "
      "inode |\n|---|---|---|---|---|---|\n",
      originals.size(), static_cast<double>(fs::file_size(originals.front())) / 1e6,
      static_cast<double>(fs::file_size(originals.back())) / 1e6);
  struct Peer {
    const char* name;
    std::vector<std::string> command;
  };
  const std::vector<Peer> peers = {
      {"quorrin-cli set --ppi 300", {QUORRIN_CLI_PATH, "set", "--ppi", "300"}},
      {"exiftool -overwrite_original",
       {"exiftool", "-q", "-overwrite_original", "-XResolution=300", "-YResolution=300",
        "-ResolutionUnit=inches"}},
      {"mogrify -density 300", {"mogrify", "-units", "PixelsPerInch", "-density", "300"}}};
  double ours = 0;
  for (const Peer& peer : peers) {
    const fs::path dir = folder / "peer";
    fs::create_directories(dir);
    std::vector<std::string> args = peer.command, copies;
    for (const fs::path& original : originals) {
      copies.push_back((dir / original.filename()).string());
      fs::copy_file(original, copies.back(), fs::copy_options::overwrite_existing);
      args.push_back(copies.back());
    }
    ::sync();
    std::vector<std::uintmax_t> inodes;
    for (const std::string& copy : copies) inodes.push_back(InodeOf(copy));
    const Run run = Spawn(args);
    if (run.status != 0) throw std::runtime_error(std::string(peer.name) + " failed");
    if (ours == 0) ours = run.seconds;
    Difference total;
    std::size_t sameInode = 0;
    for (std::size_t i = 0; i < copies.size(); ++i) {
      sameInode += InodeOf(copies[i]) == inodes[i];
      const Difference d = Compare(ReadAll(originals[i].string()), copies[i]);
      total.changed += d.changed;
      total.grown += d.grown;
    }
    const auto files = static_cast<double>(copies.size());
    std::printf("| %s | %s | %.1fx | %.0f | %+.0f | %s |\n", peer.name, Time(run.seconds).c_str(),
                run.seconds / ours, static_cast<double>(total.changed) / files,
                static_cast<double>(total.grown) / files,
                sameInode == copies.size() ? "yes"
                : sameInode == 0           ? "no"
                                           : "some");
    std::fflush(stdout);
    fs::remove_all(dir);
  }
}

// Real JPEGs for the peers: noise (so that they are large) in one layout.
std::vector<fs::path> RealJpegs(const fs::path& dir, int count) {
  fs::create_directories(dir);
  std::vector<fs::path> paths;
  for (int i = 0; i < count; ++i) {
    const int side = 1300 + 430 * (i % 4);  // about 2 to 8 MB at quality 95
    paths.push_back(dir / ("photo" + std::to_string(i) + ".jpg"));
    const std::string script =
        "import os,sys; from PIL import Image; s=int(sys.argv[1]); "
        "im=Image.frombytes('RGB',(s,s),os.urandom(s*s*3)); e=Image.Exif(); "
        "e[282]=72.0; e[283]=72.0; e[296]=2; im.save(sys.argv[2],quality=95,dpi=(72,72),exif=e)";
    const Run run = Spawn({Python(), "-c", script, std::to_string(side), paths.back().string()});
    if (run.status != 0) throw std::runtime_error("Pillow could not make a JPEG");
  }
  return paths;
}

void MeasureAll(const fs::path& scratch, bool smoke) {
  const fs::path fixtures = scratch / "layouts";
  fs::create_directories(fixtures);
  if (Spawn({Python(), QUORRIN_FORMAT_FIXTURES, "make", fixtures.string()}).status != 0)
    throw std::runtime_error("the layouts could not be made (scripts/setup test)");
  std::vector<fs::path> jpegs, tiffs;
  for (const char* name : {"jfif.jpg", "exif.jpg", "both.jpg", "xmp.jpg", "photoshop.jpg"})
    jpegs.push_back(fixtures / name);
  for (const char* name : {"little.tif", "big.tif", "pages.tif"}) tiffs.push_back(fixtures / name);
  const int runs = smoke ? 1 : 5;
  MeasureFloor(scratch, "JPEG", jpegs, smoke ? 200 : 10000, 2u << 20, 8u << 20, runs);
  MeasureFloor(scratch, "TIFF", tiffs, smoke ? 20 : 1000, 1u << 20, 4u << 20, runs);
  MeasurePeers(scratch, RealJpegs(scratch / "real", smoke ? 4 : 40));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--floor")
    return FloorMain(static_cast<unsigned>(std::stoul(argv[2])), argv[3]);
  gSelf = fs::canonical("/proc/self/exe").string();
  bool smoke = false;
  fs::path folder = fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--smoke") {
      smoke = true;
    } else if (arg == "--folder" && i + 1 < argc) {
      folder = argv[++i];
    } else {
      std::fprintf(stderr, "usage: quorrin_formats_bench [--smoke] [--folder PATH]\n");
      return 2;
    }
  }
  const fs::path scratch =
      folder / ("quorrin-formats-bench-" + std::to_string(std::random_device{}()));
  int status = 0;
  try {
    MeasureAll(scratch, smoke);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorrin_formats_bench: %s\n", e.what());
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return status;
}
