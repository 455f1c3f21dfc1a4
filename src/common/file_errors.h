// The errors both implementations of the file layer raise in the same words.
#pragma once

#include <string>

namespace quorrin::file_errors {

[[noreturn]] void RaiseTooShort();
[[noreturn]] void RaiseNotOpen();
[[noreturn]] void RaiseNotAFile();
[[noreturn]] void RaiseFolder();
[[noreturn]] void RaiseLocked();
[[noreturn]] void RaiseTruncated();
// `reason` is the system's, in the words the file layer gives it.
[[noreturn]] void RaiseCloseFailed(const std::string& reason);
[[noreturn]] void RaiseNotDurable(const std::string& reason);

}  // namespace quorrin::file_errors
