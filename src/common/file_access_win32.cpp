// The file layer on Windows.
#include <windows.h>

#include <optional>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "common/file_access.h"
#include "common/file_errors.h"
#include "common/file_seams.h"
#include "common/wide_text.h"

namespace quorrin {

using namespace file_errors;

namespace {

HANDLE Handle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

std::string SystemDescription(DWORD code) {
  wchar_t text[512] = {};
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                     text, sizeof text / sizeof text[0], nullptr);
  std::string description = Utf8(std::wstring_view(text, length));
  while (!description.empty() && (description.back() == '\n' || description.back() == '\r' ||
                                  description.back() == ' ' || description.back() == '.'))
    description.pop_back();
  if (description.empty()) description = "System error " + std::to_string(code);
  return description;
}

// The same numbers and words as the POSIX implementation gives for the same
// causes.
Error SystemError(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return Error(ErrorNumber::FileNotFound, "No such file or directory");
    case ERROR_ACCESS_DENIED: return Error(ErrorNumber::PermissionDenied, "Permission denied");
    case ERROR_WRITE_PROTECT:
      return Error(ErrorNumber::PermissionDenied, "Permission denied: the disk is read-only");
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return Error(ErrorNumber::FileLocked, "The file is locked by another program");
    case ERROR_HANDLE_EOF:
      return Error(ErrorNumber::FileTooShort,
                   "The file ends before the bytes that were to be read");
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return Error(ErrorNumber::DeviceIo, "The disk is full");
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE: return Error(ErrorNumber::DeviceIo, "Device I/O error");
    default: return Error(ErrorNumber::DeviceIo, SystemDescription(code));
  }
}

[[noreturn]] void RaiseLastError() {
  throw SystemError(GetLastError());
}

// Paths come as UTF-8; a text that is not valid UTF-8 is taken as the
// system's 8-bit code page, the other form the window may hand over.
std::wstring PathText(const std::string& text) {
  std::optional<std::wstring> wide = WideFrom(text, CP_UTF8, MB_ERR_INVALID_CHARS);
  if (!wide) wide = WideFrom(text, CP_ACP, 0);
  if (!wide) throw Error(ErrorNumber::FileNotFound, "No such file or directory");
  return *wide;
}

}  // namespace

std::wstring SystemPath(const std::string& path, std::size_t room) {
  std::wstring wide = PathText(path);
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

// What Windows tells without opening the file for writing: its read-only
// attribute and a read-only (write-protected) volume.
bool ReadOnlyByAttributes(const std::wstring& wide, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_READONLY) return true;
  std::wstring volume(wide.size() + 2, L'\0');
  DWORD flags = 0;
  return GetVolumePathNameW(wide.c_str(), volume.data(), static_cast<DWORD>(volume.size())) &&
         GetVolumeInformationW(volume.c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
         (flags & FILE_READ_ONLY_VOLUME);
}

// Wine lets a handle with write access be opened on a file whose read-only
// attribute is set (Windows refuses it), and the attribute may be set after
// the file was opened: it is looked at on the handle before a write.
void RefuseReadOnlyAttribute(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) RaiseLastError();
  if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) throw SystemError(ERROR_ACCESS_DENIED);
}

}  // namespace

namespace {

// The attributes of a path that names something other than a folder; raises
// for no path, a missing one and a folder.
DWORD AttributesOfNonFolder(const std::string& path, const std::wstring& wide) {
  if (path.empty()) throw Error(ErrorNumber::FileNotFound, "No file has been chosen");
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) RaiseLastError();
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) RaiseFolder();
  return attributes;
}

}  // namespace

// An access list that denies writing, the permissions of a network share and
// another program's sharing mode show only when the file is opened for
// writing, so Apply reports those.
WriteAccess CheckWriteAccess(const std::string& path) {
  const std::wstring wide = SystemPath(path);
  const DWORD attributes = AttributesOfNonFolder(path, wide);
  if (attributes & FILE_ATTRIBUTE_DEVICE) RaiseNotAFile();
  if (ReadOnlyByAttributes(wide, attributes)) return WriteAccess::FileReadOnly;
  return WriteAccess::Writable;
}

File File::Open(const std::string& path, Mode mode, Seen) {
  const std::wstring wide = SystemPath(path);
  AttributesOfNonFolder(path, wide);  // raises for no path, a missing one and a folder
  const bool write = mode == Mode::ReadWrite;
  // A writer shares reading only, so no other program writes, or shortens
  // the file, at the same time; a reader stands in nobody's way, not even of
  // renaming or deleting.
  HANDLE h =
      CreateFileW(wide.c_str(), write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                  write ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) RaiseLastError();
  File file;
  file.handle_ = reinterpret_cast<std::intptr_t>(h);
  if (GetFileType(h) != FILE_TYPE_DISK) RaiseNotAFile();
  if (write) RefuseReadOnlyAttribute(h);
  // The 64-bit index names a file on NTFS and FAT; ReFS has 128-bit file IDs
  // whose low half this reports (GetFileInformationByHandleEx would give all
  // of it, from Windows 8 on).
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) RaiseLastError();
  file.identity_ = {info.dwVolumeSerialNumber,
                    std::uint64_t{info.nFileIndexHigh} << 32 | std::uint64_t{info.nFileIndexLow}};
  file.openedSize_ = std::uint64_t{info.nFileSizeHigh} << 32 | std::uint64_t{info.nFileSizeLow};
  file.links_ = info.nNumberOfLinks;
  file.modified_ = {
      static_cast<std::int64_t>(std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 |
                                info.ftLastWriteTime.dwLowDateTime),
      0};
  return file;
}

