// The program keeps nothing between runs. This program starts itself twice as
// the real window with the real file dialog (under a desktop's platform theme
// too: tests/window/CMakeLists.txt), in a scratch home of its own
// (HOME and the XDG folders), and a person's session in each: open the dialog,
// cancel, open it again, pick a bitmap, edit, Apply, quit. Afterwards nothing
// below the scratch home may have been created or changed but what the
// platform's libraries cache for themselves, and the second run's dialog must
// open exactly as the first one did. A third run without the program's
// set-up shows that the check sees Qt's settings file when it is written.
#include <QApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "support/bitmap_writer.h"
#include "window/qt/application.h"
#include "window/qt/form_window.h"
#include "window_test_support.h"

namespace {

constexpr char kChildFlag[] = "--session";
constexpr char kUnguardedFlag[] = "--session-without-set-up";

// Caches that the platform's libraries keep for themselves: fontconfig's
// font list and Mesa's compiled shaders. They are no state of the program.
const QStringList kLibraryCaches = {QStringLiteral(".cache/fontconfig"),
                                    QStringLiteral(".cache/mesa_shader_cache")};

// Calls `act` on the file dialog once it is the active modal window.
void WhenDialogOpens(std::function<void(QFileDialog&)> act) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, timer, [timer, act = std::move(act)] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    act(*dialog);
  });
  timer->start(5);
}

// What a dialog shows of the past: its folder, history and places.
QString DialogMemory(const QFileDialog& dialog) {
  QStringList sidebar;
  for (const QUrl& url : dialog.sidebarUrls()) sidebar << url.toString();
  return QStringLiteral("folder=%1\nhistory=%2\nsidebar=%3\n")
      .arg(dialog.directory().absolutePath(), dialog.history().join(u'|'), sidebar.join(u'|'));
}

// One person's session with the window; prints what the first dialog showed.
int Session(int argc, char* argv[], bool setUp) {
  QApplication app(argc, argv);
  quorrin::testing::DropOffscreenPlatformNotes();
  if (setUp) quorrin::PrepareApplication();
  // The unguarded run shows Qt's own dialog whatever the theme offers: it is
  // that dialog's settings file the check must see.
  if (!setUp) QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  const QString bitmap = QString::fromLocal8Bit(argv[2]);
  QString memory;
  {
    quorrin::FormWindow form;
    form.Form_Load();
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return 2;
    auto* browse = form.findChild<QPushButton*>(QStringLiteral("CmdFileBrowse"));

    WhenDialogOpens([&](QFileDialog& dialog) {
      memory = DialogMemory(dialog);
      dialog.reject();
    });
    QTest::mouseClick(browse, Qt::LeftButton);

    WhenDialogOpens([&](QFileDialog& dialog) {
      auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      name->setText(bitmap);
      QTest::keyClick(name, Qt::Key_Return);
    });
    QTest::mouseClick(browse, Qt::LeftButton);

    auto* resolution = form.findChild<QLineEdit*>(QStringLiteral("TextDim2"));
    if (resolution->text().isEmpty()) return 3;  // nothing was loaded
    // The dialog took the activation; a window manager gives it back.
    form.activateWindow();
    if (!QTest::qWaitForWindowActive(&form)) return 4;
    QTest::mouseClick(resolution, Qt::LeftButton);
    QTest::keyClick(resolution, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(resolution, QStringLiteral("150"));
    QTest::keyClick(resolution, Qt::Key_Tab);
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("CmdApply")), Qt::LeftButton);
    form.close();
  }
  QTextStream(stdout) << memory;
  return 0;
}

// Every file and folder below `root`, with what identifies its contents.
QMap<QString, QByteArray> Snapshot(const QString& root) {
  QMap<QString, QByteArray> entries;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info = it.fileInfo();
    QByteArray identity = info.isDir() ? QByteArray("folder") : QByteArray("file ");
    if (info.isFile()) {
      QFile file(path);
      if (file.open(QIODevice::ReadOnly))
        identity += QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
    }
    entries.insert(QDir(root).relativeFilePath(path), identity);
  }
  return entries;
}

bool IsLibraryCache(const QString& relative) {
  for (const QString& cache : kLibraryCaches)
    if (relative == cache || relative.startsWith(cache + u'/') ||
        (cache.startsWith(relative + u'/')))  // the folders leading to a cache
      return true;
  return false;
}

