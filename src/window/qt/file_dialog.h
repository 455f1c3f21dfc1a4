// The open dialog for bitmaps, on Qt.
#pragma once

#include <QFileDialog>
#include <QString>
#include <optional>
#include <string>

#include "window/loading.h"

namespace quorrin {

// Refuses, and stays open, when the chosen file is one Apply could never write.
class BitmapFileDialog : public QFileDialog {
  Q_OBJECT
 public:
  explicit BitmapFileDialog(QWidget* parent, WriteAccessTest check = WriteAccessOnDisk);
  void accept() override;

 private:
  WriteAccessTest check_;
};

// Shows the dialog; the chosen path, or nothing when the user cancelled.
std::optional<QString> PickBitmapFile(QWidget* parent);

// A path as the core's file layer takes it.
std::string NativePath(const QString& path);

}  // namespace quorrin
