#pragma once
// The cover that hides the app while the app lock is locked. It asks for the unlock after its
// first frame when the app is in front, and each time the app comes back to the front.

#include <QWidget>

class QLabel;
class QPushButton;

namespace bw {

class AppLockState;

class AppLockScreen : public QWidget {
  Q_OBJECT
 public:
  explicit AppLockScreen(AppLockState* lock, QWidget* parent = nullptr);

  bool failed() const { return _failed; }
  QString messageText() const;
  QPushButton* unlockButton() const { return _button; }

  // One unlock attempt (the button, the first frame, the app coming to the front). While a prompt
  // is open it does nothing: that prompt's answer is the one shown.
  void unlock();

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void setFailed(bool failed);
  void onApplicationState(Qt::ApplicationState state);

  AppLockState* _lock;
  bool _failed = false;
  bool _firstShown = false;
  bool _promptTookFront = false;
  QLabel* _title = nullptr;
  QLabel* _message = nullptr;
  QPushButton* _button = nullptr;
};

}  // namespace bw
