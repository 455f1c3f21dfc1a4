#include "window/qt/file_dialog.h"

#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

namespace quorrin {

BitmapFileDialog::BitmapFileDialog(QWidget* parent, WriteAccessTest check)
    : QFileDialog(parent, QString::fromUtf8(kDialogTitle)), check_(std::move(check)) {
  setObjectName(QStringLiteral("ComDlgFile"));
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
  // A platform chooser has already closed when it reports its choice;
  // refusing here would leave an invisible dialog waiting.
  if (ShownNatively()) return QFileDialog::accept();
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
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
  // Here Qt keeps a file dialog's history in the registry or a property list,
  // written whenever a dialog is destroyed, and no settings path redirects
  // them: one dialog serves the whole run and is never destroyed. It belongs
  // to the window only while shown, so the window's end does not take it along.
  static BitmapFileDialog* const kept = new BitmapFileDialog(nullptr);
  BitmapFileDialog& dialog = *kept;
  dialog.setParent(parent, dialog.windowFlags());
  struct Release {
    BitmapFileDialog& dialog;
    ~Release() { dialog.setParent(nullptr, dialog.windowFlags()); }
  } release{dialog};
#else
  BitmapFileDialog dialog(parent);
#endif
  const std::optional<std::string> chosen = ChooseWritableFile(
      [&](const std::string& folder) -> std::optional<std::string> {
        if (!folder.empty()) dialog.setDirectory(FromNativePath(folder));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
          return std::nullopt;
        return NativePath(QFileInfo(dialog.selectedFiles().front()).absoluteFilePath());
      },
      [&](const std::string& reason) {
        QMessageBox::warning(parent, dialog.windowTitle(), QString::fromStdString(reason));
      });
  if (!chosen) return std::nullopt;
  return FromNativePath(*chosen);
}

std::string NativePath(const QString& path) {
#ifdef Q_OS_WIN
  return path.toStdString();  // the Windows file layer takes UTF-8
#else
  return QFile::encodeName(path).toStdString();
#endif
}

QString FromNativePath(const std::string& path) {
#ifdef Q_OS_WIN
  return QString::fromStdString(path);
#else
  return QFile::decodeName(QByteArray::fromStdString(path));
#endif
}

}  // namespace quorrin
