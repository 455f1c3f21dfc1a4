// Fuzzes the bounded preview decoder: whatever the file, DecodePreview
// either hands it back or returns a picture no larger than asked, with
// premultiplied pixels; MakePreview returns an opaque picture no larger than
// asked, a stream inside the file with bounds, or a reason, and neither
// reads nor allocates beyond what the file holds.
#include "common/error.h"
#include "fuzz_support.h"
#include "preview/bitmap_preview.h"

namespace {

void CheckPicture(const quorrin::PreviewPicture& picture, std::uint32_t maxSide) {
  using quorrin::fuzz::Broken;
  if (picture.width == 0 || picture.height == 0 || picture.width > maxSide ||
      picture.height > maxSide)
    Broken("the preview has the wrong size");
  if (picture.pixels.size() != std::size_t{picture.width} * picture.height)
    Broken("the preview's pixels do not fill it");
  for (const std::uint32_t px : picture.pixels) {
    const std::uint32_t a = px >> 24;
    if ((px >> 16 & 0xFF) > a || (px >> 8 & 0xFF) > a || (px & 0xFF) > a)
      Broken("a pixel is not premultiplied");
    if (!picture.hasAlpha && a != 0xFF) Broken("an opaque preview has alpha");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace quorrin;
  // The first byte chooses the preview's size, how many rows it averages
  // and whether threads share the work.
  if (size < 1) return 0;
  PreviewOptions options;
  options.maxSide = 1u + (data[0] & 0x1F);
  options.threads = data[0] & 0x20 ? 3 : 1;
  options.rowsPerPreviewRow = data[0] >> 6;
  fuzz::WriteScratch(data + 1, size - 1);

  const File file = File::Open(fuzz::ScratchPath(), File::Mode::Read);
  const BitmapLayout layout = ReadLayout(file);
  if (const std::optional<PreviewPicture> picture = DecodePreview(file, options)) {
    if (layout.truncated) fuzz::Broken("a truncated file was decoded");
    CheckPicture(*picture, options.maxSide);
  }

  try {
    const Preview preview = MakePreview(file, options);
    if (preview.picture.has_value() == preview.embedded.has_value())
      fuzz::Broken("a preview is neither a picture nor a stream, or both");
    if (preview.picture) {
      CheckPicture(*preview.picture, options.maxSide);
      if (preview.picture->hasAlpha) fuzz::Broken("a finished preview has alpha");
    } else {
      const EmbeddedStream& stream = *preview.embedded;
      if (stream.offset >= file.Size() || stream.length > file.Size() - stream.offset ||
          stream.length == 0)
        fuzz::Broken("the stream lies outside the file");
      if (stream.outWidth == 0 || stream.outHeight == 0 || stream.outWidth > options.maxSide ||
          stream.outHeight > options.maxSide)
        fuzz::Broken("the stream's preview has the wrong size");
    }
  } catch (const Error& e) {
    if (!e.Is(ErrorNumber::PictureUnreadable)) throw;
  }
  return 0;
}
