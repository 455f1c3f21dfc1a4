// Run-length data (RLE8, RLE4 and OS/2's 24-bit RLE) decoded into the reduced
// picture. The codes must be followed in order, so one thread scans them for
// where each row starts, skipping the rows the preview does not sample
// without touching a pixel, while two others read the file front to back
// into a few buffers ahead of it; the sampled rows are decoded and reduced
// by several threads at once, straight from those buffers. A picture no
// larger than the preview is written straight into it, on one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/file_access.h"
#include "preview/plan.h"
#include "preview/preview_types.h"

namespace quorrin::preview {

// How the work is shared; the defaults suit the program, tests shrink them.
struct RunLengthTuning {
  // The file is read this many bytes at a time, each block into a buffer
  // with half as much again in front for the rows carried over from the
  // block before; 0 picks by the rows' size. The rows a piece of work needs
  // must fit in that half; when they do not, the picture is decoded again on
  // one thread.
  std::size_t bufferBytes = 0;
  // Threads that decode the sampled rows; 0 takes the geometry's.
  std::uint32_t threads = 0;
  // Decodes on one thread, code by code, as the reference for the rest.
  bool serial = false;
};

// The preview of the run-length data `plan` describes, opaque. Runs past a
// row's end are cut there; pixels the codes skip, codes past the picture's
// last row and a stream that stops early leave pixels missing, shown over
// the checkerboard.
PreviewPicture ReduceRunLength(const File& file, const Plan& plan, const Geometry& geometry,
                               const RunLengthTuning& tuning = {});

}  // namespace quorrin::preview
