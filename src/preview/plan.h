// The plan: a bitmap's headers turned into its geometry, its pixel format and
// where its pixels are, checked against the file's real size; and the size
// and thread count of the preview made from it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/file_access.h"
#include "preview/pixel_format.h"
#include "preview/preview_types.h"

namespace quorrin::preview {

// One positioned read is at most this long, so a very wide row costs no more
// memory than a narrow one.
constexpr std::uint64_t kMaxRead = 1u << 20;
// The bytes of the file one piece of work covers while several threads
// reduce a picture: small enough that the pieces, read in file order, keep
// the reducing threads busy from the first megabyte on.
constexpr std::uint64_t kPieceBytes = 512u << 10;

enum class Coding { Plain, Rle4, Rle8, Rle24, Png, Jpeg };

// Everything the decoder needs, checked against the file's real size.
struct Plan : PixelFormat {
  BitmapLayout layout;
  bool commonLayout = false;  // one of the layouts DecodePreview answers for
  Coding coding = Coding::Plain;
  std::uint64_t fileSize = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool topDown = false;
  bool alpha = false;          // the pixels carry alpha
  std::uint64_t stride = 0;    // bytes from one row to the next
  std::uint64_t rowBytes = 0;  // bytes that hold pixels in a row
  std::uint64_t dataStart = 0;
  std::uint64_t dataLength = 0;  // embedded streams only
  std::string refusal;           // why nothing can be shown
};

// The plan of `file`; `refusal` says why it cannot be shown, if it cannot.
Plan MakePlan(const File& file);

// "width x height".
std::string Dimensions(std::uint64_t width, std::uint64_t height);

// The refusal of a file that ends before the pixels its header declares.
std::string EndsBeforePixels(const Plan& plan);

// The preview's size and how it is made.
struct Geometry {
  std::uint32_t outWidth = 0;
  std::uint32_t outHeight = 0;
  std::uint32_t rowsPerPreviewRow = 0;
  std::uint32_t threads = 1;
};

Geometry GeometryOf(const Plan& plan, const PreviewOptions& options);

// Row `fileRow` of the file counted from the picture's top, or a row from the
// top counted in the file's order: the one flip serves both ways.
inline std::uint64_t RowOf(const Plan& plan, std::uint64_t fileRow) {
  return plan.topDown ? fileRow : plan.height - 1 - fileRow;
}
// The same flip for the preview's rows.
inline std::uint64_t PreviewRowOf(const Plan& plan, const Geometry& geometry, std::uint64_t i) {
  return plan.topDown ? i : geometry.outHeight - 1 - i;
}

// The preview's size: the picture's, or reduced to maxSide on its longer
// side, keeping the proportions.
void FitInto(std::uint64_t width, std::uint64_t height, std::uint64_t maxSide,
             std::uint32_t& outWidth, std::uint32_t& outHeight);

// The rows, from the file's first, of which a short file holds at least one
// pixel.
std::uint64_t PresentRows(const Plan& plan);

// Whether any row the preview samples holds a pixel of a short file.
bool ShowsAnything(const Plan& plan, const Geometry& geometry);

}  // namespace quorrin::preview
