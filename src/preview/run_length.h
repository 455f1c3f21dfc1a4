// Run-length data (RLE8, RLE4 and OS/2's 24-bit RLE), decoded in file order
// into the reduced picture.
#pragma once

#include "common/file_access.h"
#include "preview/bitmap_preview.h"
#include "preview/plan.h"

namespace quorrin::preview {

// The preview of the run-length data `plan` describes. Runs past a row's end
// are cut there; pixels the codes skip, codes past the picture's last row
// and a stream that stops early leave pixels missing (kMissing).
PreviewPicture ReduceRunLength(const File& file, const Plan& plan, const Geometry& geometry);

}  // namespace quorrin::preview
