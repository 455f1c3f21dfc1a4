// What the fuzz targets share: the file targets write each input to a file of
// their own, since the code under test reads files through the operating
// system, and a broken promise aborts so that libFuzzer keeps the input.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace quorrin::fuzz {

inline const std::string& ScratchPath() {
  static const std::string path = [] {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/quorrin-fuzz-" +
           std::to_string(::getpid()) + ".bmp";
  }();
  return path;
}

inline void WriteScratch(const unsigned char* data, std::size_t size) {
  std::ofstream(ScratchPath(), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline std::vector<unsigned char> ReadScratch() {
  std::ifstream in(ScratchPath(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

[[noreturn]] inline void Broken(const char* promise) {
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

}  // namespace quorrin::fuzz
