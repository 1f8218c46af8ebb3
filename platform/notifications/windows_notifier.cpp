// Windows: a notification is the tray icon's balloon message, which Windows 10 and 11 show as a
// toast in the action centre; clicking it raises messageClicked.

#include "platform/notifications/desktop_notifier.h"

#if defined(_WIN32)
#include <QIcon>
#include <QPointer>
#include <QSystemTrayIcon>

#include <memory>
#include <stdexcept>

namespace bw {

namespace {

class WindowsNotifier final : public DesktopNotifier {
 public:
  QCoro::Task<> setUp(QString appName) override {
    if (!QSystemTrayIcon::supportsMessages()) throw std::runtime_error("toasts are not supported");
    _appName = appName;
    co_return;
  }

  void setIconFile(const QString& path) override { _iconFile = path; }

  // The app's tray icon carries the balloons while it is there; ours goes meanwhile.
  void shareTrayIcon(QSystemTrayIcon* icon) override {
    if (icon == _shared) return;
    if (_shared) QObject::disconnect(_shared, &QSystemTrayIcon::messageClicked, this, nullptr);
    _shared = icon;
    if (_shared) {
      QObject::connect(_shared, &QSystemTrayIcon::messageClicked, this, &WindowsNotifier::clicked);
      _own.reset();
    }
  }

  QCoro::Task<> show(QString title, QString body, QString id, Click onClick) override {
    Q_UNUSED(id);
    QSystemTrayIcon* icon = _shared ? _shared.data() : ownIcon();
    // Windows raises one click for the newest balloon only.
    _lastClick = std::move(onClick);
    icon->showMessage(title, body, QSystemTrayIcon::NoIcon);
    co_return;
  }

 private:
  QSystemTrayIcon* ownIcon() {
    if (!_own) {
      _own = std::make_unique<QSystemTrayIcon>(QIcon(_iconFile));
      _own->setToolTip(_appName);
      QObject::connect(_own.get(), &QSystemTrayIcon::messageClicked, this, &WindowsNotifier::clicked);
      _own->show();
    }
    return _own.get();
  }

  void clicked() {
    Click click = std::move(_lastClick);
    _lastClick = nullptr;
    if (click) click();
  }

  QString _appName;
  QString _iconFile;
  QPointer<QSystemTrayIcon> _shared;
  std::unique_ptr<QSystemTrayIcon> _own;
  Click _lastClick;
};

}  // namespace

std::unique_ptr<DesktopNotifier> makePlatformNotifier(const QString&) { return std::make_unique<WindowsNotifier>(); }

}  // namespace bw
#endif
