// The freedesktop notification service over D-Bus. Every shown notification offers a "default"
// action; ActionInvoked with it runs that notification's click callback once.

#include "platform/notifications/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QHash>
#include <QVariantMap>
#include <qcoro/qcorodbuspendingcall.h>

#include <stdexcept>

namespace bw {

namespace {

// Sends notifications to the desktop's service and routes clicks back to their callbacks. setUp
// has to finish before show is used: it proves that the service answers, learns whether bodies are
// markup and subscribes to the two signals. show then files each callback in _clicks under the id
// the service returned, and the signal handlers take it out again.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

class FreedesktopNotifier final : public DesktopNotifier {
  Q_OBJECT
 public:
  explicit FreedesktopNotifier(QDBusConnection bus) : _bus(std::move(bus)) {}

  QCoro::Task<> setUp(QString appName) override {
    if (!_bus.isConnected()) throw std::runtime_error("no session bus");
    _appName = appName;
    auto message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    // Doubles as the probe for a running service: an error reply or one without arguments ends the
    // set-up before any signal is connected.
    const QDBusMessage reply = co_await _bus.asyncCall(message);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      throw std::runtime_error(("no notification service: " + reply.errorMessage()).toStdString());
    }
    // A server that reads markup in bodies gets them escaped: message text is never markup.
    _bodyMarkup = reply.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
    _bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(uint, QString)));
    _bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                 SLOT(onClosed(uint, uint)));
  }

  QCoro::Task<> show(QString title, QString body, QString id, Click onClick) override {
    Q_UNUSED(id);
    auto message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // Escaped only for servers that parse markup; others would show the escape sequences
    // literally.
    const QString shownBody = _bodyMarkup ? body.toHtmlEscaped() : body;
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("brindlewik"));
    // The argument types must match the Notify signature exactly, hence uint(0), which replaces no
    // earlier notification, and int(-1), which leaves the timeout to the server. Actions come as
    // pairs of key and label.
    message << _appName << uint(0) << QString() << title << shownBody
            << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << hints << int(-1);
    const QDBusMessage reply = co_await _bus.asyncCall(message);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      throw std::runtime_error(("Notify failed: " + reply.errorMessage()).toStdString());
    }
    // The id is known only from the reply, so a failed call leaves no callback behind.
    _clicks.insert(reply.arguments().constFirst().toUInt(), std::move(onClick));
  }

 private slots:
  void onActionInvoked(uint id, const QString& action) {
    if (action != QLatin1String("default")) return;
    auto it = _clicks.find(id);
    if (it == _clicks.end()) return;
    // Moved out and erased before the call, so a repeated signal finds nothing and a callback that
    // shows another notification can change _clicks freely.
    Click click = std::move(it.value());
    _clicks.erase(it);
    if (click) click();
  }
  // The removal waits for a later turn of the event loop: an ActionInvoked for the same id handled
  // before then still finds its callback. With this as context, the queued call is dropped if the
  // notifier is destroyed first.
  void onClosed(uint id, uint) {
    // Some servers send ActionInvoked after NotificationClosed; keep the click a moment longer.
    QMetaObject::invokeMethod(this, [this, id] { _clicks.remove(id); }, Qt::QueuedConnection);
  }

 private:
  QDBusConnection _bus;
  QString _appName;
  bool _bodyMarkup = false;
  QHash<uint, Click> _clicks;
};

}  // namespace

#if !defined(_WIN32)
// A name that matches no existing connection gives an unconnected one, which setUp then reports by
// throwing.
std::unique_ptr<DesktopNotifier> makePlatformNotifier(const QString& busName) {
  return std::make_unique<FreedesktopNotifier>(busName.isEmpty() ? QDBusConnection::sessionBus()
                                                                 : QDBusConnection(busName));
}

#endif

}  // namespace bw

#include "freedesktop_notifier.moc"
