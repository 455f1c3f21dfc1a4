// Loads the picture of a bitmap for the preview box.
#pragma once

#include <QImage>
#include <QString>

namespace quorrin {

// The picture at `path`, ready to be stretched into the preview. Raises
// quorrin::Error (PictureUnreadable) with the reader's reason when the file
// holds no picture this program can show.
QImage LoadPreview(const QString& path);

}  // namespace quorrin
