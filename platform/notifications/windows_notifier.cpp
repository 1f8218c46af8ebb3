// Windows: a notification is the tray icon's balloon message, which Windows 10 and 11 show as a
// toast in the action centre; clicking it raises messageClicked.

#include "platform/notifications/desktop_notifier.h"

#if defined(_WIN32)
#include <QIcon>
#include <QSystemTrayIcon>

#include <stdexcept>

namespace bw {

namespace {

class WindowsNotifier final : public DesktopNotifier {
 public:
  QCoro::Task<> setUp(QString appName) override {
    if (!QSystemTrayIcon::supportsMessages()) throw std::runtime_error("toasts are not supported");
    _appName = appName;
    _icon.setToolTip(appName);
    QObject::connect(&_icon, &QSystemTrayIcon::messageClicked, this, [this] {
      Click click = std::move(_lastClick);
      _lastClick = nullptr;
      if (click) click();
    });
    co_return;
  }

  QCoro::Task<> show(QString title, QString body, QString id, Click onClick) override {
    Q_UNUSED(id);
    if (_icon.icon().isNull()) _icon.setIcon(QIcon(QStringLiteral("assets/app/tray.ico")));
    _icon.show();
    // Windows raises one click for the newest balloon only.
    _lastClick = std::move(onClick);
    _icon.showMessage(title, body, QSystemTrayIcon::NoIcon);
    co_return;
  }

 private:
  QString _appName;
  QSystemTrayIcon _icon;
  Click _lastClick;
};

}  // namespace

std::unique_ptr<DesktopNotifier> makePlatformNotifier(const QString&) { return std::make_unique<WindowsNotifier>(); }

}  // namespace bw
#endif
