#pragma once
// What the theme mode "system" means, followed while the app runs: on Windows the setting
// "AppsUseLightTheme" (the one the host's title bar follows), on Linux the desktop portal's colour
// scheme over D-Bus (org.freedesktop.portal.Settings), and where neither says, the desktop's palette.

#include <optional>

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

namespace bw {

class DesktopScheme : public QObject {
  Q_OBJECT
 public:
  // `busName` names the D-Bus connection to ask; empty means the session bus. Unused on Windows.
  explicit DesktopScheme(QString busName = {}, QObject* parent = nullptr);

  // True for dark, false for light, none while the desktop states no preference.
  std::optional<bool> dark() const { return _dark; }
  // The answer with the palette's in place of none.
  bool darkOrPalette() const;

  // Reads the desktop's setting once (bounded: a silent portal costs at most kReadTimeoutMs) and
  // from then on follows its changes. Later calls read again.
  QCoro::Task<> refresh();

  static constexpr int kReadTimeoutMs = 1000;

  // The portal's "color-scheme": 1 prefers dark, 2 prefers light, anything else states none.
  static std::optional<bool> darkFromPortalScheme(uint value);

 signals:
  // The desktop switched between light and dark.
  void changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class PortalListener;
  void set(std::optional<bool> dark);
  void listen();

  QString _busName;
  std::optional<bool> _dark;
  bool _listening = false;
  QObject* _portal = nullptr;  // listens to the portal's SettingChanged
  bool _rereadQueued = false;
};

// Whether the desktop's palette, as it was before the app set its own, is a dark one.
bool desktopPaletteIsDark();

}  // namespace bw
