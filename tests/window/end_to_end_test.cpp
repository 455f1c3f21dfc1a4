// Quorrin end to end: real bitmap files in a temporary folder, the real
// window driven by key and mouse events, the real message boxes answered
// from the test. Only the file dialog is replaced, by a picker that returns a
// path or nothing; everything after it reads and writes the files. The roads
// every face shares are rows of scenarios.h (replayed by scenarios_test);
// these are the Qt window's own: locale texts, failing loads, Apply's
// refusals, focus moves, the dialog and the prompt's text.
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <initializer_list>
#include <memory>

#include "window/loading.h"
#include "window/qt/application.h"
#include "window/window_test_support.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#endif

using quorrin::DimensionSet;
using quorrin::FormWindow;
using quorrin::testing::LocaleScope;
using quorrin::testing::MessageBoxAnswerer;
using quorrin::testing::ReadAll;
using quorrin::testing::SeenBox;
using quorrin::testing::ShownForm;
using quorrin::testing::WriteBitmap;

namespace {

constexpr int kMetres = quorrin::WindowListIndex(quorrin::UnitId::Metres);

QStringList Texts(std::initializer_list<const char*> texts) {
  QStringList list;
  for (const char* text : texts) list << QString::fromUtf8(text);
  return list;
}

// The two locales swap the comma and the point: "1,200" is twelve hundred here and "1.200" is
// twelve hundred in DeDe, which the rows of typedTexts rely on.
QLocale EnUs() {
  return QLocale(QLocale::English, QLocale::UnitedStates);
}
QLocale DeDe() {
  return QLocale(QLocale::German, QLocale::Germany);
}

// A loading prompt's text as the box shows it.
QString LoadPrompt(int number, const char* description) {
  // Number and description touch, so 53 gives "53No such file or directory". The break is a bare
  // \n here because that is how the box's text reads back, while PromptText itself returns \r\n,
  // as promptText checks.
  return QString::number(number) + QString::fromUtf8(description) +
         QStringLiteral("\nin SelectFile routine.  Quit?");
}

// The preview's reasons belong to the picture loader; the prompt's number
// and layout are what loading promises.
bool IsPreviewPrompt(const QString& text) {
  // The words between the number and the routine line stay open, so a loader may phrase its reason
  // as it likes.
  return text.startsWith(QLatin1String("481")) &&
         text.endsWith(QLatin1String("\nin SelectFile routine.  Quit?"));
}

// A failed QCOMPARE returns from this helper and not from the test that called it. The test is
// still recorded as failed, but its remaining lines run.
void VerifyLoadPromptBox(const SeenBox& box) {
  QCOMPARE(box.title, QStringLiteral("Error"));
  QCOMPARE(box.icon, QMessageBox::Question);
  QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
  // Yes being the default is what makes a bare Enter quit, which a row of yesQuitsAndStopsTheLoad
  // tries out.
  QCOMPARE(box.defaultButton, QMessageBox::Yes);
}

}  // namespace

// Qt Test finds the tests by name: each private slot is a test, and a slot with the same name plus
// _data fills its rows first. Renaming one of a pair without the other cuts the test off from its
// rows.
class EndToEndTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  // Runs before every row, not just once per test, so no row sees files or a default locale left
  // by the one before.
  void init();

  void typedTexts_data();
  void typedTexts();
  void cancelChangesNothing();
  void failingLoadPromptsAtEveryStep_data();
  void failingLoadPromptsAtEveryStep();
  void yesQuitsAndStopsTheLoad_data();
  void yesQuitsAndStopsTheLoad();
  void applyFailureLeavesTheFile_data();
  void applyFailureLeavesTheFile();
  void commitRunsOnceWhenFocusReallyMoves_data();
  void commitRunsOnceWhenFocusReallyMoves();
  void dialogRefusesFilesApplyCannotWrite_data();
  void dialogRefusesFilesApplyCannotWrite();
  void dialogListsBitmapsInAnyLetterCase();
  void promptText_data();
  void promptText();

 private:
  // Needs init() to have run, since dir_ is null until then.
  QString Path(const QString& name) const { return dir_->filePath(name); }
  // A bitmap in the test's folder; returns its path.
  QString Bitmap(const char* name, int width, int height, std::int32_t xRes, std::int32_t yRes) {
    const QString path = Path(QString::fromLatin1(name));
    WriteBitmap(path, width, height, xRes, yRes);
    return path;
  }

  // Replaced by init() for each row. Destroying the old QTemporaryDir removes its folder with
  // whatever the row left in it.
  std::unique_ptr<QTemporaryDir> dir_;
};

