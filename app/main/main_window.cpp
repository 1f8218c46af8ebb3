#include "app/main/main_window.h"

#include "app/l10n/tr.h"
#include "app/main/root_view.h"

namespace bw {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), _root(new RootView(this)) {
  setWindowTitle(l10n().appTitle());
  setCentralWidget(_root);
  setMinimumSize(720, 480);
  resize(1100, 720);
}

}  // namespace bw
