// A fast, bounded preview of every Windows and OS/2 bitmap: the rows a
// downscaled picture needs are read in file order, and every preview pixel is
// the average of the source pixels behind it. Memory is bounded by the
// preview, never by what a header claims.
//
// The module, in the order the work goes, this entry point at its top:
// plan.h turns the headers into the picture's geometry and where its pixels
// lie; pixel_format.h reads palettes and bit fields; reduce.h averages
// uncompressed rows, accumulate.h holding its inner loops and averaging.h
// the weights and the rounding; run_length.h decodes run-length codes,
// run_length_scan.h following them without their pixels, read_ahead.h
// reading them ahead of it and run_length_rows.h decoding the sampled rows;
// run_reducer.h reduces rows given as runs (the code-by-code decoding, and
// pictures too wide for per-pixel sums); scheduler.h hands work to the
// common worker pool in file order, with the buffers it is read into;
// checkerboard.h lays alpha over the board; embedded.h sizes a PNG or JPEG
// stream, which is not decoded here: the caller gets the stream's place and
// the bounds to read it within, and hands only that stream to its toolkit's
// reader. preview_types.h, at the bottom, holds the types all of them share
// with the callers.
#pragma once

#include <optional>

#include "common/file_access.h"
// FlattenOverCheckerboard, for the faces' pictures from their own readers.
#include "preview/checkerboard.h"
#include "preview/preview_types.h"

namespace quorrin {

// The layout facts of `file`'s headers, as far as they can be read.
BitmapLayout ReadLayout(const File& file);

// Either a finished picture or a stream to hand on.
struct Preview {
  // Opaque: alpha, and pixels that the file does not hold (skipped by
  // run-length codes, or past the end of a short file), are shown over a
  // light grey checkerboard of 8-pixel squares.
  std::optional<PreviewPicture> picture;
  std::optional<EmbeddedStream> embedded;
};

// The preview of `file`. Raises Error (PictureUnreadable) with a reason a
// person can read when the file holds nothing that can be shown, and the
// file's own errors when reading it fails.
Preview MakePreview(const File& file, const PreviewOptions& options = {});

// The preview of `file` when it is one of the common uncompressed layouts
// (headers of 40 to 124 bytes, 1, 4, 8, 16, 24 or 32 bits, standard masks)
// and whole; otherwise nothing. Pixels as read, alpha not flattened. Raises
// Error only when reading the file fails. A narrower question than MakePreview
// asks, for tests and fuzzing: whether a file is one of those layouts.
std::optional<PreviewPicture> DecodePreview(const File& file, const PreviewOptions& options = {});

}  // namespace quorrin