void EndToEndTest::initTestCase() {
  quorrin::testing::DropOffscreenPlatformNotes();
  // The dialogs shown here are the program's, with its guard: a destroyed
  // QFileDialog would otherwise write its history into the user's QtProject
  // settings, which every Qt program of theirs reads.
  quorrin::PrepareApplication();
}

void EndToEndTest::init() {
  QLocale::setDefault(EnUs());
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
}

void EndToEndTest::typedTexts_data() {
  QTest::addColumn<QLocale>("locale");
  QTest::addColumn<int>("slot");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<bool>("accepted");
  // Lengths are stored in metres and resolutions per metre, while the boxes show inches at
  // start-up: 4.5 * 0.0254 = 0.1143, and 1200 / 0.0254 = 47244.094.
  QTest::addColumn<float>("stored");  // the slot's value after an accepted commit
  QTest::addColumn<QString>("shown");
  const int width = quorrin::PhysicalWidth, resolution = quorrin::HorizontalResolution;
  QTest::newRow("de_DE decimal comma") << DeDe() << width << "4,5" << true << 0.1143f << "4,5";
  QTest::newRow("de_DE twelve hundred with a group point")
      << DeDe() << resolution << "1.200" << true << 47244.094f << "1.200";
  QTest::newRow("en_US twelve hundred with a group comma")
      << EnUs() << resolution << "1,200" << true << 47244.094f << "1,200";
  QTest::newRow("surrounding spaces") << EnUs() << width << " 4 " << true << 0.1016f << "4";
  // Not numbers in the locale: the box shows the record again.
  QTest::newRow("de_DE English decimal point")
      << DeDe() << width << "4.5" << false << 0.0f << "11,11";
  QTest::newRow("en_US German decimal comma")
      << EnUs() << width << "4,5" << false << 0.0f << "11.11";
  QTest::newRow("letters") << EnUs() << width << "abc" << false << 0.0f << "11.11";
  QTest::newRow("a number with a unit after it")
      << EnUs() << width << "4in" << false << 0.0f << "11.11";
  QTest::newRow("emptied box") << EnUs() << width << "" << false << 0.0f << "11.11";
}

void EndToEndTest::typedTexts() {
  QFETCH(QLocale, locale);
  QFETCH(int, slot);
  QFETCH(QString, typed);
  QFETCH(bool, accepted);
  QFETCH(float, stored);
  QFETCH(QString, shown);
  // Declared before the window, so the locale is in force while the window is built and, as locals
  // die in reverse order, until it is gone.
  LocaleScope scope(locale);
  ShownForm form;
  MessageBoxAnswerer answerer;
  // The load gives the box a value to fall back to when the typed text is refused.
  form.Browse(Bitmap("typed.bmp", 800, 600, 2835, 2835));

  form.TypeAndLeave(slot, typed);
  QCOMPARE(form.Text(slot), shown);
  // Checked for refused texts as well: putting the record back in the box also ends the edit.
  QVERIFY(!form.form.Form().State().DimEdited);
  if (accepted) {
    // QCOMPARE on floats allows a relative difference of about 1 in 100,000, so the rounded
    // literals of the rows are close enough.
    QCOMPARE(form.form.Form().State().CurrentDims[slot], stored);
  } else {
    // Compared exactly, because reading the shown text back would already move the record: 11.11 *
    // 0.0254 = 0.282194, against 800 / 2835 = 0.282187.
    QVERIFY(SameBits(form.form.Form().State().CurrentDims, form.form.Form().State().LoadedDims));
  }
  QCOMPARE(answerer.seen().size(), 0);
}

