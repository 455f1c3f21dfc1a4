// The window under a real X server and window manager, where the frame only
// appears after the window is first shown: what the offscreen platform cannot
// show. Run through scripts/with-window-manager.
#include <QTest>

#include "window/qt/form_window.h"
#include "window/resize_rule.h"

class WindowManagerTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void firstNarrowingLandsOnTheLimit_data();
  void firstNarrowingLandsOnTheLimit();
};

void WindowManagerTest::firstNarrowingLandsOnTheLimit_data() {
  QTest::addColumn<int>("narrowings");
  QTest::newRow("first") << 1;
  QTest::newRow("second") << 2;
}

void WindowManagerTest::firstNarrowingLandsOnTheLimit() {
  QFETCH(int, narrowings);
  quorrin::FormWindow form;
  form.Form_Load();
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  // A busy machine can keep the window manager from framing the window for
  // seconds; only a window that never gets its frame fails.
  QTRY_VERIFY2_WITH_TIMEOUT(form.frameGeometry().size() != form.size(),
                            "the window manager gave no frame", 60000);

  for (int i = 0; i < narrowings; ++i) {
    form.resize(100, form.height());
    QTest::qWait(200);
  }

  // Outer width 7212 twips, as a whole number of pixels no smaller, at the
  // window's own twips-to-pixel factor; the window manager's answer to the
  // last resize may come late on a busy machine.
  QTRY_COMPARE_WITH_TIMEOUT(form.frameGeometry().width(),
                            quorrin::TwipsToPixelsAtLeast(quorrin::kSnapOuterWidth, form.Dpi()),
                            30000);
}

QTEST_MAIN(WindowManagerTest)
#include "window_manager_test.moc"
