// The reduction of uncompressed pixels: each preview pixel the area average
// of the source behind it, the rows read in file order by several threads.
#pragma once

#include "common/file_access.h"
#include "preview/plan.h"
#include "preview/preview_types.h"

namespace quorrin::preview {

// The preview of the uncompressed pixels `plan` describes, at the size
// `geometry` gives; alpha not yet flattened.
PreviewPicture ReducePlain(const File& file, const Plan& plan, const Geometry& geometry);

}  // namespace quorrin::preview