void EndToEndTest::cancelChangesNothing() {
  LocaleScope locale(EnUs());
  ShownForm shown;
  MessageBoxAnswerer answerer;
  const QString path = Bitmap("kept.bmp", 800, 600, 2835, 2835);
  shown.Browse(path);
  // Makes the current record differ from the loaded one. Without this edit, a cancel that put the
  // loaded values back would go unnoticed.
  shown.TypeAndLeave(quorrin::PhysicalWidth, QStringLiteral("4"));
  const DimensionSet loaded = shown.form.Form().State().LoadedDims,
                     current = shown.form.Form().State().CurrentDims;
  const QStringList texts = shown.SixTexts();
  // The cache key stays the same as long as the label holds the same pixmap, so a picture that was
  // loaded again would show up even if it looked identical.
  const qint64 picture = shown.Control<QLabel>("ImgPreview")->pixmap().cacheKey();

  // No path stands for a cancelled dialog.
  shown.Browse(std::nullopt);

  // One dialog for the load above and one for the cancelled choice, which shows that the second
  // Browse did reach the dialog.
  QCOMPARE(shown.dialogsShown, 2);
  QCOMPARE(answerer.seen().size(), 0);
  QCOMPARE(QString::fromStdString(shown.form.Form().State().FilePath), path);
  QCOMPARE(shown.Control<QLineEdit>("TextFilePath")->text(), QDir::toNativeSeparators(path));
  QVERIFY(SameBits(shown.form.Form().State().LoadedDims, loaded));
  QVERIFY(SameBits(shown.form.Form().State().CurrentDims, current));
  QCOMPARE(shown.SixTexts(), texts);
  QCOMPARE(shown.Control<QLabel>("ImgPreview")->pixmap().cacheKey(), picture);
}

void EndToEndTest::failingLoadPromptsAtEveryStep_data() {
  QTest::addColumn<QString>("file");         // "missing" or "short"
  QTest::addColumn<QStringList>("prompts");  // after the preview's own prompt
  QTest::addColumn<QStringList>("texts");
  const QString notOpen = LoadPrompt(52, "The file is not open");
  const QString invalid =
      LoadPrompt(12, "Invalid floating-point operation (the result is not a number)");
  // Open fails, each of the four reads finds nothing open, and 0 / 0 is no
  // number at both derivations; the rest runs and shows what is left.
  QTest::newRow("file gone after it was chosen")
      << "missing" << QStringList{LoadPrompt(53, "No such file or directory"),
                                  notOpen,
                                  notOpen,
                                  notOpen,
                                  notOpen,
                                  invalid,
                                  invalid}
      << Texts({"0", "0", "NaN", "NaN", "0", "0"});
  // The file ends inside the header: both resolution reads fail and each
  // store takes the last value read, the pixel height 6.
  const QString tooShort = LoadPrompt(62, "The file is too short to hold a bitmap header");
  // With 6 per metre for both resolutions, the width is 8 / 6 = 1.3333 m or 52.493 inches and the
  // height 6 / 6 = 1 m or 39.37 inches. The resolution shows as 6 * 0.0254 = 0.1524, rounded to
  // 0.2.
  QTest::newRow("file ending before the resolutions")
      << "short" << QStringList{tooShort, tooShort}
      << Texts({"8", "6", "52.493", "39.37", "0.2", "0.2"});
}

