// The end of quorrin-cli's output: a result that could not be written is no
// success.
#pragma once

#include <cstdio>
#include <string_view>

namespace quorrin::cli {

// Writes `text` to `stream`. Where standard output fails, the reason is kept
// then, for FinishOutput: errno is rewritten by whatever fails next (a file
// that cannot be opened, for one).
void WriteStream(std::FILE* stream, std::string_view text);
// Flushes standard output, keeping the reason where that fails.
void FlushOutput();

// Flushes and closes standard output, then flushes standard error, and
// returns the exit status: `status`, or 1 in place of 0 when either stream
// failed (a full disk, a closed descriptor), with a message on standard error
// where that still works.
int FinishOutput(int status);

// Says that the failure of standard output has been told, with its reason,
// so that FinishOutput does not tell it again.
void OutputFailureReported();

}  // namespace quorrin::cli
