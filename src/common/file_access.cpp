#include "common/file_access.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/error.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif
#endif

namespace quorrin {

namespace {

// Callers that know what the bytes were for say so in their own words.
[[noreturn]] void RaiseTooShort() {
  throw Error(ErrorNumber::FileTooShort, "The file ends before the bytes that were to be read");
}

// The system's reason, raised as the failure of the close it comes from.
template <typename Raise>
[[noreturn]] void RaiseCloseFailed(Raise&& raise) {
  try {
    raise();
  } catch (const Error& e) {
    throw Error(ErrorNumber::CloseFailed, "The file could not be closed: " + e.Description());
  }
  throw Error(ErrorNumber::CloseFailed, "The file could not be closed");
}

[[noreturn]] void RaiseNotOpen() {
  throw Error(ErrorNumber::FileNotOpen, "The file is not open");
}

[[noreturn]] void RaiseNotAFile() {
  throw Error(ErrorNumber::NotAFile, "This is a device, pipe or socket, not a file");
}

[[noreturn]] void RaiseFolder() {
  throw Error(ErrorNumber::PathAccess, "This is a folder, not a file");
}

}  // namespace

File::File(File&& other) noexcept {
  *this = std::move(other);
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (IsOpen()) {
      try {
        Close();
      } catch (const Error&) {
      }
    }
#ifdef _WIN32
    handle_ = std::exchange(other.handle_, nullptr);
#else
    fd_ = std::exchange(other.fd_, -1);
#endif
  }
  return *this;
}

File::~File() {
  if (!IsOpen()) return;
  try {
    Close();
  } catch (const Error&) {
  }
}

#ifdef _WIN32

namespace {

// UTF-16 text from the system as the UTF-8 that every description is in.
std::string Utf8(const wchar_t* wide, int length) {
  if (length <= 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, length, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

std::string SystemDescription(DWORD code) {
  wchar_t text[512] = {};
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                     text, sizeof text / sizeof text[0], nullptr);
  std::string description = Utf8(text, static_cast<int>(length));
  while (!description.empty() && (description.back() == '\n' || description.back() == '\r' ||
                                  description.back() == ' ' || description.back() == '.'))
    description.pop_back();
  if (description.empty()) description = "System error " + std::to_string(code);
  return description;
}

// The same numbers and words as the POSIX branch gives for the same causes.
[[noreturn]] void RaiseSystemError(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
      throw Error(ErrorNumber::FileNotFound, "No such file or directory");
    case ERROR_ACCESS_DENIED: throw Error(ErrorNumber::PermissionDenied, "Permission denied");
    case ERROR_WRITE_PROTECT:
      throw Error(ErrorNumber::PermissionDenied, "Permission denied: the disk is read-only");
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      throw Error(ErrorNumber::FileLocked, "The file is locked by another program");
    case ERROR_HANDLE_EOF: RaiseTooShort();
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: throw Error(ErrorNumber::DeviceIo, "The disk is full");
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE: throw Error(ErrorNumber::DeviceIo, "Device I/O error");
    default: throw Error(ErrorNumber::DeviceIo, SystemDescription(code));
  }
}

[[noreturn]] void RaiseLastError() {
  RaiseSystemError(GetLastError());
}

// Paths come as UTF-8; a text that is not valid UTF-8 is taken as the
// system's 8-bit code page, the other form the window may hand over.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  UINT codePage = CP_UTF8;
  int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (n <= 0) {
    codePage = CP_ACP;
    n = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
  }
  if (n <= 0) throw Error(ErrorNumber::FileNotFound, "No such file or directory");
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), n);
  return wide;
}

}  // namespace

std::wstring SystemPath(const std::string& path, std::size_t room) {
  std::wstring wide = Wide(path);
  if (wide.size() + room < MAX_PATH || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) RaiseLastError();
  std::wstring full(n, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (written == 0 || written >= n) RaiseLastError();
  full.resize(written);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

namespace {

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

}  // namespace

// What Windows tells without opening the file: its read-only attribute and a
// read-only (write-protected) volume. An access list that denies writing,
// the permissions of a network share and another program's sharing mode
// show only when the file is opened for writing, so Apply reports those.
WriteAccess CheckWriteAccess(const std::string& path) {
  if (path.empty()) throw Error(ErrorNumber::FileNotFound, "No file has been chosen");
  const std::wstring wide = SystemPath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) RaiseLastError();
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) RaiseFolder();
  if (attributes & FILE_ATTRIBUTE_DEVICE) RaiseNotAFile();
  if (attributes & FILE_ATTRIBUTE_READONLY) return WriteAccess::FileReadOnly;
  std::wstring volume(wide.size() + 2, L'\0');
  DWORD flags = 0;
  if (GetVolumePathNameW(wide.c_str(), volume.data(), static_cast<DWORD>(volume.size())) &&
      GetVolumeInformationW(volume.c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
      (flags & FILE_READ_ONLY_VOLUME))
    return WriteAccess::FileReadOnly;
  return WriteAccess::Writable;
}

File File::Open(const std::string& path, Mode mode) {
  if (path.empty()) throw Error(ErrorNumber::FileNotFound, "No file has been chosen");
  const std::wstring wide = SystemPath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) RaiseLastError();
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) RaiseFolder();
  const bool write = mode == Mode::ReadWrite;
  // A writer shares reading only, so no other program writes at the same
  // time; a reader stands in nobody's way, not even of renaming or deleting.
  HANDLE h =
      CreateFileW(wide.c_str(), write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                  write ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) RaiseLastError();
  File file;
  file.handle_ = h;
  if (GetFileType(h) != FILE_TYPE_DISK) RaiseNotAFile();
  return file;
}

