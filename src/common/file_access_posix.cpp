// The file layer on POSIX systems (Linux, the BSDs, macOS).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/error.h"
#include "common/file_access.h"
#include "common/file_errors.h"
#include "common/file_seams.h"

#ifdef __linux__
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <sys/vfs.h>

#include <cstdio>
#endif

namespace quorrin {

using namespace file_errors;

namespace {

Error ErrnoError(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG: return Error(ErrorNumber::FileNotFound, "No such file or directory");
    case EACCES:
    case EPERM: return Error(ErrorNumber::PermissionDenied, "Permission denied");
    case EROFS:
      return Error(ErrorNumber::PermissionDenied, "Permission denied: the disk is read-only");
    case EISDIR: return Error(ErrorNumber::IsAFolder, "This is a folder, not a file");
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return Error(ErrorNumber::FileLocked, "The file is locked by another program");
    case EIO: return Error(ErrorNumber::DeviceIo, "Device I/O error");
    case ENOSPC: return Error(ErrorNumber::DeviceIo, "The disk is full");
    case EDQUOT: return Error(ErrorNumber::DeviceIo, "The disk quota is used up");
    default: return Error(ErrorNumber::DeviceIo, std::strerror(code));
  }
}

[[noreturn]] void RaiseErrno(int code) {
  throw ErrnoError(code);
}

[[noreturn]] void RaiseLastErrno() {
  RaiseErrno(errno);
}

int Fd(std::intptr_t handle) {
  return static_cast<int>(handle);
}

#ifdef __linux__
// Whether syncfs reports a failed write back of any file on the file system:
// so from Linux 5.8 on, and only where the kernel itself writes the pages
// to a local device. A FUSE file system's own flush, and a network file
// system's commit to its server, run on fsync of a file only.
bool KernelReportsSyncfsErrors() {
  static const bool reports = [] {
    utsname name{};
    int major = 0, minor = 0;
    return ::uname(&name) == 0 && std::sscanf(name.release, "%d.%d", &major, &minor) == 2 &&
           (major > 5 || (major == 5 && minor >= 8));
  }();
  return reports;
}

// The file systems whose failed write back of a file's pages syncfs is
// known to report (each records it for the whole file system, and these are
// the ones tried); any other gets an fsync of each file.
bool WrittenBackByTheKernel(long type) {
  switch (static_cast<unsigned long>(type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 share it
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC: return true;  // nothing to write back
    default: return false;
  }
}
#endif

// A file marked immutable or append-only (chattr +i, +a) refuses a write in
// place to everyone, root too; the system says only "Operation not
// permitted", which does not tell a person what to undo.
[[noreturn]] void RaiseProtected(int flags) {
#ifdef FS_IOC_GETFLAGS
  if ((flags & FS_IMMUTABLE_FL) != 0)
    throw Error(ErrorNumber::PermissionDenied, "Permission denied: the file is marked immutable");
  if ((flags & FS_APPEND_FL) != 0)
    throw Error(ErrorNumber::PermissionDenied, "Permission denied: the file is marked append-only");
#endif
  (void)flags;
  RaiseErrno(EPERM);
}

// The file's immutable and append-only marks, or 0 where they cannot be
// read.
int ProtectionOf(int fd) {
#ifdef FS_IOC_GETFLAGS
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) return flags & (FS_APPEND_FL | FS_IMMUTABLE_FL);
#endif
  (void)fd;
  return 0;
}

// The same for a file that could not be opened to write.
int ProtectionOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 0;
  const int flags = ProtectionOf(fd);
  ::close(fd);
  return flags;
}

}  // namespace

namespace {

// Whether the account may not access `path` in `mode`, as the effective user
// and group the program runs as: the kernel answers for permission bits,
// access lists, read-only mounts and immutable files alike.
bool Denied(const std::string& path, int mode) {
  if (::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0) return false;
  const int code = errno;
  if (code == EACCES || code == EPERM || code == EROFS || code == ETXTBSY) return true;
  RaiseErrno(code);
}

// The folder that holds the name, not the link's target: it is where the
// name is.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

WriteAccess CheckWriteAccess(const std::string& path) {
  if (path.empty()) throw Error(ErrorNumber::FileNotFound, "No file has been chosen");
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) RaiseLastErrno();
  if (S_ISDIR(info.st_mode)) RaiseFolder();
  if (!S_ISREG(info.st_mode)) RaiseNotAFile();
  if (Denied(path, R_OK)) return WriteAccess::FileUnreadable;
  if (Denied(path, W_OK)) return WriteAccess::FileReadOnly;
  if (Denied(FolderOf(path), W_OK)) return WriteAccess::FolderReadOnly;
  return WriteAccess::Writable;
}