// What changed below `root` between two snapshots, library caches aside.
QStringList Changes(const QMap<QString, QByteArray>& before,
                    const QMap<QString, QByteArray>& after) {
  QStringList changes;
  for (auto it = after.begin(); it != after.end(); ++it)
    if (!IsLibraryCache(it.key()) && before.value(it.key()) != it.value())
      changes << (before.contains(it.key()) ? QStringLiteral("changed ") : QStringLiteral("new ")) +
                     it.key();
  for (auto it = before.begin(); it != before.end(); ++it)
    if (!IsLibraryCache(it.key()) && !after.contains(it.key()))
      changes << QStringLiteral("gone ") + it.key();
  return changes;
}

}  // namespace

class NoStateTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase();
  void nothingKeptBetweenRuns();
  void checkSeesQtSettingsWhenWritten();

 private:
  // Runs one session in the scratch home; its output, or a failure.
  QString RunSession(const char* flag);

  QTemporaryDir scratch_;
  QString home_, bitmap_;
};

void NoStateTest::initTestCase() {
  QVERIFY(scratch_.isValid());
  home_ = scratch_.filePath(QStringLiteral("home"));
  for (const char* folder :
       {"home/.config", "home/.local/share", "home/.cache", "runtime", "work", "pictures"})
    QVERIFY(QDir(scratch_.path()).mkpath(QString::fromLatin1(folder)));
  QFile::setPermissions(scratch_.filePath(QStringLiteral("runtime")),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // The picture lies outside the home, so its folder is what a kept history
  // would name.
  bitmap_ = scratch_.filePath(QStringLiteral("pictures/photo.bmp"));
  quorrin::testing::WriteBitmap(bitmap_, 40, 30, 2835, 2835);
}

QString NoStateTest::RunSession(const char* flag) {
  QProcess session;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home_);
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_ + QStringLiteral("/.config"));
  env.insert(QStringLiteral("XDG_DATA_HOME"), home_ + QStringLiteral("/.local/share"));
  env.insert(QStringLiteral("XDG_CACHE_HOME"), home_ + QStringLiteral("/.cache"));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch_.filePath(QStringLiteral("runtime")));
  // A desktop's X server where the test runs under one, offscreen elsewhere.
  if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  session.setProcessEnvironment(env);
  session.setWorkingDirectory(scratch_.filePath(QStringLiteral("work")));
  session.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  session.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(flag), bitmap_});
  if (!session.waitForFinished(60000) || session.exitStatus() != QProcess::NormalExit ||
      session.exitCode() != 0) {
    session.kill();
    qWarning("the session failed with exit code %d", session.exitCode());
    return {};
  }
  return QString::fromLocal8Bit(session.readAllStandardOutput());
}

void NoStateTest::nothingKeptBetweenRuns() {
  const auto home = Snapshot(home_);
  const QByteArray original = quorrin::testing::ReadAll(bitmap_);

  const QString first = RunSession(kChildFlag);
  QVERIFY(!first.isEmpty());
  // The session did its work: Apply wrote the new resolution into the file.
  QVERIFY(quorrin::testing::ReadAll(bitmap_) != original);
  const auto afterFirst = Snapshot(home_);
  QCOMPARE(Changes(home, afterFirst), QStringList());

  const QString second = RunSession(kChildFlag);
  QVERIFY(!second.isEmpty());
  QVERIFY2(!second.contains(QStringLiteral("pictures")), qPrintable(second));
  QCOMPARE(second, first);
  QCOMPARE(Changes(afterFirst, Snapshot(home_)), QStringList());
}

void NoStateTest::checkSeesQtSettingsWhenWritten() {
  const auto before = Snapshot(home_);
  QVERIFY(!RunSession(kUnguardedFlag).isEmpty());
  const QStringList changes = Changes(before, Snapshot(home_));
  QVERIFY2(changes.contains(QStringLiteral("new .config/QtProject.conf")),
           qPrintable(changes.join(u'\n')));
}

int main(int argc, char* argv[]) {
  if (argc == 3 && qstrcmp(argv[1], kChildFlag) == 0) return Session(argc, argv, true);
  if (argc == 3 && qstrcmp(argv[1], kUnguardedFlag) == 0) return Session(argc, argv, false);
  QCoreApplication app(argc, argv);
  NoStateTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "no_state_test.moc"
