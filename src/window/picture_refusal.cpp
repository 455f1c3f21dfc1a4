#include "window/picture_refusal.h"

namespace quorrin {

std::string EmbeddedRefusal(const EmbeddedStream& stream, const EmbeddedFailure& failure) {
  const std::string its =
      std::string("its ") + (stream.format == EmbeddedStream::Format::Png ? "PNG" : "JPEG");
  const std::string budget = std::to_string(stream.maxBytes >> 20) + " MB a preview may take";
  switch (failure.fault) {
    case EmbeddedFault::Unreadable: return "its embedded picture is damaged or incomplete";
    case EmbeddedFault::Empty: return its + " picture is empty";
    case EmbeddedFault::StreamTooLong: return its + " picture takes more than the " + budget;
    case EmbeddedFault::PictureTooLarge:
      return EmbeddedTooLarge(stream.format, failure.width, failure.height, stream.maxBytes);
    case EmbeddedFault::NotAPicture:
      return "this is not a picture in a format this program can read";
    case EmbeddedFault::OutOfMemory: return kNoMemoryToDecode;
    case EmbeddedFault::NoPixels: return "the picture has no pixels";
    case EmbeddedFault::DecoderMissing:
      return "the system's image decoder (" + failure.detail + ") is missing";
    case EmbeddedFault::DecoderFailed: return "the system's decoder failed to " + failure.detail;
  }
  throw Error(ErrorNumber::Internal, "Internal error: a picture's fault has no words");
}

void RefuseEmbedded(const EmbeddedStream& stream, const EmbeddedFailure& failure) {
  RefusePicture(EmbeddedRefusal(stream, failure));
}

}  // namespace quorrin