void EndToEndTest::failingLoadPromptsAtEveryStep() {
  QFETCH(QString, file);
  QFETCH(QStringList, prompts);
  QFETCH(QStringList, texts);
  LocaleScope locale(EnUs());
  // This file is not created, so for the "missing" row the path leads nowhere from the start.
  QString path = Path(QStringLiteral("gone.bmp"));
  if (file == QLatin1String("short")) {
    path = Bitmap("short.bmp", 8, 6, 2835, 2835);
    // A bitmap header has its width at byte 18, its height at byte 22 and its resolutions at bytes
    // 38 and 42. Thirty bytes therefore keep both pixel sizes and lose both resolutions.
    quorrin::testing::WriteAll(path, ReadAll(path).left(30));
  }
  ShownForm shown;
  const qint64 placeholder = shown.Control<QLabel>("ImgPreview")->pixmap().cacheKey();
  MessageBoxAnswerer answerer;  // answers No to every prompt
  // Has to exist before Browse, since a spy records just the signals sent after it was made.
  QSignalSpy quit(&shown.form, &FormWindow::quitRequested);

  shown.Browse(path);

  QStringList seen = answerer.texts();
  QVERIFY(!seen.isEmpty());
  // takeFirst also removes the preview's prompt, which leaves the list that the row's prompts
  // column describes.
  QVERIFY2(IsPreviewPrompt(seen.takeFirst()), "the preview does not prompt first");
  QCOMPARE(seen, prompts);
  for (const SeenBox& box : answerer.seen()) VerifyLoadPromptBox(box);
  QCOMPARE(quit.count(), 0);
  // The load ran to its end: the path, the values that could be had, and the
  // previous picture.
  QCOMPARE(QString::fromStdString(shown.form.Form().State().FilePath), path);
  QCOMPARE(shown.Control<QLineEdit>("TextFilePath")->text(), QDir::toNativeSeparators(path));
  QCOMPARE(shown.SixTexts(), texts);
  // An == comparison would fail in the missing-file row, where both physical sizes are NaN and NaN
  // is not equal to itself.
  QVERIFY(SameBits(shown.form.Form().State().CurrentDims, shown.form.Form().State().LoadedDims));
  QCOMPARE(shown.Control<QLabel>("ImgPreview")->pixmap().cacheKey(), placeholder);
}

void EndToEndTest::yesQuitsAndStopsTheLoad_data() {
  QTest::addColumn<int>("yesAt");  // the prompt answered Yes, counted from 0
  QTest::addColumn<bool>("byEnter");
  // The missing file brings eight prompts: 0 is the preview, 1 the open, 2 to 5 the four reads,
  // and 6 and 7 the two derivations.
  QTest::newRow("Yes to the preview prompt") << 0 << false;
  QTest::newRow("Enter, the default, to the preview prompt") << 0 << true;
  QTest::newRow("Yes to the open prompt") << 1 << false;
  QTest::newRow("Yes to the third read") << 4 << false;
  QTest::newRow("Yes to the last derivation") << 7 << false;
}

void EndToEndTest::yesQuitsAndStopsTheLoad() {
  QFETCH(int, yesAt);
  QFETCH(bool, byEnter);
  LocaleScope locale(EnUs());
  ShownForm shown;
  // A good load first, so that the boxes and both records hold values the stopped load could
  // spoil.
  shown.Browse(Bitmap("before.bmp", 800, 600, 2835, 2835));
  const QStringList texts = shown.SixTexts();
  const DimensionSet before = shown.form.Form().State().LoadedDims;
  // Created after the good load. Its index then counts the prompts of the failing load from 0, as
  // yesAt does.
  MessageBoxAnswerer answerer([&](const SeenBox&, int index) {
    if (index != yesAt) return static_cast<int>(QMessageBox::No);
    return byEnter ? MessageBoxAnswerer::kPressEnter : static_cast<int>(QMessageBox::Yes);
  });
  QSignalSpy quit(&shown.form, &FormWindow::quitRequested);

  shown.Browse(Path(QStringLiteral("gone.bmp")));

  QCOMPARE(quit.count(), 1);
  // The prompts 0 to yesAt and none after them: the load stopped at the Yes instead of running on
  // to its next failing step.
  QCOMPARE(answerer.seen().size(), yesAt + 1);
  // Copying into the current record and the refresh come after every prompt.
  QVERIFY(SameBits(shown.form.Form().State().CurrentDims, before));
  QCOMPARE(shown.SixTexts(), texts);
  // At a later prompt the load may already have written to the loaded record, so just the first
  // prompt can promise it unchanged.
  if (yesAt == 0) QVERIFY(SameBits(shown.form.Form().State().LoadedDims, before));
}

