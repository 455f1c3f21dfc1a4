#include "window/qt/file_dialog.h"

#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

namespace quorrin {

BitmapFileDialog::BitmapFileDialog(QWidget* parent, WriteAccessTest check)
    : QFileDialog(parent, QString::fromUtf8(kDialogTitle)), check_(std::move(check)) {
  setObjectName(QStringLiteral("ComDlgFile"));
  // Qt's own dialog: a native one would not let accept() refuse a file.
  setOption(QFileDialog::DontUseNativeDialog);
  setOption(QFileDialog::HideNameFilterDetails);
  setFileMode(QFileDialog::ExistingFile);
  setAcceptMode(QFileDialog::AcceptOpen);
  // Character classes so FILE.BMP and File.Rle are listed on case-sensitive systems.
  QStringList patterns;
  for (const char* pattern : kDialogPatterns) {
    QString classes;
    for (const QChar c : QString::fromLatin1(pattern))
      classes += c.isLetter() ? QStringLiteral("[%1%2]").arg(c.toLower(), c.toUpper()) : QString(c);
    patterns << classes;
  }
  setNameFilter(
      QStringLiteral("%1 (%2)").arg(QString::fromUtf8(kDialogFilterName), patterns.join(u' ')));
}

void BitmapFileDialog::accept() {
  const QStringList chosen = selectedFiles();
  if (chosen.size() == 1 && QFileInfo(chosen.front()).isFile()) {
    const std::string refusal =
        WriteRefusal(NativePath(QFileInfo(chosen.front()).absoluteFilePath()), check_);
    if (!refusal.empty()) {
      QMessageBox::warning(this, windowTitle(), QString::fromStdString(refusal));
      return;
    }
  }
  QFileDialog::accept();
}

std::optional<QString> PickBitmapFile(QWidget* parent) {
  BitmapFileDialog dialog(parent);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front();
}

std::string NativePath(const QString& path) {
#ifdef Q_OS_WIN
  return path.toStdString();  // the Windows file layer takes UTF-8
#else
  return QFile::encodeName(path).toStdString();
#endif
}

}  // namespace quorrin
