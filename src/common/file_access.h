// The one place that talks to the operating system about files: open by path,
// positioned reads and writes, flush, close. Every failure becomes an Error
// with a description a person understands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorrin {

// Which file an open handle reaches, whatever its name: the device and inode
// on POSIX, the volume serial number and file index on Windows. Two handles
// with the same identity reach the same file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Why Apply could not write a file, as far as the system tells without
// opening it for writing (an open for writing shows as a change to
// programs that watch files, such as sync and backup tools).
enum class WriteAccess {
  Writable,
  // Permission bits, an access list, a read-only disk or an immutable file.
  FileReadOnly,
  // The file's folder cannot be written to (POSIX only: Windows marks
  // ordinary folders read-only without protecting them).
  FolderReadOnly,
  // The file may be writable but cannot be read (POSIX mode 0200, 0000), so
  // it could not be loaded either.
  FileUnreadable,
};

// Checks the access of an existing file for the account running the program,
// in the order FileUnreadable, FileReadOnly, FolderReadOnly. Opens nothing.
// Raises, as File::Open does, for a missing file, a folder or a device.
WriteAccess CheckWriteAccess(const std::string& path);

#ifdef _WIN32
// A UTF-8 path as the system's calls take it. Windows refuses paths of
// MAX_PATH characters or more unless they are absolute, with backslashes and
// the \\?\ prefix, so those are given that form; shorter ones pass as given.
// `room`: the characters a caller will add (a folder's entries' names).
std::wstring SystemPath(const std::string& path, std::size_t room = 0);
#endif

class File {
 public:
  enum class Mode { Read, ReadWrite };

  File() = default;
  // Opens an existing regular file; never creates one, never truncates, and
  // never waits: a named pipe or a device is refused (on POSIX before it is
  // opened, on Windows as soon as it is).
  static File Open(const std::string& path, Mode mode);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();  // closes quietly; call Close() where the result matters

  bool IsOpen() const;
  std::uint64_t Size() const;
  FileIdentity Identity() const;
  // Reads exactly `count` bytes at `offset`; raises FileTooShort past the end.
  void ReadAt(std::uint64_t offset, void* data, std::size_t count) const;
  void WriteAt(std::uint64_t offset, const void* data, std::size_t count);
  // Raises FileLocked when another program holds a lock on the file. On
  // POSIX it only asks (fcntl record locks, open file description locks and,
  // on Linux, flock locks), so no other program meets a lock of ours. Windows
  // has no way to ask: it takes an exclusive lock that lasts until Close().
  void RefuseIfLocked();
  void Flush();
  // Raises CloseFailed with the system's reason; the file is closed all the
  // same and IsOpen() is false afterwards.
  void Close();

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace quorrin
