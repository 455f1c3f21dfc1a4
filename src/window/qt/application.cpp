#include "window/qt/application.h"

#include <QApplication>
#include <QSettings>

#include "window/qt/app_icon.h"

namespace quorrin {

void PrepareApplication() {
  QApplication::setApplicationName(QStringLiteral("Quorrin"));
  QApplication::setWindowIcon(AppIcon());
  // Lets a Wayland compositor match the window to the installed launcher and icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.quorrin.Quorrin"));

  // Qt's file dialog writes its history and last folder to the user's
  // QtProject settings whenever one is destroyed, and reads them back when the
  // next one opens. A folder below the program's own file can never be
  // created, so those settings are neither read nor written, in either scope.
  // (Where settings live in the registry or a property list, no path reaches
  // them; PickBitmapFile keeps its dialog alive there instead.)
  const QString nowhere = QApplication::applicationFilePath() + QStringLiteral("/no-settings");
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
    for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
      QSettings::setPath(format, scope, nowhere);
}

}  // namespace quorrin
