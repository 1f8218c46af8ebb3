// The theme mode "system" following the desktop while the app runs, through a real session bus:
// the test starts its own dbus-daemon and serves the desktop portal's Settings itself.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include "app/theme/desktop_scheme.h"
#include "app/theme/theme_controller.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/qt_test.h"

namespace bw {
namespace {

using test::await;

const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");

// The portal's Settings: "Read" answers the value wrapped twice, as the portal's older call does.
class PortalSettings : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
 public:
  // The value Read answers: 1 prefers dark, 2 prefers light, 0 has no preference. The type
  // matters, since Qt derives the D-Bus type from it and uint travels as an unsigned 32-bit
  // number.
  uint scheme = 0;
  // Counts calls for unknown settings too, so a test can tell exactly how often the portal was
  // asked.
  int reads = 0;

 public slots:
  // Exported slots keep their C++ names on the bus, hence the capital R. With scheme 1 the caller
  // gets a variant holding a variant holding 1, and has to unwrap both.
  QDBusVariant Read(const QString& group, const QString& key) {
    ++reads;
    if (group != QStringLiteral("org.freedesktop.appearance") || key != QStringLiteral("color-scheme")) {
      // An unknown setting answers with an empty string in the same double wrapping, not with a
      // D-Bus error.
      return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
    }
    return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
  }
};

// Plays both sides in one process over two named connections to one private bus: "app" for the
// code under test, "portal" for the served settings. The daemon lasts for the whole suite, while
// the portal is served by the tests that want it.
class DesktopSchemeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { address = test::PrivateSessionBus::start(); }
  static void TearDownTestSuite() {
    QDBusConnection::disconnectFromBus(QStringLiteral("app"));
    QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    test::PrivateSessionBus::stop();
  }

  void SetUp() override {
    ASSERT_FALSE(address.isEmpty()) << "dbus-daemon did not start";
    // connectToBus() returns the existing connection when the name is already in use, so later
    // tests go on with the first one's connections until the suite ends.
    app = QDBusConnection::connectToBus(address, QStringLiteral("app"));
    portalBus = QDBusConnection::connectToBus(address, QStringLiteral("portal"));
    ASSERT_TRUE(app.isConnected());
    ASSERT_TRUE(portalBus.isConnected());
  }
  // Withdraws the portal even after a failed assertion, so that the test without a portal finds
  // none whatever the order.
  void TearDown() override { unserve(); }

  void serve() {
    // The object is registered before the name is claimed, so a client that sees the name appear
    // can already call Read.
    ASSERT_TRUE(portalBus.registerObject(kPath, &portal, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
  }
  void unserve() {
    portalBus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    portalBus.unregisterObject(kPath);
  }
  // The desktop switches; the portal tells every listener.
  void switchTo(uint scheme, const QString& key = QStringLiteral("color-scheme")) {
    portal.scheme = scheme;
    auto signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
    signal << QStringLiteral("org.freedesktop.appearance") << key << QVariant::fromValue(QDBusVariant(scheme));
    ASSERT_TRUE(portalBus.send(signal));
  }

  static inline QString address;
  // An empty name gives an unconnected placeholder, needed because the class has no default
  // constructor; SetUp() assigns the real connection.
  QDBusConnection app{QString()};
  QDBusConnection portalBus{QString()};
  PortalSettings portal;
};

TEST_F(DesktopSchemeTest, SystemFollowsThePortalWhileTheAppRuns) {
  portal.scheme = 1;  // prefers dark
  serve();
  ThemeController theme;
  DesktopScheme scheme(QStringLiteral("app"));
  theme.setSystemIsDark([&scheme] { return scheme.darkOrPalette(); });
  QObject::connect(&scheme, &DesktopScheme::changed, &theme, &ThemeController::systemChanged);
  await(scheme.refresh());
  EXPECT_EQ(portal.reads, 1);
  EXPECT_EQ(scheme.dark(), true);
  theme.applyNow(ThemeMode::system);
  EXPECT_EQ(theme.colors(), AppColors::darkSet());

  switchTo(2);  // prefers light
  ASSERT_TRUE(test::waitUntil([&] { return !theme.animating() && theme.colors() == AppColors::lightSet(); }));
  EXPECT_EQ(scheme.dark(), false);

  // Another key of the group changes nothing; "no preference" falls back on the palette.
  switchTo(1, QStringLiteral("accent-color"));
  // portal.scheme is already 1 here, so a listener that took the signal's value or read the
  // setting again would turn dark. The pause gives such a mistake time to show.
  test::spin(std::chrono::milliseconds(50));
  EXPECT_EQ(scheme.dark(), false);
  switchTo(0);
  ASSERT_TRUE(test::waitUntil([&] { return !scheme.dark().has_value(); }));
  EXPECT_EQ(scheme.darkOrPalette(), desktopPaletteIsDark());

  // A theme chosen by hand stays as chosen.
  theme.applyNow(ThemeMode::light);
  switchTo(1);
  // Waits until the switch has reached `scheme`; otherwise the colour check below could pass
  // merely because the signal had not arrived yet.
  ASSERT_TRUE(test::waitUntil([&] { return scheme.dark() == true; }));
  test::spin(std::chrono::milliseconds(50));
  EXPECT_EQ(theme.colors(), AppColors::lightSet());
}

TEST_F(DesktopSchemeTest, WithoutAPortalThePaletteDecides) {
  DesktopScheme scheme(QStringLiteral("app"));
  // With no portal on the bus refresh() must still end normally: await() would rethrow its
  // failure, or throw TimedOut after ten seconds.
  await(scheme.refresh());
  EXPECT_FALSE(scheme.dark().has_value());
  EXPECT_EQ(scheme.darkOrPalette(), desktopPaletteIsDark());
}

TEST(DesktopScheme, PortalSchemeValues) {
  EXPECT_EQ(DesktopScheme::darkFromPortalScheme(0), std::nullopt);
  EXPECT_EQ(DesktopScheme::darkFromPortalScheme(1), true);
  EXPECT_EQ(DesktopScheme::darkFromPortalScheme(2), false);
  // A number outside 0 to 2 counts as no preference, so 7 gives the same result as 0.
  EXPECT_EQ(DesktopScheme::darkFromPortalScheme(7), std::nullopt);
}

}  // namespace
}  // namespace bw

#include "test_desktop_scheme.moc"
