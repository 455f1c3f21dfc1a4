// Quorrin on Qt Widgets, the Linux program.
#include <QApplication>

#include "common/file_access.h"
#include "window/qt/application.h"
#include "window/qt/form_window.h"

int main(int argc, char* argv[]) {
  // Qt's own warnings go to standard error: with it closed, they would go
  // into the first bitmap opened.
  if (!quorrin::HoldMissingStandardStreams()) return 1;
  QApplication app(argc, argv);
  quorrin::PrepareApplication();

  quorrin::FormWindow form;
  // Quitting from an error prompt ends the program as soon as the handler
  // that asked has returned; nothing more of it runs.
  QObject::connect(&form, &quorrin::FormWindow::quitRequested, &app, [] { QApplication::exit(0); });
  form.Form_Load();
  form.show();
  return QApplication::exec();
}
