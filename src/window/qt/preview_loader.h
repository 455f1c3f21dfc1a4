// Loads the picture of a bitmap for the preview box.
#pragma once

#include <QImage>
#include <QString>
#include <string>

namespace quorrin {

// The picture at `path`, reduced to at most kPreviewSide pixels on its
// longer side, ready to be stretched into the preview. The core's decoder
// reads every bitmap; only a PNG or JPEG stream inside one (or a file renamed
// to one) goes to Qt's reader, within the memory the core allows it. Never
// blocks on a pipe or device. Raises quorrin::Error (PictureUnreadable) with
// a reason a person can read when the file holds no picture this program can
// show.
QImage LoadPreview(const QString& path);
// The same for a path as the file layer takes it.
QImage LoadPreview(const std::string& nativePath);

}  // namespace quorrin