File File::Open(const std::string& path, Mode mode, Seen seen) {
  if (path.empty()) throw Error(ErrorNumber::FileNotFound, "No file has been chosen");
  // Opening some devices does something (a serial line raises its signals, a
  // tape rewinds), so anything but a regular file is refused before it is
  // opened, or known from the folder's listing not to be one. The open is
  // non-blocking all the same, and checked again once open, in case the path
  // was replaced in between (a pipe would block).
  if (seen != Seen::ListedAsFile) {
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) RaiseLastErrno();
    if (S_ISDIR(before.st_mode)) RaiseFolder();
    if (!S_ISREG(before.st_mode)) RaiseNotAFile();
  }
  const int flags =
      (mode == Mode::ReadWrite ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    const int code = errno;
    if (code == EPERM && mode == Mode::ReadWrite) {
      if (const int protection = ProtectionOf(path)) RaiseProtected(protection);
    }
    RaiseErrno(code);
  }
  File file;
  file.handle_ = fd;
  // O_NONBLOCK stays: for a regular file it changes no read or write.
#ifdef __linux__
  // One call for what fstat and FS_IOC_GETFLAGS would say.
  struct statx info {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT,
              STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_MTIME,
              &info) != 0)
    RaiseLastErrno();
  if (S_ISDIR(info.stx_mode)) RaiseFolder();
  if (!S_ISREG(info.stx_mode)) RaiseNotAFile();
  file.identity_ = {static_cast<std::uint64_t>(makedev(info.stx_dev_major, info.stx_dev_minor)),
                    info.stx_ino};
  file.openedSize_ = info.stx_size;
  file.links_ = info.stx_nlink;
  file.modified_ = {info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec};
  constexpr std::uint64_t kBarred = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
  if ((info.stx_attributes_mask & kBarred) == kBarred)
    file.writeBarred_ = (info.stx_attributes & kBarred) != 0 ? 1 : 0;
#else
  struct stat info {};
  if (::fstat(fd, &info) != 0) RaiseLastErrno();
  if (S_ISDIR(info.st_mode)) RaiseFolder();
  if (!S_ISREG(info.st_mode)) RaiseNotAFile();
  file.identity_ = {static_cast<std::uint64_t>(info.st_dev),
                    static_cast<std::uint64_t>(info.st_ino)};
  file.openedSize_ = static_cast<std::uint64_t>(info.st_size);
  file.links_ = static_cast<std::uint64_t>(info.st_nlink);
#if defined(__APPLE__)
  file.modified_ = {info.st_mtimespec.tv_sec, info.st_mtimespec.tv_nsec};
#else
  file.modified_ = {info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
#endif
#endif
  return file;
}

std::uint64_t File::Size() const {
  if (!IsOpen()) RaiseNotOpen();
  struct stat info {};
  if (::fstat(Fd(handle_), &info) != 0) RaiseLastErrno();
  return static_cast<std::uint64_t>(info.st_size);
}

std::size_t File::ReadUpTo(std::uint64_t offset, void* data, std::size_t count) const {
  if (!IsOpen()) RaiseNotOpen();
  auto* out = static_cast<unsigned char*>(data);
  std::size_t total = 0;
  while (total < count) {
    const ssize_t got =
        ::pread(Fd(handle_), out + total, count - total, static_cast<off_t>(offset + total));
    if (got < 0) {
      if (errno == EINTR) continue;
      RaiseLastErrno();
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  return total;
}

void File::WriteAt(std::uint64_t offset, const void* data, std::size_t count) {
  if (!IsOpen()) RaiseNotOpen();
  const auto* in = static_cast<const unsigned char*>(data);
  while (count > 0) {
    const ssize_t put = ::pwrite(Fd(handle_), in, count, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      RaiseLastErrno();
    }
    if (put == 0) throw Error(ErrorNumber::DeviceIo, "The file could not be written");
    in += put, offset += static_cast<std::uint64_t>(put), count -= static_cast<std::size_t>(put);
  }
}

// No POSIX call writes without extending a file that has become shorter: the
// length is looked at once more just before the write, which is then
// refused, and again after it, which catches a cut in the moment between
// (the file then ends at the written bytes, and the write is reported as
// failed).
void File::WriteInside(std::uint64_t offset, const void* data, std::size_t count) {
  if (!IsOpen()) RaiseNotOpen();
  if (offset + count > openedSize_) RaiseTooShort();
  seams::BeforeLengthCheck();
  if (Size() < openedSize_) RaiseTruncated();
  seams::BeforeWrite();
  WriteAt(offset, data, count);
  if (Size() < openedSize_) RaiseTruncated();
}

namespace {

// Any lock another holder has on any byte, shared or exclusive, conflicts
// with the write lock asked for. Open file description locks conflict with
// every other description's locks, this process's included; kernels before
// 3.15 know only the older record locks.
int RecordLock(int fd, int command, struct flock& whole) {
  whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
#ifdef F_OFD_GETLK
  const int ofd = command == F_GETLK ? F_OFD_GETLK : F_OFD_SETLK;
  const int result = ::fcntl(fd, ofd, &whole);
  if (result == 0 || errno != EINVAL) return result;
  whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
#endif
  return ::fcntl(fd, command, &whole);
}

bool WouldBlock(int code) {
  return code == EWOULDBLOCK || code == EAGAIN || code == EACCES;
}

// Linux keeps flock locks apart from record locks: each kind is asked of
// its own call. (On the BSDs and macOS they are one kind, and both calls see
// it.) The flock lock taken to ask is given back, or left for the close.
void RefuseIfLockedBy(int fd, bool giveBack) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (WouldBlock(errno)) RaiseLocked();
    RaiseLastErrno();
  }
  if (giveBack) ::flock(fd, LOCK_UN);
  struct flock whole {};
  if (RecordLock(fd, F_GETLK, whole) != 0) RaiseLastErrno();
  if (whole.l_type != F_UNLCK) RaiseLocked();
}

}  // namespace