void EndToEndTest::applyFailureLeavesTheFile_data() {
  QTest::addColumn<QString>("damage");
  QTest::addColumn<QString>("reason");  // part of the message
  QTest::newRow("no file loaded") << "none"
                                  << "no file to apply the resolution to";
  QTest::newRow("file deleted") << "deleted"
                                << "No such file or directory";
  QTest::newRow("file replaced by a folder") << "folder"
                                             << "This is a folder, not a file";
  // The vertical resolution takes up bytes 42 to 45, so a file of 45 bytes lacks the last byte of
  // the fields that Apply writes.
  QTest::newRow("file cut to 45 bytes") << "shortened"
                                        << "The file is too short to hold a bitmap header";
  QTest::newRow("file made read-only") << "read-only"
                                       << "Permission denied";
  QTest::newRow("file locked by another program") << "locked"
                                                  << "The file is locked by another program";
  QTest::newRow("resolution too large for the file") << "huge"
                                                     << "Overflow";
  // Another program saved over the file by renaming a new one onto its name,
  // or made the name a link to another bitmap: that file's pixel size is not
  // what the resolutions were computed from.
  QTest::newRow("another bitmap renamed over the file") << "renamed over"
                                                        << "has been replaced since it was loaded";
  QTest::newRow("the name made a link to another bitmap")
      << "linked elsewhere"
      << "has been replaced since it was loaded";
  QTest::newRow("file locked with flock by another program")
      << "flocked"
      << "The file is locked by another program";
}

void EndToEndTest::applyFailureLeavesTheFile() {
  QFETCH(QString, damage);
  QFETCH(QString, reason);
  LocaleScope locale(EnUs());
  const QString path = Bitmap("target.bmp", 8, 6, 2835, 2835);
  ShownForm shown;
  MessageBoxAnswerer answerer;
  // Without a load, the "none" row presses Apply on a window that has no path at all.
  if (damage != QLatin1String("none")) shown.Browse(path);
  QCOMPARE(answerer.seen().size(), 0);

  int lock = -1;
  QString other;
  // The damage is done after the load, so the window still holds the values and the path of the
  // intact file when Apply is clicked.
  if (damage == QLatin1String("deleted")) {
    QVERIFY(QFile::remove(path));
  } else if (damage == QLatin1String("folder")) {
    QVERIFY(QFile::remove(path));
    QVERIFY(QDir().mkdir(path));
  } else if (damage == QLatin1String("shortened")) {
    quorrin::testing::WriteAll(path, ReadAll(path).left(45));
  } else if (damage == QLatin1String("read-only")) {
#ifdef Q_OS_UNIX
    if (::geteuid() == 0) QSKIP("permission bits do not stop the superuser from writing");
#endif
    // Leaves the owner the right to read, so the file can still be compared afterwards.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
  } else if (damage == QLatin1String("locked")) {
#if defined(Q_OS_LINUX) && defined(F_OFD_SETLK)
    // An open-file-description lock conflicts with the window's own lock even
    // inside one process, as another program's lock would.
    lock = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(lock >= 0);
    // The empty braces matter: a zero length means up to the end of the file however long it is,
    // and a lock of this kind is refused unless l_pid is zero.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    QVERIFY(::fcntl(lock, F_OFD_SETLK, &whole) == 0);
#else
    QSKIP("needs open-file-description locks");
#endif
  } else if (damage == QLatin1String("renamed over")) {
    // Same pixel size and resolutions as the loaded file, so Apply can't tell the two apart by
    // those numbers and has to notice that it is another file.
    WriteBitmap(Path(QStringLiteral("new.bmp")), 8, 6, 2835, 2835);
    // The C function replaces an existing file in one step, as a saving program does.
    // QFile::rename refuses when the new name is taken.
    QVERIFY(::rename(QFile::encodeName(Path(QStringLiteral("new.bmp"))).constData(),
                     QFile::encodeName(path).constData()) == 0);
  } else if (damage == QLatin1String("linked elsewhere")) {
    other = Bitmap("other.bmp", 8, 6, 2835, 2835);
    // The name must be free first, as QFile::link does not replace an existing file.
    QVERIFY(QFile::remove(path));
    QVERIFY(QFile::link(other, path));
  } else if (damage == QLatin1String("flocked")) {
#ifdef Q_OS_LINUX
    lock = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(lock >= 0);
    // On Linux, flock locks and the record locks of the "locked" row do not see each other on a
    // local file system, so this kind needs a row of its own. A flock lock also belongs to its
    // open description, so it conflicts within one process.
    QVERIFY(::flock(lock, LOCK_EX | LOCK_NB) == 0);
#else
    QSKIP("flock locks are a Linux matter");
#endif
  } else if (damage == QLatin1String("huge")) {
    // The header stores resolutions per metre in signed 32-bit fields. With metres chosen the
    // typed 3,000,000,000 is already in that unit, and it is above the largest value that fits,
    // 2,147,483,647.
    shown.SelectUnit(kMetres);
    shown.TypeAndLeave(quorrin::HorizontalResolution, QStringLiteral("3,000,000,000"));
  }
  // Read after the damage, so the comparison below is with what Apply found and not with the file
  // that was loaded.
  const QByteArray before = ReadAll(path);
  const QByteArray otherBefore = other.isEmpty() ? QByteArray() : ReadAll(other);
  const bool wasFolder = QFileInfo(path).isDir();
  // Apply stays enabled in all these rows, even with no file loaded, so the refusal has to come
  // from the click and be told in a box.
  QVERIFY(shown.Control("CmdApply")->isEnabled());

  shown.Click("CmdApply");

#ifdef Q_OS_UNIX
  // Held through the click and let go here; closing the descriptor releases the lock.
  if (lock >= 0) ::close(lock);
#endif
  QCOMPARE(answerer.seen().size(), 1);
  const SeenBox& box = answerer.seen().front();
  QCOMPARE(box.title, QStringLiteral("Error"));
  QVERIFY2(box.text.contains(reason), qPrintable(box.text));
  // With nothing loaded there is no path for the message to name.
  if (damage != QLatin1String("none"))
    QVERIFY2(box.text.contains(QDir::toNativeSeparators(path)), qPrintable(box.text));
  QCOMPARE(ReadAll(path), before);
  // For the link, the file it points to must be untouched too, as a write through the name would
  // have landed there.
  if (!other.isEmpty()) QCOMPARE(ReadAll(other), otherBefore);
  QCOMPARE(QFileInfo(path).isDir(), wasFolder);
  // A refused Apply must not create the deleted file anew.
  QCOMPARE(QFileInfo::exists(path), damage != QLatin1String("deleted"));
  // The window carries on.
  shown.Click("CmdRestore");
  QVERIFY(shown.Control("CmdApply")->isEnabled());
}

