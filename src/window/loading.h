// Choosing a bitmap and the prompt shown when a loading step fails.
#pragma once

#include <QFileDialog>
#include <QString>
#include <functional>
#include <optional>

#include "common/error.h"

class QWidget;

namespace quorrin {

// The two loading routines share one error policy; each names itself in the prompt.
enum class Routine { SelectFile, CmdFileBrowse_Click };

// "<number><description>\r\nin <routine> routine.  Quit?"
QString PromptText(const Error& error, Routine routine);

// Asks whether to quit after a failed loading step: Yes (the default) quits,
// No goes on with the next step. Returns true for Yes.
bool ErrorPrompt(QWidget* parent, const Error& error, Routine routine);

// Thrown when the user answers Yes: the program ends without running any
// further step of any routine.
struct QuitProgram {};

// The reason a chosen file is refused, or an empty string when Apply could
// write it. `isWritable` answers for a file or a folder.
QString WriteRefusal(const QString& path, const std::function<bool(const QString&)>& isWritable);

bool IsWritableOnDisk(const QString& path);

// The open dialog for bitmaps. It refuses, and stays open, when the chosen
// file is one Apply could never write.
class BitmapFileDialog : public QFileDialog {
  Q_OBJECT
 public:
  explicit BitmapFileDialog(QWidget* parent,
                            std::function<bool(const QString&)> isWritable = IsWritableOnDisk);
  void accept() override;

 private:
  std::function<bool(const QString&)> isWritable_;
};

// Shows the dialog; the chosen path, or nothing when the user cancelled.
std::optional<QString> PickBitmapFile(QWidget* parent);

// A path as the core's file layer takes it.
std::string NativePath(const QString& path);

}  // namespace quorrin
