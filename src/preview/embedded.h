// Embedded streams: a PNG or JPEG picture inside a bitmap (or renamed to
// one), whose own header decides what the toolkit's reader may allocate.
#pragma once

#include "common/file_access.h"
#include "preview/preview_types.h"

namespace quorrin::preview {

struct Plan;

// The stream `plan` points at, with the bounds to read it within. Refuses a
// stream whose header cannot be read or whose picture needs too much memory.
EmbeddedStream EmbeddedOf(const File& file, const Plan& plan, const PreviewOptions& options);

}  // namespace quorrin::preview
