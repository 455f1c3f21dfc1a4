// What the program sets up on its QApplication before the window exists.
#pragma once

namespace quorrin {

// Names the program (the class name of its X11 window, which the launcher's
// StartupWMClass names too), gives it its icon and launcher, and sends Qt's
// own settings nowhere: the program keeps no state between runs.
void PrepareApplication();

}  // namespace quorrin