void EndToEndTest::commitRunsOnceWhenFocusReallyMoves_data() {
  QTest::addColumn<QString>("leave");
  QTest::newRow("Tab") << "tab";
  QTest::newRow("mouse click on another box") << "click";
  QTest::newRow("Enter, then Tab") << "enter";
  QTest::newRow("another window and back, then Tab") << "window";
  QTest::newRow("the box's own menu, then Tab") << "menu";
}

void EndToEndTest::commitRunsOnceWhenFocusReallyMoves() {
  QFETCH(QString, leave);
  LocaleScope locale(EnUs());
  ShownForm shown;
  MessageBoxAnswerer answerer;
  shown.Browse(Bitmap("once.bmp", 800, 600, 2835, 2835));
  const DimensionSet loaded = shown.form.Form().State().LoadedDims;
  QLineEdit* box = shown.Box(quorrin::PhysicalWidth);
  // Shown as 4 once committed; a second commit would take the shown 4 and
  // move the record.
  shown.TypeInto(quorrin::PhysicalWidth, QStringLiteral("4.00049"));
  // States that leaving has not really happened yet: record unchanged, edit still pending, typed
  // text still in the box. A failed check inside returns from the lambda, not from the test.
  const auto uncommitted = [&] {
    QVERIFY(SameBits(shown.form.Form().State().CurrentDims, loaded));
    QVERIFY(shown.form.Form().State().DimEdited);
    QCOMPARE(box->text(), QStringLiteral("4.00049"));
  };

  if (leave == QLatin1String("tab")) {
    shown.PressTab();
  } else if (leave == QLatin1String("click")) {
    QTest::mouseClick(shown.Box(quorrin::PhysicalHeight), Qt::LeftButton);
  } else if (leave == QLatin1String("enter")) {
    // Whatever Enter does, the Tab after it must not take the shown "4" as a new entry.
    QTest::keyClick(box, Qt::Key_Return);
    shown.PressTab();
  } else if (leave == QLatin1String("window")) {
    // A second top-level window takes the activation away. The box gets a focus-out event although
    // it is still the focus widget of its own window.
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    uncommitted();
    shown.EnsureActive();
    // Coming back must put the focus in the same box, or the edit would have been left after all.
    QCOMPARE(shown.form.focusWidget(), box);
    uncommitted();
    shown.PressTab();
  } else if (leave == QLatin1String("menu")) {
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5),
                                box->mapToGlobal(QPoint(5, 5)));
    // An open popup also sends the box a focus-out event, though the person has not left it.
    QApplication::sendEvent(box, &menuEvent);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu);
    uncommitted();
    QTest::keyClick(menu, Qt::Key_Escape);
    QVERIFY(!QApplication::activePopupWidget());
    QCOMPARE(QApplication::focusWidget(), box);
    uncommitted();
    shown.PressTab();
  }

  QVERIFY(!shown.form.Form().State().DimEdited);
  QCOMPARE(box->text(), QStringLiteral("4"));
  // A second commit would have stored 4 * 0.0254 = 0.1016 instead of 0.1016124. That differs by
  // about 12 in 100,000, well beyond the tolerance of QCOMPARE, so the check can tell the two
  // apart.
  QCOMPARE(shown.form.Form().State().CurrentDims[quorrin::PhysicalWidth], 4.00049f * 0.0254f);
  // More focus moves, no more commits.
  QTest::mouseClick(box, Qt::LeftButton);
  shown.PressTab();
  QCOMPARE(shown.form.Form().State().CurrentDims[quorrin::PhysicalWidth], 4.00049f * 0.0254f);
}

