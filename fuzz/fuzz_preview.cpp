// Fuzzes the bounded preview decoder: whatever the file, it either hands it
// back or returns a picture no larger than asked, with premultiplied pixels,
// and never reads or allocates beyond what the file holds.
#include "common/error.h"
#include "fuzz_support.h"
#include "preview/bitmap_preview.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace quorrin;
  // The first byte chooses the preview's size and how many rows it averages.
  if (size < 1) return 0;
  PreviewOptions options;
  options.maxSide = 1u + (data[0] & 0x3F);
  options.rowsPerPreviewRow = data[0] >> 6;
  fuzz::WriteScratch(data + 1, size - 1);

  const File file = File::Open(fuzz::ScratchPath(), File::Mode::Read);
  const BitmapLayout layout = ReadLayout(file);
  const std::uint64_t cap = std::uint64_t{1} << 30;
  if (DecodeMemoryBound(file.Size(), layout, cap) > cap) fuzz::Broken("the bound exceeds its cap");
  const std::optional<PreviewPicture> picture = DecodePreview(file, options);
  if (!picture) return 0;
  if (layout.truncated) fuzz::Broken("a truncated file was decoded");
  if (picture->width == 0 || picture->height == 0 || picture->width > options.maxSide ||
      picture->height > options.maxSide)
    fuzz::Broken("the preview has the wrong size");
  if (picture->pixels.size() != std::size_t{picture->width} * picture->height)
    fuzz::Broken("the preview's pixels do not fill it");
  for (const std::uint32_t px : picture->pixels) {
    const std::uint32_t a = px >> 24;
    if ((px >> 16 & 0xFF) > a || (px >> 8 & 0xFF) > a || (px & 0xFF) > a)
      fuzz::Broken("a pixel is not premultiplied");
    if (!picture->hasAlpha && a != 0xFF) fuzz::Broken("an opaque preview has alpha");
  }
  return 0;
}
