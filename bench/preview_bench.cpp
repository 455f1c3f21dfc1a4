// Measures what a large bitmap costs: the header read and WriteResolution
// (which must not grow with the file), one plain read of the whole file (the
// floor for anything that looks at every pixel), and the preview loader
// against Qt's full decode, each in a child process of its own so that its
// peak memory can be read. It makes its own files in a temporary folder and
// removes them. Timings are figures, never checks: it fails only when a
// loader cannot load its file.
//
//   quorrin_bench [--skip-largest] [--smoke] [--folder PATH]
//     --skip-largest  leaves out the 768 MB and 1 GB files
//     --smoke         the 1 MB file only, one run
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImageReader>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/file_access.h"
#include "bitmap/header_fields.h"
#include "common/error.h"
#include "preview/bitmap_preview.h"
#include "support/bitmap_writer.h"
#include "window/qt/preview_loader.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A 24-bit picture with smooth gradients and fine detail, written row by row
// and synced, so that later flushes have nothing of it left to write.
void MakeBitmap(const std::string& path, std::int32_t width, std::int32_t height) {
  quorrin::testing::BitmapShape shape;
  shape.width = width;
  shape.height = height;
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
      const std::uint64_t y = height - 1 - (first + r);  // bottom row first
      unsigned char* p = &block[r * stride];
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

// Reads the whole file once with large positioned reads.
double ReadOnce(const std::string& path) {
  const auto start = Clock::now();
  const quorrin::File file = quorrin::File::Open(path, quorrin::File::Mode::Read);
  std::vector<unsigned char> buffer(8u << 20);
  const std::uint64_t size = file.Size();
  for (std::uint64_t at = 0; at < size; at += buffer.size())
    file.ReadAt(at, buffer.data(),
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at)));
  return Seconds(Clock::now() - start);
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
  bool ok = false;
};

// Runs `work` in a child process and reports its time and its peak
// resident memory, as the kernel accounts it.
ChildResult InChild(const std::function<bool()>& work) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    const auto start = Clock::now();
    double seconds = work() ? Seconds(Clock::now() - start) : -1;
    (void)!::write(pipeEnds[1], &seconds, sizeof seconds);
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  ChildResult result;
  double seconds = -1;
  const bool got = ::read(pipeEnds[0], &seconds, sizeof seconds) == sizeof seconds;
  ::close(pipeEnds[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  result.ok = got && seconds >= 0 && WIFEXITED(status);
  result.seconds = seconds;
  result.peakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  return result;
}

ChildResult Best(int runs, const std::function<bool()>& work) {
  std::vector<ChildResult> results;
  for (int i = 0; i < runs; ++i) results.push_back(InChild(work));
  std::sort(results.begin(), results.end(),
            [](const ChildResult& a, const ChildResult& b) { return a.seconds < b.seconds; });
  return results[results.size() / 2];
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
  char text[32];
  std::snprintf(text, sizeof text, "%.0f MB", mb);
  return text;
}

struct Size {
  const char* label;
  std::int32_t width;
  std::int32_t height;
};

}  // namespace

int main(int argc, char** argv) {
  bool skipLargest = false, smoke = false;
  std::filesystem::path parent = std::filesystem::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--skip-largest") {
      skipLargest = true;
    } else if (arg == "--smoke") {
      smoke = true;
    } else if (arg == "--folder" && i + 1 < argc) {
      parent = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--skip-largest] [--smoke] [--folder PATH]\n", argv[0]);
      return 2;
    }
  }
#ifndef NDEBUG
  std::printf("note: an unoptimised build; its figures say little\n");
#endif

  // 16000 x 16000 is the print size the preview is measured against.
  std::vector<Size> sizes = {
      {"1 MB", 592, 592}, {"100 MB", 5800, 5800}, {"768 MB", 16000, 16000}, {"1 GB", 18260, 18260}};
  if (smoke)
    sizes = {{"1 MB", 592, 592}};
  else if (skipLargest)
    sizes.resize(2);
  const int runs = smoke ? 1 : 3;

  std::mt19937_64 random{std::random_device{}()};
  const std::filesystem::path folder = parent / ("quorrin-bench-" + std::to_string(random()));
  std::filesystem::create_directories(folder);
  const ChildResult idle = InChild([] { return true; });

  std::printf(
      "| File | Pixels | Header read | WriteResolution | Read once (floor) | Preview | "
      "Peak memory | Preview, every row averaged | Qt full decode | Peak memory | "
      "Preview faster by |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
  int status = 0;
  try {
    for (const Size& size : sizes) {
      const std::string path = (folder / "picture.bmp").string();
      MakeBitmap(path, size.width, size.height);
      const double floor = ReadOnce(path);  // also warms the page cache
      const double header = HeaderRead(path);
      const double write = WriteOnce(path);
      const QString qpath = QString::fromStdString(path);
      const ChildResult preview = Best(runs, [&] { return !quorrin::LoadPreview(qpath).isNull(); });
      const ChildResult everyRow = Best(runs, [&] {
        const quorrin::File file = quorrin::File::Open(path, quorrin::File::Mode::Read);
        return quorrin::DecodePreview(file, {.maxSide = 2048, .rowsPerPreviewRow = 0}).has_value();
      });
      const ChildResult qt = Best(runs, [&] {
        QImageReader reader(qpath);
        reader.setAllocationLimit(0);
        return !reader.read().isNull();
      });
      char speedUp[32] = "-";
      if (preview.ok && qt.ok && preview.seconds > 0)
        std::snprintf(speedUp, sizeof speedUp, "%.0fx", qt.seconds / preview.seconds);
      std::printf(
          "| %s | %d x %d | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", size.label, size.width,
          size.height, Time(header).c_str(), Time(write).c_str(), Time(floor).c_str(),
          Time(preview.ok ? preview.seconds : -1).c_str(), Megabytes(preview.peakMegabytes).c_str(),
          Time(everyRow.ok ? everyRow.seconds : -1).c_str(), Time(qt.ok ? qt.seconds : -1).c_str(),
          qt.ok ? Megabytes(qt.peakMegabytes).c_str() : "-", speedUp);
      std::fflush(stdout);
      if (!preview.ok) status = 1;
      std::filesystem::remove(path);
    }
  } catch (const quorrin::Error& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.Description().c_str());
    status = 1;
  }
  std::filesystem::remove_all(folder);
  std::printf(
      "\nPeak memory is the child process's maximum resident size; a child that does "
      "nothing peaks at %s.\n",
      Megabytes(idle.peakMegabytes).c_str());
  return status;
}
