// The one place that talks to the operating system about files: open by path,
// positioned reads and writes, locks, flush, close. Every failure becomes an
// Error with a description a person understands. One implementation per
// system family (file_access_posix.cpp, file_access_win32.cpp); this header
// includes no system header.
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

// A modification time as the system keeps it, to be put back unchanged:
// seconds and nanoseconds since 1970 on POSIX; on Windows the FILETIME's
// 100-nanosecond ticks since 1601 in `seconds`, and `nanoseconds` 0.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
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

// Makes sure standard input, output and error are open before any file is:
// one the program was started without would be taken by the first bitmap
// opened, and whatever is printed would then be written into that bitmap.
// Each one missing is held by the null device, opened the other way round so
// that using it still fails as it would have. False when that cannot be done;
// the caller must then open no file. Does nothing on Windows, whose handles
// are not numbered that way.
bool HoldMissingStandardStreams();

#ifdef _WIN32
// A UTF-8 path as the system's calls take it. Windows refuses paths of
// MAX_PATH characters or more unless they are absolute, with backslashes and
// the \\?\ prefix, so those are given that form; shorter ones pass as given.
// `room`: the characters a caller will add (a folder's entries' names).
std::wstring SystemPath(const std::string& path, std::size_t room = 0);
#endif

// How a change on the file system of an open file is made durable.
enum class DurableBy {
  // One sync of the whole file system, which on this system reports any
  // write on it that failed (local disks the kernel writes back itself).
  FileSystemSync,
  // A flush of each file: the file system's own flush is what reports a
  // failure (FUSE, network file systems, anything not known to be local).
  EachFile,
};

class File {
 public:
  enum class Mode { Read, ReadWrite };

  // What the caller knows of the path: nothing, or that a folder listing
  // named it a regular file a moment ago (which saves asking again).
  enum class Seen { Unknown, ListedAsFile };

  File() = default;
  // Opens an existing regular file; never creates one, never truncates, and
  // never waits: a named pipe or a device is refused (on POSIX before it is
  // opened unless a listing said it is a file, and always once it is open;
  // on Windows as soon as it is).
  static File Open(const std::string& path, Mode mode, Seen seen = Seen::Unknown);

  File(File&& other) noexcept;
  // Closes what this file had open first, quietly.
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();  // closes quietly; call Close() where the result matters

  bool IsOpen() const;
  std::uint64_t Size() const;
  // As the handle found the file when it was opened; no system call.
  FileIdentity Identity() const;
  std::uint64_t SizeWhenOpened() const;
  // More than one name leads to the file (hard links).
  bool HasOtherNames() const;
  FileTime ModificationTime() const;

  // Reads exactly `count` bytes at `offset`; raises FileTooShort past the end.
  void ReadAt(std::uint64_t offset, void* data, std::size_t count) const;
  // Reads at most `count` bytes at `offset`, fewer where the file ends;
  // returns how many.
  std::size_t ReadUpTo(std::uint64_t offset, void* data, std::size_t count) const;
  void WriteAt(std::uint64_t offset, const void* data, std::size_t count);
  // Writes bytes that lie inside the file as it was opened. Raises
  // FileTruncated when the file is shorter than when it was opened just
  // before the write (nothing is written) or after it: another program cut
  // it meanwhile. Against a program that ignores locks, POSIX leaves a
  // moment between the last look and the write in which a cut still ends
  // with the file as long as the written bytes.
  void WriteInside(std::uint64_t offset, const void* data, std::size_t count);

  // Raises FileLocked when another program holds a lock on the file, and
  // leaves no lock behind. On POSIX: flock locks, fcntl record locks and
  // open file description locks, of other programs and of this program's
  // other handles. Windows asks with a lock of its own, released at once.
  void RefuseIfLocked();
  // The same question, answered by taking an exclusive lock of every kind
  // for this handle, which lasts until Close(): cooperating programs that
  // lock the file wait for the write, and none is under way when it starts.
  // Needs Mode::ReadWrite.
  void LockForWriting();
  // Raises the Error that opening this file for writing and locking it
  // would raise, without doing either: for a handle opened to read, and the
  // same words as Open and LockForWriting use. `path` is the name it was
  // opened by, asked where the system cannot ask by handle. For a caller
  // that closes the file next: an flock lock it tries for is given back by
  // the close, not before.
  void RefuseIfNotWritable(const std::string& path);

  void SetModificationTime(const FileTime& time);
  void Flush();
  DurableBy HowDurable() const;
  // Makes every write on this file's file system durable; raises DeviceIo
  // when one of them failed.
  void SyncFileSystem();
  // Raises CloseFailed with the system's reason; the file is closed all the
  // same and IsOpen() is false afterwards.
  void Close();

 private:
  // A POSIX descriptor or a Windows HANDLE; kNoHandle when closed.
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_ = kNoHandle;
  FileIdentity identity_;
  std::uint64_t openedSize_ = 0;
  std::uint64_t links_ = 1;
  FileTime modified_;
  // Linux: whether the file is immutable or append-only, as the kernel said
  // when it was opened; -1 where it did not say.
  signed char writeBarred_ = -1;
};

}  // namespace quorrin
