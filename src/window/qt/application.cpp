#include "window/qt/application.h"

#include <QApplication>
#include <QSettings>

#include "window/qt/app_icon.h"

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
#include <link.h>

#include <cstring>
#endif

namespace quorrin {

namespace {

// Whether the file dialog the platform theme offers might run inside the
// program: any theme plugin loaded but the desktop portal's, or the portal's
// with GTK loaded for its fallback (GTK's chooser when no portal answers).
bool NativeChooserMayRunInside() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
  struct Found {
    bool otherTheme = false, portalTheme = false, gtk = false;
  } found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& found = *static_cast<Found*>(data);
        const char* name = info->dlpi_name ? info->dlpi_name : "";
        if (std::strstr(name, "/platformthemes/")) {
          (std::strstr(name, "xdgdesktopportal") ? found.portalTheme : found.otherTheme) = true;
        }
        if (std::strstr(name, "/libgtk-")) found.gtk = true;
        return 0;
      },
      &found);
  return found.otherTheme || (found.portalTheme && found.gtk);
#else
  return false;
#endif
}

}  // namespace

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

  // A desktop's chooser run inside the program keeps state of this
  // program's making: GTK's adds the chosen file to the user's recent files
  // and keeps its size, place and modes in the desktop's settings store, and
  // offers no way to keep them in the process. Qt's own dialog stands in for
  // any such chooser. One that runs outside the program (the desktop
  // portal's) is the desktop's, with the desktop's lists. Set before any
  // dialog exists: Qt makes a dialog's native part as the dialog is made.
  if (NativeChooserMayRunInside()) QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
}

}  // namespace quorrin
