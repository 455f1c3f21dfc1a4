#include "format/bytes.h"

#include "common/error.h"

namespace quorrin::format {

void RaiseMalformed(const std::string& what) {
  throw Error(ErrorNumber::MalformedImage, "The image is damaged: " + what);
}

Bytes ReadSome(const ByteSource& source, std::uint64_t offset, std::size_t count) {
  Bytes bytes(count);
  bytes.resize(source.ReadUpTo(offset, bytes.data(), count));
  return bytes;
}

Bytes ReadExactly(const ByteSource& source, std::uint64_t offset, std::size_t count,
                  const std::string& what) {
  if (count > kMaxStructureBytes) RaiseMalformed(what + " is larger than any image needs");
  if (!Inside(offset, count, source.Size()))
    RaiseMalformed(what + " runs past the end of the file");
  Bytes bytes = ReadSome(source, offset, count);
  if (bytes.size() != count) RaiseMalformed(what + " runs past the end of the file");
  return bytes;
}

}  // namespace quorrin::format
