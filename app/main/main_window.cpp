/*
 * Sets the window's title and sizes and installs the app frame as central widget, which
 * QMainWindow then owns.
 */
#include "app/main/main_window.h"

#include "app/l10n/tr.h"
#include "app/main/app_frame.h"

namespace bw {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(l10n().appTitle());
  setMinimumSize(720, 480);
  resize(1100, 720);
}

void MainWindow::setFrame(AppFrame* frame) {
  _frame = frame;
  setCentralWidget(frame);
}

}  // namespace bw
