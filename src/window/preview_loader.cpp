/*
 * Decodes a picture file in one blocking read, throwing instead of returning a null image.
 */
#include "window/preview_loader.h"

#include <QImageReader>

#include "common/error.h"

namespace quorrin {

QImage LoadPreview(const QString& path) {
  QImageReader reader(path);
  // The file's bytes pick the decoder, so a misleading extension doesn't matter.
  reader.setDecideFormatFromContent(true);
  QImage image = reader.read();
  if (image.isNull())
    throw Error(ErrorNumber::PictureUnreadable,
                "The picture cannot be shown: " + reader.errorString().toStdString());
  return image;
}

}  // namespace quorrin
