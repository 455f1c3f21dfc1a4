// A folder of real files for one test, the real quorrin-cli to run on them,
// and what a file looked like before, to prove that nothing was touched.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bitmap/bitmap_files.h"
#include "cli/run_program.h"
#include "common/file_access.h"
#include "support/bitmap_writer.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"

namespace quorrin::testing {

namespace fs = std::filesystem;

// Bytes and modification time: a write of the same bytes still shows.
struct FileState {
  Bytes bytes;
  fs::file_time_type modified;

  bool operator==(const FileState&) const = default;
};

inline FileState StateOf(const std::string& path) {
  std::error_code ec;
  // Reading a pipe would wait for a writer; only a file's bytes are read.
  const bool regular = fs::is_regular_file(path, ec);
  return {regular ? ReadBytes(path) : Bytes{}, fs::last_write_time(path, ec)};
}

inline Bytes Encoded(const testing::BitmapShape& shape) {
  return EncodeBitmap(shape, [](std::uint32_t x, std::uint32_t y) { return x * 7 + y; });
}

inline Bytes RunLength(const testing::BitmapShape& shape) {
  return EncodeRunLengthBitmap(shape, [](std::uint32_t x, std::uint32_t) { return x / 3; });
}

// The file with the eight resolution bytes replaced, what a set must leave.
inline Bytes WithResolution(Bytes bytes, std::int32_t x, std::int32_t y) {
  PutInt32(bytes, 38, static_cast<std::uint32_t>(x));
  PutInt32(bytes, 42, static_cast<std::uint32_t>(y));
  return bytes;
}

// An exclusive lock on a whole file, held by this process, which for the
// program the test runs is another program.
class LockHolder {
 public:
  LockHolder() = default;
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  ~LockHolder() { Release(); }

#ifdef _WIN32
  bool Lock(const std::string& path) {
    handle_ = CreateFileW(fs::path(std::u8string(path.begin(), path.end())).c_str(),
                          GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) return (handle_ = nullptr), false;
    OVERLAPPED whole{};
    return LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                      MAXDWORD, &whole) != 0;
  }
  void Release() {
    if (handle_ == nullptr) return;
    OVERLAPPED whole{};
    UnlockFileEx(handle_, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(std::exchange(handle_, nullptr));
  }

 private:
  HANDLE handle_ = nullptr;
#else
  bool Lock(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return fd_ >= 0 && ::fcntl(fd_, F_SETLK, &whole) == 0;
  }
  void Release() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
#endif
};

class CliTest : public ::testing::Test {
 protected:
  // Written with a modification time a year back, so that a rewrite shows
  // whatever the file system's clock granularity.
  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = files_.Write(name, bytes);
    std::error_code ec;
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365), ec);
    return path;
  }
  std::string PathOf(const std::string& name) const { return files_.PathOf(name); }

  ProgramRun Cli(const std::vector<std::string>& args, bool asOtherUser = false) {
    return RunProgram(QUORRIN_CLI_PATH, args, output_.PathOf(""), asOtherUser);
  }
  ProgramRun CliWith(const Streams& streams, const std::vector<std::string>& args) {
    return RunProgram(QUORRIN_CLI_PATH, args, output_.PathOf(""), false, streams);
  }

  TempFolder files_;
  TempFolder output_;
};

}  // namespace quorrin::testing
