#include "cli/durability.h"

#ifdef __linux__
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#endif

namespace quorrin::cli {

#ifdef __linux__

namespace {

Error SyncError(int code) {
  return Error(ErrorNumber::DeviceIo,
               std::string("The change may not have reached the disk: ") + std::strerror(code));
}

// Reopens the file and flushes it; a write that failed on its way to the
// disk is reported to every descriptor, new ones included.
int FlushOne(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int result = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

}  // namespace

Flush BatchFlush() {
  return Flush::ByCaller;
}

std::vector<DurabilityFailure> MakeDurable(const std::vector<std::string>& paths) {
  std::vector<DurabilityFailure> failures;
  std::map<dev_t, std::vector<std::size_t>> byFileSystem;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    struct stat info {};
    if (::stat(paths[i].c_str(), &info) != 0) {
      // Gone or renamed since it was written: its own flush is all there is.
      if (const int code = FlushOne(paths[i])) failures.push_back({i, SyncError(code)});
      continue;
    }
    byFileSystem[info.st_dev].push_back(i);
  }
  for (const auto& [device, indices] : byFileSystem) {
    const int fd =
        ::open(paths[indices.front()].c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::syncfs(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (synced) continue;
    // Some write on this file system failed: find out which, file by file.
    for (std::size_t i : indices)
      if (const int code = FlushOne(paths[i])) failures.push_back({i, SyncError(code)});
  }
  return failures;
}

#else

Flush BatchFlush() {
  return Flush::BeforeReturn;
}

std::vector<DurabilityFailure> MakeDurable(const std::vector<std::string>&) {
  return {};
}

#endif

}  // namespace quorrin::cli
