/*
 * Works out whether the desktop prefers dark and reports when the answer flips. A refresh starts
 * listening on its first run, then reads the setting: from the registry on Windows, elsewhere by
 * an asynchronous D-Bus call to the portal. Later changes arrive as theme-change events or portal
 * signals and end in the same setter. Where no preference is known, the palette captured at first
 * use answers, so that capture has to happen before the app installs its own palette.
 */
#include "app/theme/desktop_scheme.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QPointer>
#include <QTimer>
#include <QVariant>

#if defined(Q_OS_WIN)
#include <QSettings>
#else
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <qcoro/qcorodbuspendingcall.h>
#endif

namespace bw {

namespace {

#if !defined(Q_OS_WIN)
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

// The portal wraps the value in one variant, and its older "Read" in a second one.
std::optional<uint> schemeValue(QVariant value) {
  // Peels one wrapper per pass, and three passes bound the work. A doubly wrapped 1 loses its
  // outer variant in the first pass and its inner one in the second; the third finds a plain
  // number and stops.
  for (int depth = 0; depth < 3; ++depth) {
    if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
      value = value.value<QDBusVariant>().variant();
    } else if (value.userType() == qMetaTypeId<QDBusArgument>()) {
      const auto argument = value.value<QDBusArgument>();
      // A marshalled argument that holds something other than a variant cannot be a scheme number,
      // so it counts as no value.
      if (argument.currentType() != QDBusArgument::VariantType) return std::nullopt;
      value = argument.asVariant();
    } else {
      break;
    }
  }
  bool ok = false;
  const uint scheme = value.toUInt(&ok);
  return ok ? std::optional<uint>(scheme) : std::nullopt;
}
#endif

#if defined(Q_OS_WIN)
// The result is true for dark, the reverse of the setting's sense: a stored 0 gives true, 1 gives
// false, and a missing entry gives none.
std::optional<bool> readAppsUseLightTheme() {
  const QSettings personalize(
      QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
      QSettings::NativeFormat);
  const QVariant value = personalize.value(QStringLiteral("AppsUseLightTheme"));
  if (!value.isValid()) return std::nullopt;
  return value.toInt() == 0;
}
#endif

}  // namespace

#if !defined(Q_OS_WIN)
// Receives the portal's SettingChanged for its scheme.
class PortalListener : public QObject {
  Q_OBJECT
 public:
  // The scheme is also the QObject parent, so the listener is destroyed with it and the raw
  // pointer does not outlive its target.
  explicit PortalListener(DesktopScheme* scheme) : QObject(scheme), _scheme(scheme) {}

 public slots:
  // SettingChanged(s group, s key, v value).
  void settingChanged(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    // The signal reports changes to other settings too, so both group and key must match before
    // the value is looked at.
    if (arguments.size() < 3 || arguments.at(0).toString() != kAppearance || arguments.at(1).toString() != kColorScheme)
      return;
    const std::optional<uint> scheme = schemeValue(arguments.at(2));
    _scheme->set(scheme ? DesktopScheme::darkFromPortalScheme(*scheme) : std::nullopt);
  }

 private:
  DesktopScheme* _scheme;
};
#endif

bool desktopPaletteIsDark() {
  // Read once and kept for the whole run, so the first call decides. Lightness runs from 0 to 255:
  // a window colour of #1A1F28 has (40 + 26) / 2 = 33 and counts as dark.
  static const bool dark = QApplication::palette().color(QPalette::Window).lightness() < 128;
  return dark;
}

DesktopScheme::DesktopScheme(QString busName, QObject* parent) : QObject(parent), _busName(std::move(busName)) {
  desktopPaletteIsDark();  // read before the app's own palette replaces the desktop's
}

bool DesktopScheme::darkOrPalette() const { return _dark.value_or(desktopPaletteIsDark()); }

std::optional<bool> DesktopScheme::darkFromPortalScheme(uint value) {
  if (value == 1) return true;
  if (value == 2) return false;
  return std::nullopt;
}

void DesktopScheme::set(std::optional<bool> dark) {
  // Compares the effective answers, not the stored ones: going from none to dark on a dark palette
  // stores the value but emits nothing.
  const bool wasDark = darkOrPalette();
  _dark = dark;
  if (darkOrPalette() != wasDark) emit changed();
}

QCoro::Task<> DesktopScheme::refresh() {
  // Subscribing comes before reading, so a change made while the read is under way is still
  // announced.
  listen();
#if defined(Q_OS_WIN)
  set(readAppsUseLightTheme());
  // Without a co_await on this branch, this statement is what makes the function a coroutine.
  co_return;
#else
  QDBusConnection bus = _busName.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(_busName);
  if (!bus.isConnected()) co_return;
  auto message = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("Read"));
  message << kAppearance << kColorScheme;
  // The object may be destroyed while the call is pending, so it is checked through this pointer
  // before any member is touched again.
  QPointer<DesktopScheme> self(this);
  const QDBusMessage reply = co_await bus.asyncCall(message, kReadTimeoutMs);
  if (!self) co_return;
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) co_return;  // no portal: the palette
  const std::optional<uint> scheme = schemeValue(reply.arguments().constFirst());
  // A reply that holds no number leaves the earlier answer standing, whereas a number other than 1
  // or 2 clears it to none.
  if (scheme) set(darkFromPortalScheme(*scheme));
#endif
}

void DesktopScheme::listen() {
  if (_listening) return;
  _listening = true;
#if defined(Q_OS_WIN)
  // Windows announces the switch with a settings broadcast, which the toolkit turns into a theme change.
  qApp->installEventFilter(this);
#else
  QDBusConnection bus = _busName.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(_busName);
  if (!bus.isConnected()) return;
  _portal = new PortalListener(this);
  bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), _portal,
              SLOT(settingChanged(QDBusMessage)));
#endif
}

bool DesktopScheme::eventFilter(QObject* watched, QEvent* event) {
#if defined(Q_OS_WIN)
  // Every window receives the theme change: read once for the burst (synchronously, on Windows).
  if (event->type() == QEvent::ThemeChange && !_rereadQueued) {
    _rereadQueued = true;
    QTimer::singleShot(0, this, [this] {
      // Cleared before the read, so a theme change that arrives afterwards can queue another one.
      _rereadQueued = false;
      set(readAppsUseLightTheme());
    });
  }
#endif
  return QObject::eventFilter(watched, event);
}

}  // namespace bw

#if !defined(Q_OS_WIN)
#include "desktop_scheme.moc"
#endif