bool File::IsOpen() const {
  return handle_ != nullptr;
}

std::uint64_t File::Size() const {
  if (!IsOpen()) RaiseNotOpen();
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_, &size)) RaiseLastError();
  return static_cast<std::uint64_t>(size.QuadPart);
}

// The 64-bit index names a file on NTFS and FAT; ReFS has 128-bit file IDs
// whose low half this reports (GetFileInformationByHandleEx would give all
// of it, from Windows 8 on).
FileIdentity File::Identity() const {
  if (!IsOpen()) RaiseNotOpen();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle_, &info)) RaiseLastError();
  return {info.dwVolumeSerialNumber,
          std::uint64_t{info.nFileIndexHigh} << 32 | std::uint64_t{info.nFileIndexLow}};
}

void File::ReadAt(std::uint64_t offset, void* data, std::size_t count) const {
  if (!IsOpen()) RaiseNotOpen();
  auto* out = static_cast<unsigned char*>(data);
  while (count > 0) {
    // On a handle opened without FILE_FLAG_OVERLAPPED the offset in the
    // OVERLAPPED makes this a positioned, synchronous read.
    OVERLAPPED where = At(offset);
    DWORD got = 0;
    const DWORD want = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
    if (!ReadFile(handle_, out, want, &got, &where)) RaiseLastError();
    if (got == 0) RaiseTooShort();
    out += got, offset += got, count -= got;
  }
}

void File::WriteAt(std::uint64_t offset, const void* data, std::size_t count) {
  if (!IsOpen()) RaiseNotOpen();
  const auto* in = static_cast<const unsigned char*>(data);
  while (count > 0) {
    OVERLAPPED where = At(offset);
    DWORD put = 0;
    const DWORD want = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
    if (!WriteFile(handle_, in, want, &put, &where)) RaiseLastError();
    if (put == 0) throw Error(ErrorNumber::DeviceIo, "The file could not be written");
    in += put, offset += put, count -= put;
  }
}

void File::RefuseIfLocked() {
  if (!IsOpen()) RaiseNotOpen();
  OVERLAPPED whole{};
  if (!LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                  MAXDWORD, &whole))
    RaiseLastError();
}

void File::Flush() {
  if (!IsOpen()) RaiseNotOpen();
  if (!FlushFileBuffers(handle_)) RaiseLastError();
}

void File::Close() {
  if (!IsOpen()) return;
  HANDLE h = std::exchange(handle_, nullptr);
  // Windows frees the locks of a closed handle only when it gets round to
  // it, so the next open of the file could still be refused: unlock first.
  // A handle that holds no lock fails here with ERROR_NOT_LOCKED, harmlessly.
  OVERLAPPED whole{};
  UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
  if (!CloseHandle(h)) {
    const DWORD code = GetLastError();
    RaiseCloseFailed([code] { RaiseSystemError(code); });
  }
}

#else  // POSIX

namespace {

[[noreturn]] void RaiseErrno(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG: throw Error(ErrorNumber::FileNotFound, "No such file or directory");
    case EACCES:
    case EPERM: throw Error(ErrorNumber::PermissionDenied, "Permission denied");
    case EROFS:
      throw Error(ErrorNumber::PermissionDenied, "Permission denied: the disk is read-only");
    case EISDIR: RaiseFolder();
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      throw Error(ErrorNumber::FileLocked, "The file is locked by another program");
    case EIO: throw Error(ErrorNumber::DeviceIo, "Device I/O error");
    case ENOSPC: throw Error(ErrorNumber::DeviceIo, "The disk is full");
    default: throw Error(ErrorNumber::DeviceIo, std::strerror(code));
  }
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
  if (::stat(path.c_str(), &info) != 0) RaiseErrno(errno);
  if (S_ISDIR(info.st_mode)) RaiseFolder();
  if (!S_ISREG(info.st_mode)) RaiseNotAFile();
  if (Denied(path, R_OK)) return WriteAccess::FileUnreadable;
  if (Denied(path, W_OK)) return WriteAccess::FileReadOnly;
  if (Denied(FolderOf(path), W_OK)) return WriteAccess::FolderReadOnly;
  return WriteAccess::Writable;
}

