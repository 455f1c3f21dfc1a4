#include <QApplication>

#include "window/app_icon.h"
#include "window/main_window.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quorrin"));
  QApplication::setWindowIcon(quorrin::AppIcon());
  // Lets a Wayland compositor match the window to the installed launcher and icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.quorrin.Quorrin"));

  quorrin::FormMain form;
  // Quitting from an error prompt ends the program as soon as the handler
  // that asked has returned; nothing more of it runs.
  QObject::connect(&form, &quorrin::FormMain::quitRequested, &app, [] { QApplication::exit(0); });
  form.Form_Load();
  form.show();
  return QApplication::exec();
}
