// A lock on a whole file held as another program would hold it, until the
// test lets go: the kinds of lock this system has, and a holder for each.
// Needs GoogleTest only for the kinds' printed names.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <ostream>
#include <string>
#include <utility>

namespace quorrin::testing {

enum class LockKind {
  Record,        // fcntl(F_SETLK), exclusive; on Windows LockFileEx
  SharedRecord,  // fcntl(F_SETLK), shared
#ifdef __linux__
  OpenFileDescription,  // fcntl(F_OFD_SETLK)
  Flock,                // flock(LOCK_EX)
  SharedFlock,          // flock(LOCK_SH)
#endif
};

// Every kind this system has, for a test's rows.
inline constexpr LockKind kLockKinds[] = {
    LockKind::Record,
    LockKind::SharedRecord,
#ifdef __linux__
    LockKind::OpenFileDescription,
    LockKind::Flock,
    LockKind::SharedFlock,
#endif
};

// Whether another program's lock bars reading the file too (it does on
// Windows, not on POSIX systems).
#ifdef _WIN32
inline constexpr bool kLocksBarReads = true;
#else
inline constexpr bool kLocksBarReads = false;
#endif

inline void PrintTo(LockKind kind, std::ostream* out) {
  switch (kind) {
    case LockKind::Record: *out << "Record"; return;
    case LockKind::SharedRecord: *out << "SharedRecord"; return;
#ifdef __linux__
    case LockKind::OpenFileDescription: *out << "OpenFileDescription"; return;
    case LockKind::Flock: *out << "Flock"; return;
    case LockKind::SharedFlock: *out << "SharedFlock"; return;
#endif
  }
}

class OtherProgramLock {
 public:
  OtherProgramLock(const std::string& path, LockKind kind) { Take(path, kind); }
  ~OtherProgramLock() { Release(); }
  OtherProgramLock(const OtherProgramLock&) = delete;
  OtherProgramLock& operator=(const OtherProgramLock&) = delete;

  bool Locked() const { return locked_; }

#ifdef _WIN32
  void Release() {
    if (handle_ == nullptr) return;
    OVERLAPPED whole{};
    ::UnlockFileEx(handle_, 0, MAXDWORD, MAXDWORD, &whole);
    ::CloseHandle(std::exchange(handle_, nullptr));
  }

 private:
  // Windows locks belong to a handle, so a second handle of this process
  // stands for the other program.
  void Take(const std::string& path, LockKind kind) {
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    handle_ = h;
    OVERLAPPED whole{};
    const DWORD exclusive = kind == LockKind::Record ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    locked_ =
        ::LockFileEx(h, exclusive | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole) != 0;
  }

  HANDLE handle_ = nullptr;
#else
  void Release() {
    if (release_ >= 0) ::close(std::exchange(release_, -1));
    if (pid_ > 0) ::waitpid(std::exchange(pid_, -1), nullptr, 0);
  }

 private:
  // Record locks belong to a process, so the lock is taken by a child
  // process that holds it until the test lets go.
  void Take(const std::string& path, LockKind kind) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]), ::close(release[1]);
      const char locked = Lock(path, kind) ? 1 : 0;
      if (::write(ready[1], &locked, 1) != 1) ::_exit(1);
      char none;
      while (::read(release[0], &none, 1) > 0) {
      }  // until the test closes its end
      ::_exit(0);
    }
    ::close(ready[1]), ::close(release[0]);
    release_ = release[1];
    char locked = 0;
    locked_ = pid_ > 0 && ::read(ready[0], &locked, 1) == 1 && locked == 1;
    ::close(ready[0]);
  }

  static bool Lock(const std::string& path, LockKind kind) {
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) return false;
    struct flock whole {};
    whole.l_whence = SEEK_SET;
    whole.l_type = kind == LockKind::SharedRecord ? F_RDLCK : F_WRLCK;
    switch (kind) {
      case LockKind::Record:
      case LockKind::SharedRecord: return ::fcntl(fd, F_SETLK, &whole) == 0;
#ifdef __linux__
      case LockKind::OpenFileDescription: return ::fcntl(fd, F_OFD_SETLK, &whole) == 0;
      case LockKind::Flock: return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      case LockKind::SharedFlock: return ::flock(fd, LOCK_SH | LOCK_NB) == 0;
#endif
    }
    return false;
  }

  pid_t pid_ = -1;
  int release_ = -1;
#endif
  bool locked_ = false;
};

}  // namespace quorrin::testing