void File::RefuseIfLocked() {
  if (!IsOpen()) RaiseNotOpen();
  RefuseIfLockedBy(Fd(handle_), /*giveBack=*/true);
}

void File::LockForWriting() {
  if (!IsOpen()) RaiseNotOpen();
  const int fd = Fd(handle_);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (WouldBlock(errno)) RaiseLocked();
    RaiseLastErrno();
  }
  struct flock whole {};
  if (RecordLock(fd, F_SETLK, whole) != 0) {
    if (WouldBlock(errno)) RaiseLocked();
    RaiseLastErrno();
  }
}

void File::RefuseIfNotWritable(const std::string& path) {
  if (!IsOpen()) RaiseNotOpen();
  const int fd = Fd(handle_);
  // Asked first, so that such a file is named for what it is. Access does
  // not ask about an append-only file, which opens for appending only;
  // opening it to write in place fails as an immutable one does. The open's
  // statx has said already where the file is neither.
  if (writeBarred_ != 0) {
    if (const int protection = ProtectionOf(fd)) RaiseProtected(protection);
    if (writeBarred_ == 1) RaiseErrno(EPERM);
  }
#ifdef AT_EMPTY_PATH
  // By the handle where the kernel can (Linux 5.8 on): no second walk of
  // the path, and the answer is about the file that was read.
  if (::faccessat(fd, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) != 0) {
    if (errno != EINVAL && errno != ENOSYS) RaiseLastErrno();
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) RaiseLastErrno();
  }
#else
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) RaiseLastErrno();
#endif
  RefuseIfLockedBy(fd, /*giveBack=*/false);
}

void File::SetModificationTime(const FileTime& time) {
  if (!IsOpen()) RaiseNotOpen();
  const timespec times[2] = {
      {0, UTIME_OMIT}, {static_cast<time_t>(time.seconds), static_cast<long>(time.nanoseconds)}};
  if (::futimens(Fd(handle_), times) != 0) RaiseLastErrno();
}

void File::Flush() {
  if (!IsOpen()) RaiseNotOpen();
  if (::fsync(Fd(handle_)) != 0) RaiseNotDurable(ErrnoError(errno).Description());
}

DurableBy File::HowDurable() const {
  if (!IsOpen()) RaiseNotOpen();
#ifdef __linux__
  struct statfs info {};
  if (KernelReportsSyncfsErrors() && ::fstatfs(Fd(handle_), &info) == 0 &&
      WrittenBackByTheKernel(static_cast<long>(info.f_type)))
    return DurableBy::FileSystemSync;
#endif
  return DurableBy::EachFile;
}

void File::SyncFileSystem() {
  if (!IsOpen()) RaiseNotOpen();
#ifdef __linux__
  if (::syncfs(Fd(handle_)) != 0) RaiseNotDurable(ErrnoError(errno).Description());
#else
  Flush();
#endif
}

void File::Close() {
  if (!IsOpen()) return;
  const int fd = Fd(std::exchange(handle_, kNoHandle));
  // After EINTR the descriptor is gone all the same (Linux, the BSDs).
  if (::close(fd) != 0 && errno != EINTR) RaiseCloseFailed(ErrnoError(errno).Description());
}

bool HoldMissingStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (held == fd) continue;
    if (held >= 0) ::close(held);
    return false;
  }
  return true;
}

}  // namespace quorrin
