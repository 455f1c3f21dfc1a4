// The byte sources, the format names and the unit conversion.
#include <algorithm>
#include <cstring>

#include "common/file_access.h"
#include "format/image_fields.h"

namespace quorrin::format {

std::uint64_t FileSource::Size() const {
  return file_.Size();
}

std::size_t FileSource::ReadUpTo(std::uint64_t offset, void* data, std::size_t count) const {
  return file_.ReadUpTo(offset, data, count);
}

std::size_t MemorySource::ReadUpTo(std::uint64_t offset, void* data, std::size_t count) const {
  if (offset >= size_) return 0;
  const std::size_t n = std::min<std::uint64_t>(count, size_ - offset);
  if (n) std::memcpy(data, data_ + offset, n);
  return n;
}

const char* FormatName(Format format) {
  switch (format) {
    case Format::Bitmap: return "BMP";
    case Format::Jpeg: return "JPEG";
    case Format::Tiff: return "TIFF";
    case Format::Png: return "PNG";
  }
  return "?";
}

double Density::PerMetre() const {
  return quorrin::PerMetre(perUnit, unit);
}

}  // namespace quorrin::format