std::uint64_t File::Size() const {
  if (!IsOpen()) RaiseNotOpen();
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(Handle(handle_), &size)) RaiseLastError();
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::size_t File::ReadUpTo(std::uint64_t offset, void* data, std::size_t count) const {
  if (!IsOpen()) RaiseNotOpen();
  auto* out = static_cast<unsigned char*>(data);
  std::size_t total = 0;
  while (total < count) {
    // On a handle opened without FILE_FLAG_OVERLAPPED the offset in the
    // OVERLAPPED makes this a positioned, synchronous read.
    OVERLAPPED where = At(offset + total);
    DWORD got = 0;
    const std::size_t left = count - total;
    const DWORD want = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    if (!ReadFile(Handle(handle_), out + total, want, &got, &where)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      RaiseLastError();
    }
    if (got == 0) break;
    total += got;
  }
  return total;
}

void File::WriteAt(std::uint64_t offset, const void* data, std::size_t count) {
  if (!IsOpen()) RaiseNotOpen();
  const auto* in = static_cast<const unsigned char*>(data);
  while (count > 0) {
    OVERLAPPED where = At(offset);
    DWORD put = 0;
    const DWORD want = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
    if (!WriteFile(Handle(handle_), in, want, &put, &where)) RaiseLastError();
    if (put == 0) throw Error(ErrorNumber::DeviceIo, "The file could not be written");
    in += put, offset += put, count -= put;
  }
}

// A writer's handle shares no writing, so no other program can shorten the
// file while it is open; the length is checked after the write all the same.
void File::WriteInside(std::uint64_t offset, const void* data, std::size_t count) {
  if (!IsOpen()) RaiseNotOpen();
  if (offset + count > openedSize_) RaiseTooShort();
  seams::BeforeLengthCheck();
  if (Size() < openedSize_) RaiseTruncated();
  seams::BeforeWrite();
  RefuseReadOnlyAttribute(Handle(handle_));
  WriteAt(offset, data, count);
  if (Size() < openedSize_) RaiseTruncated();
}

namespace {

// An exclusive lock on every byte the file may ever have, or the error of
// the lock another handle holds; never waits.
void LockWhole(HANDLE handle, OVERLAPPED& whole) {
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                  MAXDWORD, &whole))
    RaiseLastError();
}

}  // namespace

// Windows has no way to ask about a lock: this takes one and gives it back.
void File::RefuseIfLocked() {
  if (!IsOpen()) RaiseNotOpen();
  OVERLAPPED whole{};
  LockWhole(Handle(handle_), whole);
  UnlockFileEx(Handle(handle_), 0, MAXDWORD, MAXDWORD, &whole);
}

void File::LockForWriting() {
  if (!IsOpen()) RaiseNotOpen();
  OVERLAPPED whole{};
  LockWhole(Handle(handle_), whole);
}

// The read-only attribute and volume, and locks; an access list or another
// program's sharing mode show only when the file is opened for writing.
void File::RefuseIfNotWritable(const std::string& path) {
  if (!IsOpen()) RaiseNotOpen();
  const std::wstring wide = SystemPath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) RaiseLastError();
  if (ReadOnlyByAttributes(wide, attributes)) throw SystemError(ERROR_ACCESS_DENIED);
  RefuseIfLocked();
}

void File::SetModificationTime(const FileTime& time) {
  if (!IsOpen()) RaiseNotOpen();
  const auto ticks = static_cast<std::uint64_t>(time.seconds);
  FILETIME written{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
  if (!SetFileTime(Handle(handle_), nullptr, nullptr, &written)) RaiseLastError();
}

void File::Flush() {
  if (!IsOpen()) RaiseNotOpen();
  if (!FlushFileBuffers(Handle(handle_)))
    RaiseNotDurable(SystemError(GetLastError()).Description());
}

DurableBy File::HowDurable() const {
  if (!IsOpen()) RaiseNotOpen();
  return DurableBy::EachFile;
}

void File::SyncFileSystem() {
  Flush();
}

void File::Close() {
  if (!IsOpen()) return;
  HANDLE h = Handle(std::exchange(handle_, kNoHandle));
  // Windows frees the locks of a closed handle only when it gets round to
  // it, so the next open of the file could still be refused: unlock first.
  // A handle that holds no lock fails here with ERROR_NOT_LOCKED, harmlessly.
  OVERLAPPED whole{};
  UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
  if (!CloseHandle(h)) RaiseCloseFailed(SystemError(GetLastError()).Description());
}

bool HoldMissingStandardStreams() {
  return true;
}

}  // namespace quorrin
