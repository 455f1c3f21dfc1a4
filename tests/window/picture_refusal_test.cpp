// A face's road from a path to its picture, and the words of every refusal
// on it: the core's picture or the embedded stream goes to the face's own
// maker, and whatever fails on the way is the picture refused, once, with
// the reason a person can read.
#include "window/picture_refusal.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

#include "support/bitmap_writer.h"
#include "support/expect_error.h"
#include "support/stream_headers.h"
#include "support/temp_folder.h"

namespace quorrin {
namespace {

using testing::Bytes;

constexpr const char* kCannot = "The picture cannot be shown: ";

Bytes PngInsideABitmap(std::uint32_t width, std::uint32_t height) {
  testing::BitmapShape shape;
  shape.width = static_cast<std::int32_t>(width);
  shape.height = static_cast<std::int32_t>(height);
  shape.bitCount = 0;
  shape.compression = 5;
  return testing::WithPixelData(shape, testing::Png(width, height, 200));
}

EmbeddedStream StreamOf(EmbeddedStream::Format format) {
  EmbeddedStream stream;
  stream.format = format;
  stream.maxBytes = std::uint64_t{40} << 20;
  return stream;
}

TEST(PictureRefusalTest, EachFaultInItsWords) {
  const auto png = StreamOf(EmbeddedStream::Format::Png);
  const auto jpeg = StreamOf(EmbeddedStream::Format::Jpeg);
  const struct {
    const char* name;
    EmbeddedStream stream;
    EmbeddedFailure failure;
    const char* reason;
  } cases[] = {
      {"unreadable",
       png,
       {EmbeddedFault::Unreadable},
       "its embedded picture is damaged or incomplete"},
      {"empty-png", png, {EmbeddedFault::Empty}, "its PNG picture is empty"},
      {"empty-jpeg", jpeg, {EmbeddedFault::Empty}, "its JPEG picture is empty"},
      {"stream-too-long",
       jpeg,
       {EmbeddedFault::StreamTooLong},
       "its JPEG picture takes more than the 40 MB a preview may take"},
      {"picture-too-large",
       png,
       {EmbeddedFault::PictureTooLarge, {}, 9000, 5000},
       "its PNG picture of 9000 x 5000 pixels needs more than the 40 MB a preview may take"},
      {"not-a-picture",
       png,
       {EmbeddedFault::NotAPicture},
       "this is not a picture in a format this program can read"},
      {"out-of-memory",
       jpeg,
       {EmbeddedFault::OutOfMemory},
       "there is not enough memory to decode it"},
      {"no-pixels", png, {EmbeddedFault::NoPixels}, "the picture has no pixels"},
      {"decoder-missing",
       png,
       {EmbeddedFault::DecoderMissing, "ole32.dll"},
       "the system's image decoder (ole32.dll) is missing"},
      {"decoder-failed",
       jpeg,
       {EmbeddedFault::DecoderFailed, "scale the picture"},
       "the system's decoder failed to scale the picture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_ERROR(RefuseEmbedded(c.stream, c.failure), ErrorNumber::PictureUnreadable,
                 std::string(kCannot) + c.reason);
  }
}

TEST(PictureRefusalTest, APictureTooLargeIsRefusedInTheDecodersOwnWords) {
  // The core refuses a stream whose header claims too much before any
  // reader allocates; a face's reader that finds the same says the same.
  testing::TempFolder folder;
  const std::string path = folder.Write("huge.bmp", testing::Png(16384, 16384, 261 * 1024));
  std::string core;
  try {
    MakePreview(File::Open(path, File::Mode::Read));
  } catch (const Error& e) {
    core = e.Description();
  }
  ASSERT_FALSE(core.empty());
  EXPECT_ERROR(RefuseEmbedded(StreamOf(EmbeddedStream::Format::Png),
                              {EmbeddedFault::PictureTooLarge, {}, 16384, 16384}),
               ErrorNumber::PictureUnreadable, core);
}

TEST(PictureRefusalTest, TheCoresPictureGoesToTheFacesMakerAndAStreamToItsReader) {
  testing::TempFolder folder;
  const std::string plain =
      folder.Write("plain.bmp", testing::EncodeBitmap(testing::MakeShape(40, 24, 5, 3),
                                                      [](auto, auto) { return 0x336699u; }));
  const std::string inside = folder.Write("inside.bmp", PngInsideABitmap(30, 20));

  int made = 0, read = 0;
  const auto fromCore = [&made](PreviewPicture&& picture) {
    ++made;
    EXPECT_EQ(picture.width, 5u);
    EXPECT_EQ(picture.height, 3u);
    EXPECT_EQ(picture.pixels.at(0), 0xFF336699u);
    return std::string("core");
  };
  const auto fromStream = [&read](const File& file, const EmbeddedStream& stream) {
    ++read;
    EXPECT_EQ(stream.format, EmbeddedStream::Format::Png);
    EXPECT_EQ(stream.offset, 14u + 40u);
    EXPECT_EQ(stream.length, 200u);
    EXPECT_EQ(stream.outWidth, 30u);
    // The file the core read, still open for the reader.
    std::array<unsigned char, 4> signature{};
    file.ReadAt(stream.offset, signature.data(), signature.size());
    EXPECT_EQ(signature, (std::array<unsigned char, 4>{0x89, 'P', 'N', 'G'}));
    return std::string("stream");
  };
  EXPECT_EQ(LoadPreviewWith(plain, fromCore, fromStream), "core");
  EXPECT_EQ(made, 1);
  EXPECT_EQ(read, 0);
  EXPECT_EQ(LoadPreviewWith(inside, fromCore, fromStream), "stream");
  EXPECT_EQ(made, 1);
  EXPECT_EQ(read, 1);
}

TEST(PictureRefusalTest, EveryFailureOnTheWayIsTheRefusedPictureOnce) {
  testing::TempFolder folder;
  const std::string plain = folder.Write(
      "plain.bmp",
      testing::EncodeBitmap(testing::MakeShape(40, 24, 2, 2), [](auto, auto) { return 0u; }));
  const std::string inside = folder.Write("inside.bmp", PngInsideABitmap(4, 4));
  const std::string empty = folder.Write("empty.bmp", {});
  const std::string missing = folder.PathOf("gone.bmp");
  std::string noFile;
  try {
    File::Open(missing, File::Mode::Read);
  } catch (const Error& e) {
    noFile = e.Description();
  }
  ASSERT_FALSE(noFile.empty());

  using Maker = std::function<int()>;
  const Maker fine = [] { return 0; };
  const struct {
    const char* name;
    std::string path;
    Maker fromCore, fromStream;
    std::string description;
  } cases[] = {
      {"missing-file", missing, fine, fine, kCannot + noFile},
      {"refused-by-the-core", empty, fine, fine, std::string(kCannot) + "the file is empty"},
      {"memory-runs-out", plain, []() -> int { throw std::bad_alloc(); }, fine,
       std::string(kCannot) + "there is not enough memory to decode it"},
      {"the-faces-own-error", inside, fine,
       []() -> int { throw Error(ErrorNumber::OutOfMemory, "Out of memory for the preview"); },
       std::string(kCannot) + "Out of memory for the preview"},
      // Already a refusal: not said twice.
      {"the-readers-refusal", inside, fine,
       []() -> int { RefuseEmbedded(StreamOf(EmbeddedStream::Format::Png), {}); },
       std::string(kCannot) + "its embedded picture is damaged or incomplete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_ERROR(LoadPreviewWith(
                     c.path, [&](PreviewPicture&&) { return c.fromCore(); },
                     [&](const File&, const EmbeddedStream&) { return c.fromStream(); }),
                 ErrorNumber::PictureUnreadable, c.description);
  }
}

TEST(PictureRefusalTest, AFaultThatIsNoFileOrPictureErrorIsLeftToTheHandlers) {
  // Not a refused picture: FormMain reports it as the internal error it is.
  testing::TempFolder folder;
  const std::string plain = folder.Write(
      "plain.bmp",
      testing::EncodeBitmap(testing::MakeShape(40, 24, 2, 2), [](auto, auto) { return 0u; }));
  EXPECT_THROW(LoadPreviewWith(
                   plain, [](PreviewPicture&&) -> int { throw std::logic_error("bug"); },
                   [](const File&, const EmbeddedStream&) { return 0; }),
               std::logic_error);
}

}  // namespace
}  // namespace quorrin
