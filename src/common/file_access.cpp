// What both implementations of the file layer share: moving and closing a
// File, and the words of the errors they have in common.
#include "common/file_access.h"

#include <utility>

#include "common/error.h"
#include "common/file_errors.h"

namespace quorrin {

namespace file_errors {

void RaiseTooShort() {
  // Callers that know what the bytes were for say so in their own words.
  throw Error(ErrorNumber::FileTooShort, "The file ends before the bytes that were to be read");
}

void RaiseNotOpen() {
  throw Error(ErrorNumber::FileNotOpen, "The file is not open");
}

void RaiseNotAFile() {
  throw Error(ErrorNumber::NotAFile, "This is a device, pipe or socket, not a file");
}

void RaiseFolder() {
  throw Error(ErrorNumber::IsAFolder, "This is a folder, not a file");
}

void RaiseLocked() {
  throw Error(ErrorNumber::FileLocked, "The file is locked by another program");
}

void RaiseTruncated() {
  // WriteInside raises this both before its write and after it, so the new bytes may already be in
  // the file.
  throw Error(ErrorNumber::FileTruncated,
              "Another program shortened the file while it was being written; check it and set "
              "it again");
}

void RaiseCloseFailed(const std::string& reason) {
  throw Error(ErrorNumber::CloseFailed, "The file could not be closed: " + reason);
}

void RaiseNotDurable(const std::string& reason) {
  // Shares DeviceIo with failed reads and writes; only the description tells them apart.
  throw Error(ErrorNumber::DeviceIo, "The change may not have reached the disk: " + reason);
}

}  // namespace file_errors

// The member initializers leave handle_ at kNoHandle, so the assignment finds nothing to close.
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
    handle_ = std::exchange(other.handle_, kNoHandle);
    identity_ = other.identity_;
    openedSize_ = other.openedSize_;
    links_ = other.links_;
    modified_ = other.modified_;
    writeBarred_ = other.writeBarred_;
  }
  return *this;
}

// Open relies on this: it stores the handle before its last checks, and a check that raises closes
// it here.
File::~File() {
  if (!IsOpen()) return;
  try {
    Close();
  } catch (const Error&) {
  }
}

bool File::IsOpen() const {
  return handle_ != kNoHandle;
}

FileIdentity File::Identity() const {
  // identity_ keeps its value after Close() or a move, so without this check a stale identity
  // would be returned.
  if (!IsOpen()) file_errors::RaiseNotOpen();
  return identity_;
}

std::uint64_t File::SizeWhenOpened() const {
  if (!IsOpen()) file_errors::RaiseNotOpen();
  return openedSize_;
}

bool File::HasOtherNames() const {
  if (!IsOpen()) file_errors::RaiseNotOpen();
  return links_ > 1;
}

FileTime File::ModificationTime() const {
  if (!IsOpen()) file_errors::RaiseNotOpen();
  return modified_;
}

void File::ReadAt(std::uint64_t offset, void* data, std::size_t count) const {
  // With 10 bytes in the file, 4 asked for at offset 8 yield 2 and raise; those 2 are already in
  // data.
  if (ReadUpTo(offset, data, count) != count) file_errors::RaiseTooShort();
}

}  // namespace quorrin
