// Makes a file immutable, or ordinary again: not even root may then write,
// rename or remove it. Linux only; setting the flag needs root
// (CAP_LINUX_IMMUTABLE) and a file system that keeps it.
#pragma once

#include <string>
#include <utility>

#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace quorrin::testing {

// Whether the flag is now as asked.
inline bool SetImmutable(const std::string& path, bool immutable) {
#ifdef __linux__
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
#else
  (void)path, (void)immutable;
  return false;
#endif
}

// Undoes SetImmutable when the test ends, so that the folder can be removed.
class ImmutableFile {
 public:
  explicit ImmutableFile(std::string path)
      : path_(std::move(path)), set_(SetImmutable(path_, true)) {}
  ~ImmutableFile() {
    if (set_) SetImmutable(path_, false);
  }
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;
  bool Set() const { return set_; }

 private:
  std::string path_;
  bool set_;
};

}  // namespace quorrin::testing
