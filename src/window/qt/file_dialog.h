// The open dialog for bitmaps, on Qt: the desktop's own chooser where the
// platform theme offers one, Qt's widget dialog where none exists.
#pragma once

#include <QFileDialog>
#include <QString>
#include <optional>
#include <string>

#include "window/loading.h"

namespace quorrin {

// The title, filter and mode every chooser gets. Qt's widget dialog refuses a
// file Apply could never write, and stays open; a desktop's chooser cannot be
// kept open, so PickBitmapFile refuses after it returns.
class BitmapFileDialog : public QFileDialog {
  Q_OBJECT
 public:
  explicit BitmapFileDialog(QWidget* parent, WriteAccessTest check = WriteAccessOnDisk);
  void accept() override;
  // Whether the last showing was the platform's chooser rather than Qt's widgets.
  bool ShownNatively() const { return testAttribute(Qt::WA_DontShowOnScreen); }

 private:
  WriteAccessTest check_;
};

// Shows the dialog until the user picks a file Apply could write or cancels;
// the chosen path, or nothing when the user cancelled.
std::optional<QString> PickBitmapFile(QWidget* parent);

// A path as the core's file layer takes it, and back.
std::string NativePath(const QString& path);
QString FromNativePath(const std::string& path);

}  // namespace quorrin
