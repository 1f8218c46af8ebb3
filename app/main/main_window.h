#pragma once

#include <QMainWindow>

namespace bw {

class AppFrame;

// The app's one window, titled with the product name; its content is the app frame.
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
  void setFrame(AppFrame* frame);
  AppFrame* frame() const { return _frame; }

 private:
  AppFrame* _frame = nullptr;
};

}  // namespace bw
