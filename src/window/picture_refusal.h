// Why the preview cannot show a file's picture, in the words every face
// uses, and the one road from a path to a face's picture: the core decodes
// every bitmap, a face's own reader only a PNG or JPEG stream inside one,
// and whatever goes wrong on the way is a refusal of the picture.
// Toolkit-free: a face brings its reader and its picture type.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "common/error.h"
#include "common/file_access.h"
#include "preview/bitmap_preview.h"

namespace quorrin {

// What a face's own reader met in an embedded PNG or JPEG stream.
enum class EmbeddedFault {
  Unreadable,       // the reader gave no picture and no reason
  Empty,            // no bytes, or a preview of no pixels
  StreamTooLong,    // more bytes than a preview may take
  PictureTooLarge,  // more picture memory than a preview may take
  NotAPicture,      // no decoder for the stream's format
  OutOfMemory,
  NoPixels,        // the decoder found a picture of no pixels
  DecoderMissing,  // `detail`: the decoder's library
  DecoderFailed,   // `detail`: the step that failed ("read the picture")
};

struct EmbeddedFailure {
  EmbeddedFault fault = EmbeddedFault::Unreadable;
  std::string detail = {};
  std::uint64_t width = 0, height = 0;  // the picture's, for PictureTooLarge
};

// The reason, after "The picture cannot be shown: ", for `failure` in `stream`.
std::string EmbeddedRefusal(const EmbeddedStream& stream, const EmbeddedFailure& failure);
// Raises Error (PictureUnreadable) with that reason.
[[noreturn]] void RefuseEmbedded(const EmbeddedStream& stream, const EmbeddedFailure& failure);

inline constexpr const char* kNoMemoryToDecode = "there is not enough memory to decode it";
inline constexpr const char* kHoldsNoPicture = "it holds no picture";

// What `load` returns. A refusal of the picture passes as it is; any other
// Error (a file that cannot be opened or read, a picture the face cannot
// make) and memory that runs out become one, with the reason in its words.
template <typename Load>
auto RefusingAsPicture(Load&& load) -> decltype(load()) {
  try {
    return load();
  } catch (const Error& e) {
    if (e.Is(ErrorNumber::PictureUnreadable)) throw;
    RefusePicture(e.Description());
  } catch (const std::bad_alloc&) {
    RefusePicture(kNoMemoryToDecode);
  }
}

// The picture of the file at `path` (as the file layer takes it), which is
// opened once: `fromCore(PreviewPicture&&)` makes the face's picture of what
// the core decoded, `fromStream(const File&, const EmbeddedStream&)` reads an
// embedded stream with the face's reader. Both return the face's picture.
template <typename FromCore, typename FromStream>
auto LoadPreviewWith(const std::string& path, FromCore&& fromCore, FromStream&& fromStream) {
  return RefusingAsPicture([&] {
    const File file = File::Open(path, File::Mode::Read);
    Preview preview = MakePreview(file);
    if (preview.picture) return fromCore(std::move(*preview.picture));
    if (!preview.embedded) RefusePicture(kHoldsNoPicture);
    return fromStream(file, *preview.embedded);
  });
}

}  // namespace quorrin
