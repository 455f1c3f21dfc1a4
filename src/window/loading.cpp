#include "window/loading.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include "common/file_access.h"

namespace quorrin {

QString PromptText(const Error& error, Routine routine) {
  const QString name =
      routine == Routine::SelectFile ? QStringLiteral("SelectFile") : QStringLiteral("CmdFileBrowse_Click");
  return QString::number(error.Number()) + QString::fromStdString(error.Description()) +
         QStringLiteral("\r\nin %1 routine.  Quit?").arg(name);
}

bool ErrorPrompt(QWidget* parent, const Error& error, Routine routine) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Error"),
                  PromptText(error, routine).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                  QMessageBox::Yes | QMessageBox::No, parent);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::Yes);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

QString WriteRefusal(const QString& path, const std::function<bool(const QString&)>& isWritable) {
  const QFileInfo file(path);
  if (!isWritable(file.absoluteFilePath()))
    return QStringLiteral("This file is read-only, so its resolution cannot be changed.");
  if (!isWritable(file.absolutePath()))
    return QStringLiteral("This file is in a folder you cannot write to, so its resolution "
                          "cannot be changed.");
  return {};
}

bool IsWritableOnDisk(const QString& path) {
  const QFileInfo info(path);
  if (info.isDir()) {
#ifdef Q_OS_WIN
    // Windows marks customised folders (Pictures, Documents) read-only without
    // protecting them; only the file itself tells whether it can be written.
    return true;
#else
    return info.isWritable();
#endif
  }
  // Opening the file for writing, and closing it unchanged, answers for
  // permissions, read-only disks and access lists alike.
  try {
    File file = File::Open(NativePath(path), File::Mode::ReadWrite);
    file.Close();
    return true;
  } catch (const Error&) {
    return false;
  }
}

BitmapFileDialog::BitmapFileDialog(QWidget* parent, std::function<bool(const QString&)> isWritable)
    : QFileDialog(parent, QStringLiteral("Select a Bitmap File")), isWritable_(std::move(isWritable)) {
  setObjectName(QStringLiteral("ComDlgFile"));
  // Qt's own dialog: a native one would not let accept() refuse a file.
  setOption(QFileDialog::DontUseNativeDialog);
  setOption(QFileDialog::HideNameFilterDetails);
  setFileMode(QFileDialog::ExistingFile);
  setAcceptMode(QFileDialog::AcceptOpen);
  // Character classes so FILE.BMP and File.Rle are listed on case-sensitive systems.
  setNameFilter(QStringLiteral("Windows Bitmap Image (*.[bB][mM][pP] *.[rR][lL][eE])"));
}

void BitmapFileDialog::accept() {
  const QStringList chosen = selectedFiles();
  if (chosen.size() == 1 && QFileInfo(chosen.front()).isFile()) {
    const QString refusal = WriteRefusal(chosen.front(), isWritable_);
    if (!refusal.isEmpty()) {
      QMessageBox::warning(this, windowTitle(), refusal);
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