void EndToEndTest::dialogRefusesFilesApplyCannotWrite_data() {
  QTest::addColumn<int>("access");
  QTest::addColumn<QString>("refusal");  // empty: accepted
  QTest::newRow("writable file in a writable folder") << int(quorrin::WriteAccess::Writable) << "";
  QTest::newRow("read-only file") << int(quorrin::WriteAccess::FileReadOnly) << "read-only";
  QTest::newRow("file in a folder that cannot be written")
      << int(quorrin::WriteAccess::FolderReadOnly) << "folder";
  QTest::newRow("file that cannot be read")
      << int(quorrin::WriteAccess::FileUnreadable) << "cannot be read";
}

void EndToEndTest::dialogRefusesFilesApplyCannotWrite() {
  QFETCH(int, access);
  QFETCH(QString, refusal);
  const QString path = Bitmap("pick.bmp", 8, 6, 2835, 2835);
  const QString file = QFileInfo(path).absoluteFilePath();
  QStringList asked;
  // The answer about write access comes from the row and not from the disk. The file is an
  // ordinary one in all four rows, so no permissions have to be changed.
  quorrin::BitmapFileDialog dialog(nullptr, [&](const std::string& native) {
    asked << QFile::decodeName(QByteArray::fromStdString(native));
    return static_cast<quorrin::WriteAccess>(access);
  });
  dialog.setDirectory(QFileInfo(path).absolutePath());
  dialog.selectFile(path);
  // open() returns at once, unlike exec(), which would hold the test until the dialog was closed.
  dialog.open();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  MessageBoxAnswerer answerer;

  dialog.accept();

  // Asked exactly once, and with the absolute path of the chosen file.
  QCOMPARE(asked, QStringList{file});
  if (refusal.isEmpty()) {
    QCOMPARE(answerer.seen().size(), 0);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.selectedFiles(), QStringList{file});
  } else {
    QCOMPARE(answerer.seen().size(), 1);
    QCOMPARE(answerer.seen().front().icon, QMessageBox::Warning);
    QVERIFY2(answerer.seen().front().text.contains(refusal),
             qPrintable(answerer.seen().front().text));
    // A refusal leaves the dialog open for another choice.
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.result() != QDialog::Accepted);
  }
}

