#pragma once
// The label naming the program's version and platform, and the one-line credit of its maker.
// Both stand at the foot of the pairing screen and on the about pane.

#include <functional>

#include <QUrl>
#include <QWidget>

namespace bw {

// "2.0.4 (Beta) for Windows" in the current language; the number is the app's own version.
QString appVersionLabel();

// "Proudly developed by " and the maker's name; a click on the name opens the maker's web site in
// the default application. Whether anything opened it is not reported.
class DeveloperCredit : public QWidget {
  Q_OBJECT
 public:
  static constexpr const char* kMakerName = "Murnvale";

  explicit DeveloperCredit(QWidget* parent = nullptr);

  // Tests replace how the address is opened; the default asks the desktop.
  void setOpener(std::function<bool(const QUrl&)> opener) { _opener = std::move(opener); }
  // Where the maker's name is drawn, in the widget's coordinates.
  QRect nameRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QString lead() const;
  std::function<bool(const QUrl&)> _opener;
};

}  // namespace bw
