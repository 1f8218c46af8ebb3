#pragma once
// Desktop notifications with a click callback. Linux: the freedesktop notification service on the
// session bus (org.freedesktop.Notifications, clicks through ActionInvoked). Windows: the tray
// icon's balloon, which the system shows as a toast.

#include <functional>
#include <memory>

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

class QSystemTrayIcon;

namespace bw {

class DesktopNotifier : public QObject {
  Q_OBJECT
 public:
  using Click = std::function<void()>;
  // Throws when the facility cannot be reached; notifications are then off for the run.
  virtual QCoro::Task<> setUp(QString appName) = 0;
  // Shows one notification; `title` and `body` are plain text. Throws on failure.
  virtual QCoro::Task<> show(QString title, QString body, QString id, Click onClick) = 0;

  // Where the notifications need a tray icon of their own (Windows), the picture it shows.
  virtual void setIconFile(const QString& path) { Q_UNUSED(path); }
  // The app's own tray icon while it has one (null when it goes): a notifier that needs an icon
  // uses it rather than showing a second one.
  virtual void shareTrayIcon(QSystemTrayIcon* icon) { Q_UNUSED(icon); }
};

// Linux: the session bus's notification service. `bus` is a connection name of QDBusConnection;
// empty uses the session bus.
std::unique_ptr<DesktopNotifier> makePlatformNotifier(const QString& busName = {});

}  // namespace bw
