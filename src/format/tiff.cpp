// TIFF and BigTIFF: each image's directory in the chain is one field, "TIFF
// IFD 0", "TIFF IFD 1", ...; the chain is followed with every directory's
// offset kept, so a loop is an error, and never further than kMaxPages.
#include <set>
#include <vector>

#include "common/error.h"
#include "format/ifd.h"
#include "format/jpeg_segments.h"

namespace quorrin::format {

namespace {

constexpr std::size_t kMaxPages = 10000;

// Whether page i's resolution values lie in another page's directory or
// values: one write would then change two pages, or break one.
bool SharesBytes(const std::vector<IfdTags>& pages, std::size_t i) {
  for (const auto* tag : {&pages[i].x, &pages[i].y}) {
    if (!*tag) continue;
    for (std::size_t j = 0; j < pages.size(); ++j) {
      if (j == i) continue;
      const IfdTags& other = pages[j];
      if (Overlap((*tag)->offset, 8, other.offset, other.end - other.offset) ||
          (other.x && Overlap((*tag)->offset, 8, other.x->offset, 8)) ||
          (other.y && Overlap((*tag)->offset, 8, other.y->offset, 8)))
        return true;
    }
  }
  return false;
}

// Photoshop and other editors repeat the resolution in IFD0's XMP packet
// and image resources; they are written too, so no reader sees the old one.
void AddRecords(const ByteSource& source, const TiffFrame& frame, const std::vector<IfdTags>& pages,
                Layout& layout) {
  const IfdTags& tags = pages.front();
  // A record written over a directory or a resolution value would break it.
  for (const auto& block : {tags.xmp, tags.photoshop}) {
    if (!block) continue;
    bool overlaps = Overlap(block->first, block->second, 0, frame.bigTiff ? 16 : 8);
    for (const IfdTags& page : pages)
      overlaps = overlaps ||
                 Overlap(block->first, block->second, page.offset, page.end - page.offset) ||
                 (page.x && Overlap(block->first, block->second, page.x->offset, 8)) ||
                 (page.y && Overlap(block->first, block->second, page.y->offset, 8));
    if (overlaps) RaiseMalformed("IFD0's XMP or Photoshop record lies on top of a directory");
  }
  if (tags.xmp) {
    const Bytes packet =
        ReadExactly(source, tags.xmp->first, static_cast<std::size_t>(tags.xmp->second), "XMP");
    AddXmpPacket(tags.xmp->first, std::string(packet.begin(), packet.end()), layout);
  }
  if (tags.photoshop) {
    SegmentData block{0, tags.photoshop->first, {}};
    block.data = ReadExactly(source, block.offset, static_cast<std::size_t>(tags.photoshop->second),
                             "Photoshop's image resources");
    AddImageResources(block, 0, layout);
  }
}

}  // namespace

Layout ReadTiffLayout(const ByteSource& source) {
  const TiffFrame frame = ReadTiffHeader(source, 0, source.Size(), "the TIFF file");
  Layout layout;
  layout.image.format = Format::Tiff;
  std::set<std::uint64_t> seen;
  std::vector<IfdTags> pages;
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
    pages.push_back(tags);
    offset = tags.next;
  }
  for (std::size_t i = 0; i < pages.size(); ++i) {
    IfdTags& tags = pages[i];
    if (!tags.problem && SharesBytes(pages, i))
      tags.problem = "has a resolution value in bytes another page uses";
    IfdField field = *MakeIfdField(tags, frame, "TIFF IFD " + std::to_string(i), false);
    if (field.field.notWritable && !layout.image.refusal)
      layout.image.refusal = field.field.notWritable;
    layout.Add(std::move(field.field), std::move(field.planner));
  }
  if (!pages.empty()) AddRecords(source, frame, pages, layout);
  for (const ResolutionField& field : layout.image.fields)
    if (field.notWritable && !layout.image.refusal) layout.image.refusal = field.notWritable;
  if (layout.image.fields.empty())
    layout.image.refusal =
        Error(ErrorNumber::NotWritableInPlace, "The TIFF file holds no image directory");
  return layout;
}

}  // namespace quorrin::format
