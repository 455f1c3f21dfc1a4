// The error record every failing operation raises: a number the program can
// test and a description a person can read.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace quorrin {

// Numbers are stable: the loading prompt shows them and tests check them.
enum class ErrorNumber : std::int32_t {
  None = 0,
  Overflow = 6,
  OutOfMemory = 7,
  DivisionByZero = 11,
  InvalidOperation = 12,
  Internal = 51,
  FileNotOpen = 52,
  FileNotFound = 53,
  FileLocked = 54,
  DeviceIo = 57,
  FileTooShort = 62,
  NotAFile = 67,
  PermissionDenied = 70,
  // A folder where a file was wanted (the file layer raises nothing else
  // under 75), or a folder that could not be walked.
  IsAFolder = 75,
  PathAccess = 75,
  NotABitmapHeader = 321,
  PictureUnreadable = 481,
  // The number loading passes over without a prompt; the window's error
  // policy gives it to failures that cannot harm (such as CloseFailed after
  // a read).
  PassedOver = 50003,
  // From here on, the program's own numbers.
  CloseFailed = 50004,
  FileReplaced = 50005,
  // Another program shortened the file while its resolution was written.
  FileTruncated = 50006,
  // A request whose resolution rounds to zero pixels per metre.
  ResolutionTooSmall = 50007,
  // A file that is none of the image formats the program reads.
  NotAnImage = 50020,
  // An image whose structure is broken where its resolution fields are
  // looked for (a segment or chunk cut short, an offset past the end, a loop).
  MalformedImage = 50021,
  // A field that states a resolution but cannot be rewritten where it stands
  // (a tag missing, XMP without room, a PNG without pHYs): the whole file is
  // refused, since writing the others would leave the fields disagreeing.
  NotWritableInPlace = 50022,
  // undo: a file no longer holds what its journal says was written.
  ChangedSince = 50040,
  // undo: a journal line that cannot be read or acted on.
  JournalRecord = 50041,
  DialogCancelled = 32755,
};

class Error : public std::exception {
 public:
  Error(ErrorNumber number, std::string description)
      : number_(static_cast<std::int32_t>(number)), description_(std::move(description)) {}
  Error(std::int32_t number, std::string description)
      : number_(number), description_(std::move(description)) {}

  std::int32_t Number() const noexcept { return number_; }
  const std::string& Description() const noexcept { return description_; }
  bool Is(ErrorNumber n) const noexcept { return number_ == static_cast<std::int32_t>(n); }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  std::int32_t number_;
  std::string description_;
};

}  // namespace quorrin
