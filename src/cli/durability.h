// Making a batch of resolution writes durable before the program exits.
//
// On Linux (5.8 and later) the writes are left in the page cache and each file
// system that holds a changed file is synced once (syncfs), which reports any
// write that failed: measured on ext4, 10,000 files take a quarter of the time
// of an fsync each, even with fifteen at once. Elsewhere each write is flushed
// as Apply flushes it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "bitmap/header_fields.h"
#include "common/error.h"

namespace quorrin::cli {

// The flush to ask of each WriteResolution in a batch.
Flush BatchFlush();

struct DurabilityFailure {
  std::size_t index;  // into the paths given
  Error error;
};

// After writing with BatchFlush(): makes every write to these files durable,
// and names the files whose write could not be confirmed.
std::vector<DurabilityFailure> MakeDurable(const std::vector<std::string>& paths);

}  // namespace quorrin::cli
