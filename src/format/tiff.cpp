// TIFF and BigTIFF: each image's directory in the chain is one field, "TIFF
// IFD 0", "TIFF IFD 1", ...; the chain is followed with every directory's
// offset kept, so a loop is an error, and never further than kMaxPages.
#include <set>

#include "common/error.h"
#include "format/ifd.h"

namespace quorrin::format {

namespace {

constexpr std::size_t kMaxPages = 10000;

}  // namespace

Layout ReadTiffLayout(const ByteSource& source) {
  const TiffFrame frame = ReadTiffHeader(source, 0, source.Size(), "the TIFF file");
  Layout layout;
  layout.image.format = Format::Tiff;
  std::set<std::uint64_t> seen;
  for (std::uint64_t offset = frame.firstIfd; offset != 0;) {
    const std::string name = "TIFF IFD " + std::to_string(seen.size());
    if (!seen.insert(offset).second) RaiseMalformed("the chain of TIFF directories loops");
    if (seen.size() > kMaxPages)
      RaiseMalformed("the file claims more than " + std::to_string(kMaxPages) + " pages");
    const IfdTags tags = ReadIfd(source, frame, offset, name);
    if (seen.size() == 1) {
      layout.image.width = tags.width;
      layout.image.height = tags.height;
    }
    IfdField field = *MakeIfdField(tags, frame, name, false);
    if (field.field.notWritable && !layout.image.refusal)
      layout.image.refusal = field.field.notWritable;
    layout.Add(std::move(field.field), std::move(field.planner));
    offset = tags.next;
  }
  if (layout.image.fields.empty())
    layout.image.refusal =
        Error(ErrorNumber::NotWritableInPlace, "The TIFF file holds no image directory");
  return layout;
}

}  // namespace quorrin::format
