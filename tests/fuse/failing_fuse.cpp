// A file system in user space with one file, picture.bmp, held in memory
// and started from a copy of a given file, whose own flush fails: fsync and
// close report an I/O error, as a disk that is pulled out or a server that
// is gone would, through the FUSE file system's flush. Reads and writes
// work. For the tests of what the file layer and quorrin-cli report there.
//   quorrin_failing_fuse SOURCE MOUNTPOINT
// Runs in the foreground until unmounted.
#define FUSE_USE_VERSION 31
#include <fuse.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr const char* kName = "/picture.bmp";
std::mutex gMutex;
std::vector<char> gBytes;

int GetAttributes(const char* path, struct stat* info, fuse_file_info*) {
  std::memset(info, 0, sizeof *info);
  if (std::strcmp(path, "/") == 0) {
    info->st_mode = S_IFDIR | 0755;
    info->st_nlink = 2;
    return 0;
  }
  if (std::strcmp(path, kName) != 0) return -ENOENT;
  std::lock_guard lock(gMutex);
  info->st_mode = S_IFREG | 0644;
  info->st_nlink = 1;
  info->st_size = static_cast<off_t>(gBytes.size());
  return 0;
}

int ReadFolder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
               fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOENT;
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, kName + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int Open(const char* path, fuse_file_info*) {
  return std::strcmp(path, kName) == 0 ? 0 : -ENOENT;
}

int Read(const char*, char* out, size_t size, off_t offset, fuse_file_info*) {
  std::lock_guard lock(gMutex);
  if (offset >= static_cast<off_t>(gBytes.size())) return 0;
  const size_t n = std::min(size, gBytes.size() - static_cast<size_t>(offset));
  std::memcpy(out, gBytes.data() + offset, n);
  return static_cast<int>(n);
}

int Write(const char*, const char* in, size_t size, off_t offset, fuse_file_info*) {
  std::lock_guard lock(gMutex);
  if (gBytes.size() < static_cast<size_t>(offset) + size) gBytes.resize(offset + size);
  std::memcpy(gBytes.data() + offset, in, size);
  return static_cast<int>(size);
}

int Flush(const char*, fuse_file_info*) {
  return -EIO;
}

int Sync(const char*, int, fuse_file_info*) {
  return -EIO;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) return 2;
  std::ifstream source(argv[1], std::ios::binary);
  gBytes.assign(std::istreambuf_iterator<char>(source), std::istreambuf_iterator<char>());
  fuse_operations operations{};
  operations.getattr = GetAttributes;
  operations.readdir = ReadFolder;
  operations.open = Open;
  operations.read = Read;
  operations.write = Write;
  operations.flush = Flush;
  operations.fsync = Sync;
  char foreground[] = "-f", single[] = "-s";
  char* args[] = {argv[0], argv[2], foreground, single, nullptr};
  return fuse_main(4, args, &operations, nullptr);
}
