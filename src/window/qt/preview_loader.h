// Loads the picture of a bitmap for the preview box.
#pragma once

#include <QImage>
#include <QString>
#include <string>

namespace quorrin {

// The picture at `path`, reduced to at most 2048 pixels on its longer side,
// ready to be stretched into the preview. Common uncompressed bitmaps are
// read directly, row by row; anything else goes to Qt's reader, allowed only
// the memory the file can honestly need. Never blocks on a pipe or device.
// Raises quorrin::Error (PictureUnreadable) with a reason a person can read
// when the file holds no picture this program can show.
QImage LoadPreview(const QString& path);
// The same for a path as the file layer takes it.
QImage LoadPreview(const std::string& nativePath);

}  // namespace quorrin
