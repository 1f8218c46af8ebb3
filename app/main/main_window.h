#pragma once

#include <QMainWindow>

namespace bw {

class RootView;

// The app's one window, titled with the product name.
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
  RootView* rootView() const { return _root; }

 private:
  RootView* _root;
};

}  // namespace bw
