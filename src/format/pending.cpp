// Formats told apart by their signature whose fields are not read yet.
#include "common/error.h"
#include "format/located_field.h"

namespace quorrin::format {

namespace {

Layout Pending(Format format) {
  Layout layout;
  layout.image.format = format;
  layout.image.refusal =
      Error(ErrorNumber::NotAnImage,
            std::string("Resolution fields of ") + FormatName(format) + " files are not read yet");
  return layout;
}

}  // namespace

Layout ReadPngLayout(const ByteSource&) {
  return Pending(Format::Png);
}

}  // namespace quorrin::format