void EndToEndTest::dialogListsBitmapsInAnyLetterCase() {
  const QStringList bitmaps = Texts({"FILE.BMP", "plain.bmp", "run.rle", "x.Rle"});
  // These get the same bitmap content as the wanted files, so the name alone decides.
  // "bitmap.bmp.txt" has the ending in the middle, and "rle" has no dot before it.
  for (const QString& name : bitmaps + Texts({"notes.txt", "photo.png", "bitmap.bmp.txt", "rle"}))
    WriteBitmap(Path(name), 2, 2, 2835, 2835);
  QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("folder.bmp.d")));

  quorrin::BitmapFileDialog dialog(nullptr);
  QCOMPARE(dialog.windowTitle(), QStringLiteral("Select a Bitmap File"));
  QCOMPARE(dialog.fileMode(), QFileDialog::ExistingFile);
  QCOMPARE(dialog.nameFilters().size(), 1);
  const QString filter = dialog.nameFilters().front();
  QVERIFY(filter.startsWith(QLatin1String("Windows Bitmap Image (")));

  // The patterns of the one filter, matched as a case-sensitive file system would.
  const QString inside = filter.section(QLatin1Char('('), 1).section(QLatin1Char(')'), 0, 0);
  // CaseSensitive makes the patterns themselves cover "FILE.BMP" and "x.Rle"; a lower-case pattern
  // alone would miss both.
  QStringList matched = QDir(dir_->path())
                            .entryList(inside.split(QLatin1Char(' '), Qt::SkipEmptyParts),
                                       QDir::Files | QDir::CaseSensitive, QDir::Name);
  QStringList expected = bitmaps;
  expected.sort();
  QCOMPARE(matched, expected);

  // And what the dialog itself lists.
  dialog.setDirectory(dir_->path());
  dialog.open();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  auto* model = dialog.findChild<QFileSystemModel*>();
  QVERIFY(model);
  const QModelIndex root = model->index(dir_->path());
  // The model reads the folder in another thread, so its rows arrive some time after the dialog is
  // shown.
  QTRY_VERIFY(model->rowCount(root) > 0);
  // The macro evaluates the call again on each try, so the list is gathered afresh until it
  // matches or time runs out.
  QTRY_VERIFY([&] {
    QStringList listed;
    for (int row = 0; row < model->rowCount(root); ++row) {
      const QModelIndex index = model->index(row, 0, root);
      // A file system model can keep files that its filter rejects as disabled rows, so just the
      // enabled ones count as listed.
      if (!model->isDir(index) && (model->flags(index) & Qt::ItemIsEnabled))
        listed << model->fileName(index);
    }
    listed.sort();
    return listed == expected;
  }());
  dialog.reject();
}

void EndToEndTest::promptText_data() {
  QTest::addColumn<int>("number");
  QTest::addColumn<QString>("description");
  QTest::addColumn<int>("routine");
  QTest::addColumn<QString>("text");
  // PromptText is called without a box here, so its own \r\n can be seen. No space follows the
  // number, and two stand before "Quit?".
  QTest::newRow("SelectFile") << 53 << "No such file or directory"
                              << int(quorrin::Routine::SelectFile)
                              << "53No such file or directory\r\nin SelectFile routine.  Quit?";
  // The same layout with another routine, so the name has to come from the argument and can't be
  // fixed text.
  QTest::newRow("CmdFileBrowse_Click")
      << 481 << "The picture cannot be shown" << int(quorrin::Routine::CmdFileBrowse_Click)
      << "481The picture cannot be shown\r\nin CmdFileBrowse_Click routine.  Quit?";
}

void EndToEndTest::promptText() {
  QFETCH(int, number);
  QFETCH(QString, description);
  QFETCH(int, routine);
  QFETCH(QString, text);
  QCOMPARE(
      QString::fromStdString(quorrin::PromptText(quorrin::Error(number, description.toStdString()),
                                                 static_cast<quorrin::Routine>(routine))),
      text);
}

// Supplies main() with a QApplication. The .moc include after it is needed because the Q_OBJECT
// class is defined in a .cpp file.
QTEST_MAIN(EndToEndTest)
#include "end_to_end_test.moc"