File File::Open(const std::string& path, Mode mode) {
  if (path.empty()) throw Error(ErrorNumber::FileNotFound, "No file has been chosen");
  // Opening some devices does something (a serial line raises its signals, a
  // tape rewinds), so anything but a regular file is refused before it is
  // opened. The open is non-blocking all the same, and checked again once
  // open, in case the path was replaced in between (a pipe would block).
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) RaiseErrno(errno);
  if (S_ISDIR(before.st_mode)) RaiseFolder();
  if (!S_ISREG(before.st_mode)) RaiseNotAFile();
  const int flags =
      (mode == Mode::ReadWrite ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) RaiseErrno(errno);
  File file;
  file.fd_ = fd;
  struct stat info {};
  if (::fstat(fd, &info) != 0) RaiseErrno(errno);
  if (S_ISDIR(info.st_mode)) RaiseFolder();
  if (!S_ISREG(info.st_mode)) RaiseNotAFile();
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) RaiseErrno(errno);
  return file;
}

bool File::IsOpen() const {
  return fd_ >= 0;
}

std::uint64_t File::Size() const {
  if (!IsOpen()) RaiseNotOpen();
  struct stat info {};
  if (::fstat(fd_, &info) != 0) RaiseErrno(errno);
  return static_cast<std::uint64_t>(info.st_size);
}

FileIdentity File::Identity() const {
  if (!IsOpen()) RaiseNotOpen();
  struct stat info {};
  if (::fstat(fd_, &info) != 0) RaiseErrno(errno);
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

void File::ReadAt(std::uint64_t offset, void* data, std::size_t count) const {
  if (!IsOpen()) RaiseNotOpen();
  auto* out = static_cast<unsigned char*>(data);
  while (count > 0) {
    const ssize_t got = ::pread(fd_, out, count, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      RaiseErrno(errno);
    }
    if (got == 0) RaiseTooShort();
    out += got, offset += static_cast<std::uint64_t>(got), count -= static_cast<std::size_t>(got);
  }
}

void File::WriteAt(std::uint64_t offset, const void* data, std::size_t count) {
  if (!IsOpen()) RaiseNotOpen();
  const auto* in = static_cast<const unsigned char*>(data);
  while (count > 0) {
    const ssize_t put = ::pwrite(fd_, in, count, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      RaiseErrno(errno);
    }
    if (put == 0) throw Error(ErrorNumber::DeviceIo, "The file could not be written");
    in += put, offset += static_cast<std::uint64_t>(put), count -= static_cast<std::size_t>(put);
  }
}

namespace {

[[noreturn]] void RaiseLocked() {
  throw Error(ErrorNumber::FileLocked, "The file is locked by another program");
}

#ifdef __linux__
// Whether the kernel's table of locks lists an flock() lock on the file.
// Linux keeps flock locks apart from record locks, and no call asks for
// them without taking one; /proc/locks lists every lock as
//   "<n>: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF"
// with the device in hexadecimal, and waiters marked "->". A system without
// /proc tells nothing, and the write goes ahead as it did before.
// (On the BSDs and macOS flock and record locks are one kind, which F_GETLK
// reports.)
bool HasFlockLock(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) RaiseErrno(errno);
  char device[64];
  std::snprintf(device, sizeof device, "%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, where;
    fields >> number >> kind;
    if (kind == "->") continue;  // waits for a lock, holds none
    fields >> mode >> access >> pid >> where;
    if (kind == "FLOCK" && where == device) return true;
  }
  return false;
}
#endif

}  // namespace

void File::RefuseIfLocked() {
  if (!IsOpen()) RaiseNotOpen();
  // A write lock is what our write would need: any lock of another process
  // on any byte, shared or exclusive, conflicts with it. The open file
  // description query also sees this process's other descriptors' locks.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  int result = -1;
#ifdef F_OFD_GETLK
  result = ::fcntl(fd_, F_OFD_GETLK, &whole);
  if (result != 0 && errno == EINVAL) {  // a kernel older than 3.15
    whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    result = ::fcntl(fd_, F_GETLK, &whole);
  }
#else
  result = ::fcntl(fd_, F_GETLK, &whole);
#endif
  if (result != 0) RaiseErrno(errno);
  if (whole.l_type != F_UNLCK) RaiseLocked();
#ifdef __linux__
  if (HasFlockLock(fd_)) RaiseLocked();
#endif
}

void File::Flush() {
  if (!IsOpen()) RaiseNotOpen();
  if (::fsync(fd_) != 0) RaiseErrno(errno);
}

void File::Close() {
  if (!IsOpen()) return;
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) {
    const int code = errno;
    RaiseCloseFailed([code] { RaiseErrno(code); });
  }
}

#endif

}  // namespace quorrin
