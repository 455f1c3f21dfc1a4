#include "window/qt/preview_loader.h"

#include <QIODevice>
#include <QImageReader>
#include <algorithm>
#include <memory>

#include "common/error.h"
#include "common/file_access.h"
#include "preview/bitmap_preview.h"
#include "window/qt/file_dialog.h"

namespace quorrin {

namespace {

constexpr int kPreviewSide = 2048;
// The general reader never decodes more than this, whatever the file.
constexpr std::uint64_t kDecodeCap = std::uint64_t{1024} << 20;
constexpr std::uint64_t kMegabyte = std::uint64_t{1} << 20;

[[noreturn]] void Refuse(const std::string& reason) {
  throw Error(ErrorNumber::PictureUnreadable, "The picture cannot be shown: " + reason);
}

// Lets Qt's reader read the file already opened, so that the path is opened
// only once: whatever is put in its place meanwhile (a pipe would block) is
// never touched.
class FileDevice : public QIODevice {
 public:
  explicit FileDevice(const File& file) : file_(file), size_(static_cast<qint64>(file.Size())) {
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
      file_.ReadAt(static_cast<std::uint64_t>(at), data, static_cast<std::size_t>(count));
    } catch (const Error& e) {
      setErrorString(QString::fromStdString(e.Description()));
      return -1;
    }
    return count;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  const File& file_;
  qint64 size_;
};

QImage ToImage(PreviewPicture picture) {
  // The image takes over the decoder's pixels instead of copying them.
  auto* pixels = new std::vector<std::uint32_t>(std::move(picture.pixels));
  return QImage(
      reinterpret_cast<uchar*>(pixels->data()), static_cast<int>(picture.width),
      static_cast<int>(picture.height), static_cast<qsizetype>(picture.width) * 4,
      picture.hasAlpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32,
      [](void* owned) { delete static_cast<std::vector<std::uint32_t>*>(owned); }, pixels);
}

std::string Dimensions(const BitmapLayout& layout) {
  return std::to_string(layout.width) + " x " +
         std::to_string(layout.height < 0 ? -layout.height : layout.height);
}

// Anything the fast path does not handle: Qt's reader, allowed no more
// memory than the file can honestly need, never what its header claims.
QImage ReadWithQt(const File& file) {
  const std::uint64_t fileSize = file.Size();
  if (fileSize == 0) Refuse("the file is empty");
  const BitmapLayout layout = ReadLayout(file);
  const std::uint64_t bound = DecodeMemoryBound(fileSize, layout, kDecodeCap);
  // Qt counts in whole megabytes, and 0 would mean no limit at all.
  const auto limitMegabytes =
      static_cast<int>(std::max<std::uint64_t>(1, (bound + kMegabyte - 1) / kMegabyte));

  const auto height =
      static_cast<std::uint64_t>(layout.height < 0 ? -layout.height : layout.height);
  // Qt's reader shows what there is of a damaged file, but only within what
  // the file could fill; the claim is checked here, since it cannot tell.
  if (layout.valid && layout.width > 0 &&
      static_cast<std::uint64_t>(layout.width) > bound / 4 / std::max<std::uint64_t>(height, 1)) {
    if (layout.truncated)
      Refuse("the file ends before the pixels its header declares (" + Dimensions(layout) + ")");
    if (bound >= kDecodeCap)
      Refuse("its header declares " + Dimensions(layout) + " pixels, more than the " +
             std::to_string(kDecodeCap / kMegabyte) + " MB a preview may take");
    Refuse("its header declares " + Dimensions(layout) + " pixels, more than a file of " +
           std::to_string(fileSize) + " bytes can hold");
  }

  FileDevice device(file);
  QImageReader reader(&device);
  reader.setAllocationLimit(limitMegabytes);
  const QSize size = reader.size();
  if (size.isValid() && std::max(size.width(), size.height()) > kPreviewSide &&
      reader.supportsOption(QImageIOHandler::ScaledSize))
    reader.setScaledSize(size.scaled(kPreviewSide, kPreviewSide, Qt::KeepAspectRatio));
  QImage image = reader.read();
  if (image.isNull()) {
    switch (reader.error()) {
      case QImageReader::UnsupportedFormatError:
        Refuse("this is not a picture in a format this program can read");
      case QImageReader::InvalidDataError: Refuse("its picture data is damaged or incomplete");
      default: Refuse(reader.errorString().toStdString());
    }
  }
  if (std::max(image.width(), image.height()) > kPreviewSide)
    image = image.scaled(kPreviewSide, kPreviewSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return image;
}

}  // namespace

QImage LoadPreview(const QString& path) {
  return LoadPreview(NativePath(path));
}

QImage LoadPreview(const std::string& nativePath) {
  try {
    const File file = File::Open(nativePath, File::Mode::Read);
    if (std::optional<PreviewPicture> picture = DecodePreview(file, {.maxSide = kPreviewSide}))
      return ToImage(std::move(*picture));
    return ReadWithQt(file);
  } catch (const Error& e) {
    if (e.Is(ErrorNumber::PictureUnreadable)) throw;
    Refuse(e.Description());
  }
}

}  // namespace quorrin
