#include "window/qt/preview_loader.h"

#include <QIODevice>
#include <QImageReader>
#include <algorithm>
#include <memory>

#include "common/error.h"
#include "common/file_access.h"
#include "preview/bitmap_preview.h"
#include "window/picture_refusal.h"
#include "window/qt/file_dialog.h"

namespace quorrin {

namespace {

constexpr std::uint64_t kMegabyte = std::uint64_t{1} << 20;

// Lets Qt's reader read a stream inside the file already opened, so that
// the path is opened only once (whatever is put in its place meanwhile, a
// pipe that would block, is never touched) and the reader sees only the
// stream's bytes.
class StreamDevice : public QIODevice {
 public:
  StreamDevice(const File& file, std::uint64_t offset, std::uint64_t length)
      : file_(file), offset_(offset), size_(static_cast<qint64>(length)) {
    open(QIODevice::ReadOnly);
  }
  bool isSequential() const override { return false; }
  qint64 size() const override { return size_; }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    const qint64 at = pos();
    const qint64 count = std::min(maxSize, size_ - at);
    if (count <= 0) return 0;
    try {
      file_.ReadAt(offset_ + static_cast<std::uint64_t>(at), data, static_cast<std::size_t>(count));
    } catch (const Error& e) {
      setErrorString(QString::fromStdString(e.Description()));
      return -1;
    }
    return count;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  const File& file_;
  std::uint64_t offset_;
  qint64 size_;
};

QImage ToImage(PreviewPicture picture) {
  // The image takes over the decoder's pixels instead of copying them.
  auto* pixels = new PictureBuffer(std::move(picture.pixels));
  return QImage(
      reinterpret_cast<uchar*>(pixels->data()), static_cast<int>(picture.width),
      static_cast<int>(picture.height), static_cast<qsizetype>(picture.width) * 4,
      picture.hasAlpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32,
      [](void* owned) { delete static_cast<PictureBuffer*>(owned); }, pixels);
}

// A PNG or JPEG inside the bitmap (or renamed to one): only its own bytes go
// to Qt's reader, within the memory the core allows for it.
QImage ReadEmbedded(const File& file, const EmbeddedStream& stream) {
  StreamDevice device(file, stream.offset, stream.length);
  QImageReader reader(&device, stream.format == EmbeddedStream::Format::Png ? "png" : "jpeg");
  // Qt counts in whole megabytes, and 0 would mean no limit at all.
  reader.setAllocationLimit(
      static_cast<int>(std::max<std::uint64_t>(1, (stream.maxBytes + kMegabyte - 1) / kMegabyte)));
  const QSize size(static_cast<int>(stream.outWidth), static_cast<int>(stream.outHeight));
  if (size != QSize(static_cast<int>(stream.width), static_cast<int>(stream.height)))
    reader.setScaledSize(size);
  QImage image = reader.read();
  if (image.isNull()) RefuseEmbedded(stream, {EmbeddedFault::Unreadable});
  if (image.size() != size)
    image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  if (image.hasAlphaChannel()) {
    // Shown over the same checkerboard as the core's own pictures.
    PreviewPicture flat;
    flat.width = static_cast<std::uint32_t>(image.width());
    flat.height = static_cast<std::uint32_t>(image.height());
    flat.hasAlpha = true;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    flat.pixels.resize(static_cast<std::size_t>(flat.width) * flat.height);
    for (int y = 0; y < argb.height(); ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(argb.constScanLine(y));
      std::copy(row, row + argb.width(),
                flat.pixels.begin() + static_cast<std::ptrdiff_t>(y) * argb.width());
    }
    FlattenOverCheckerboard(flat);
    return ToImage(std::move(flat));
  }
  return image;
}

}  // namespace

QImage LoadPreview(const QString& path) {
  return LoadPreview(NativePath(path));
}

QImage LoadPreview(const std::string& nativePath) {
  return LoadPreviewWith(nativePath, ToImage, ReadEmbedded);
}

}  // namespace quorrin
