// The desktop shell's notifications through a real session bus: the test starts its own
// dbus-daemon and serves org.freedesktop.Notifications itself, recording each Notify and sending
// ActionInvoked back as a notification server does when the user clicks.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>
#include <QWidget>

#include "app/services/shell/desktop_shell.h"
#include "platform/notifications/desktop_notifier.h"
#include "tests/support/fake_app_states.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/qt_test.h"

namespace bw {
namespace {

using test::await;

// The class info gives the exported slots the interface name that clients call; without it QtDBus
// would derive a name from the class, and calls to the standard interface would find nothing.
class NotificationServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  struct Shown {
    QString app;
    QString summary;
    QString body;
    QStringList actions;
  };
  QList<Shown> shown;
  // Markup is not announced by default. A test that wants it adds "body-markup" before the
  // notifier sets itself up.
  QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};
  uint nextId = 41;

 public slots:
  QStringList GetCapabilities() { return capabilities; }
  // QtDBus picks the slot by its parameter types, so the unnamed ones must stay although their
  // values are ignored.
  uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap&, int) {
    shown.append({app, summary, body, actions});
    // Incremented before it is returned: the first notification of a test gets 42 and the second
    // 43, the ids the click test uses.
    return ++nextId;
  }
};

class DbusNotifications : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { address = test::PrivateSessionBus::start(); }
  // Named connections live in QtDBus until they are disconnected by name, beyond the fixture
  // objects that refer to them. They are closed before the bus they talk to is stopped.
  static void TearDownTestSuite() {
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    test::PrivateSessionBus::stop();
  }

  void SetUp() override {
    ASSERT_FALSE(address.isEmpty()) << "dbus-daemon did not start";
    client = QDBusConnection::connectToBus(address, QStringLiteral("client"));
    serverBus = QDBusConnection::connectToBus(address, QStringLiteral("server"));
    ASSERT_TRUE(client.isConnected());
    ASSERT_TRUE(serverBus.isConnected());
  }

  // The object is registered before the name, so a client that sees the service on the bus also
  // finds its object there.
  void serve() {
    ASSERT_TRUE(serverBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                         QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serverBus.registerService(QStringLiteral("org.freedesktop.Notifications")));
  }
  // The server connection is shared by the tests of this suite. A name left registered would make
  // a later test that expects no server find one.
  void unserve() {
    serverBus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    serverBus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
  }

  // Only sends the signal; it reaches the notifier through the event loop, so callers must wait
  // for the effect.
  void click(uint id, const QString& action = QStringLiteral("default")) {
    auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                             QStringLiteral("org.freedesktop.Notifications"),
                                             QStringLiteral("ActionInvoked"));
    signal << id << action;
    ASSERT_TRUE(serverBus.send(signal));
  }

  static inline QString address;
  QDBusConnection client{QString()};
  QDBusConnection serverBus{QString()};
  NotificationServer server;
};

TEST_F(DbusNotifications, AClickOpensTheChatOfItsOwnNotification) {
  serve();
  QWidget window;
  QList<test::BadgeCall> badges;
  DesktopShell shell;
  shell.setWindow(&window);
  shell.setBadge(std::make_unique<test::FakeBadge>(&badges));
  // The name selects the connection opened in SetUp(), which keeps the notifier on the private bus
  // and off the user's own session.
  shell.setNotifier(makePlatformNotifier(QStringLiteral("client")));
  await(shell.init());
  QStringList opened;
  QObject::connect(&shell, &DesktopShell::openRequested, [&](const QString& key) { opened.append(key); });

  await(shell.notify(QStringLiteral("hello <b>there</b>"), QStringLiteral("dm:u1"), QStringLiteral("ana")));
  await(shell.notify(QStringLiteral("meeting"), QStringLiteral("group:g7"), QStringLiteral("team")));
  ASSERT_EQ(server.shown.size(), 2);
  EXPECT_EQ(server.shown[0].app, QStringLiteral("Brindlewik"));
  EXPECT_EQ(server.shown[0].summary, QStringLiteral("ana"));
  EXPECT_EQ(server.shown[0].body, QStringLiteral("hello <b>there</b>"));  // no markup support announced
  EXPECT_TRUE(server.shown[0].actions.contains(QStringLiteral("default")));

  // Clicking the later notification first shows that the chat is found by id and not by order of
  // arrival.
  click(43);  // the second one
  ASSERT_TRUE(test::waitUntil([&] { return opened.size() == 1; }));
  EXPECT_EQ(opened[0], QStringLiteral("group:g7"));
  // These two are sent ahead of the valid click on the same connection and so arrive before it.
  // Had either opened a chat, the entry checked below or the final count would be wrong.
  click(42, QStringLiteral("other"));  // not the click action
  click(999);                          // not ours
  click(42);
  ASSERT_TRUE(test::waitUntil([&] { return opened.size() == 2; }));
  EXPECT_EQ(opened[1], QStringLiteral("dm:u1"));
  // Gives a surplus open request time to arrive before the count is checked again.
  test::spin(std::chrono::milliseconds(50));
  EXPECT_EQ(opened.size(), 2);
  unserve();
}

TEST_F(DbusNotifications, AServerThatReadsMarkupGetsPlainTextEscaped) {
  server.capabilities.append(QStringLiteral("body-markup"));
  serve();
  auto notifier = makePlatformNotifier(QStringLiteral("client"));
  await(notifier->setUp(QStringLiteral("Brindlewik")));
  await(notifier->show(QStringLiteral("t"), QStringLiteral("<a href=\"x\">1 < 2 & 3</a>"), QStringLiteral("id"), {}));
  ASSERT_EQ(server.shown.size(), 1);
  // The tags, quotes, "<" and "&" are all escaped, so a server that interprets markup still shows
  // the text as it was written and makes no link of it.
  EXPECT_EQ(server.shown[0].body, QStringLiteral("&lt;a href=&quot;x&quot;&gt;1 &lt; 2 &amp; 3&lt;/a&gt;"));
  unserve();
}

TEST_F(DbusNotifications, WithoutAServerNotificationsStayOff) {
  auto notifier = makePlatformNotifier(QStringLiteral("client"));
  // serve() is not called, so nobody owns the service name. The notifier has to report this by
  // throwing, which is the kind of failed set-up after which the shell drops its notifications.
  EXPECT_THROW(await(notifier->setUp(QStringLiteral("Brindlewik"))), std::exception);
}

}  // namespace
}  // namespace bw

#include "test_notifications_dbus.moc"
