#pragma once
// The one owner of what the app does with the desktop around its window: closing to the tray, the
// tray icon and menu, the taskbar badge, desktop notifications and their clicks, bringing the
// window back, the repaint nudge after it was hidden, and quitting.

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QSystemTrayIcon>
#include <QPointer>
#include <QString>
#include <QWindow>
#include <qcoro/qcorotask.h>

class QMenu;
class QSystemTrayIcon;
class QWidget;


namespace bw {

class DesktopNotifier;
class PreferenceStore;
class TaskbarBadge;

class DesktopShell : public QObject {
  Q_OBJECT
 public:
  // The process-wide shell, made on first use.
  static DesktopShell& instance();

  explicit DesktopShell(QObject* parent = nullptr);
  ~DesktopShell() override;

  // Set before init: the main window, the folder that holds "assets/", the platform parts.
  // Parts left unset get the platform's own at init.
  void setWindow(QWidget* window);
  // The host's window that holds the main window as its content, when the host owns one: it is
  // what the user sees, so it is hidden, shown and brought forward in the main window's place.
  void setFrame(QWindow* frame) { _frame = frame; }
  void setAssetsDir(QString dir) { _assetsDir = std::move(dir); }
  void setNotifier(std::unique_ptr<DesktopNotifier> notifier);
  void setBadge(std::unique_ptr<TaskbarBadge> badge);
  void setPreferences(PreferenceStore* prefs) { _prefs = prefs; }
  // Ends the process; the default leaves the event loop with the code.
  void setExit(std::function<void(int)> exit) { _exit = std::move(exit); }
  // Saves what must not be lost (message store, state cache) before quit ends the process; quit
  // waits for it at most kQuitFlushMs.
  void setFlushHook(std::function<QCoro::Task<>()> flush) { _flush = std::move(flush); }

  // True while notifications must not name the sender (the app lock is locked).
  std::function<bool()> hideSender = [] { return false; };
  // Run each time the window gains the focus.
  std::function<void()> onFocus;
  // Whether the desktop shows tray icons now; while it does not, closing minimises the window
  // however "keep running" is set (tests give their own).
  std::function<bool()> trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };

  bool focused() const { return _focused; }
  bool closeToTray() const { return _closeToTray; }
  int unread() const { return _unread; }

  QCoro::Task<> init();
  QCoro::Task<> notify(QString body, QString payload, QString title);
  QCoro::Task<> showWindow();
  // Keeps the window above other windows while a call rings. Without a native window nothing
  // changes. On Windows the host's own window is the one raised (setHostWindow).
  bool alwaysOnTop() const;
  void setAlwaysOnTop(bool on);
  void setHostWindow(void* window) { _hostWindow = window; }
  // The host's window became the active one (its activation does not reach the toolkit).
  void hostActivated() { onWindowFocus(); }
  QCoro::Task<> setUnread(int count);
  QCoro::Task<> setCloseToTray(bool on);
  QCoro::Task<> refreshTrayMenu();
  // Hides the window and the tray icon, flushes within a short bound, then ends the process.
  QCoro::Task<> quit();

  // What the tray shows, for tests and the appearance settings.
  bool trayActive() const { return _tray != nullptr; }
  QString trayIconName() const { return _trayIconName; }
  QString trayToolTip() const;
  QMenu* trayMenu() const { return _menu; }
  void triggerTrayItem(const QString& key);
  // The badge icon last set ("assets/app/badge_3.ico"), none when cleared or failed.
  std::optional<int> lastBadge() const { return _lastBadge; }

  // "assets/app/badge_<n>.ico" for 1 to 9, "assets/app/badge_9plus.ico" from 10.
  static QString badgeIconName(int count);

  static constexpr int kQuitStepMs = 400;
  static constexpr int kQuitFlushMs = 2000;

 signals:
  // Each click on a notification with a payload, repeats included.
  void openRequested(const QString& payload);
  void closeToTrayChanged(bool on);
  void quitFlushDone();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void syncTray();
  void onToastClick(const QString& payload);
  void onWindowFocus();
  QCoro::Task<> repaintAfterHidden();
  QCoro::Task<> applyBadge();
  QString assetPath(const QString& name) const;
  void setTrayIcon();
  void hideWindow();

  QPointer<QWidget> _window;
  void* _hostWindow = nullptr;
  bool _onTop = false;
  QPointer<QWindow> _frame;
  QString _assetsDir;
  std::unique_ptr<DesktopNotifier> _notifier;
  std::unique_ptr<TaskbarBadge> _badge;
  PreferenceStore* _prefs = nullptr;
  std::function<void(int)> _exit;
  std::function<QCoro::Task<>()> _flush;

  bool _notificationsReady = false;
  bool _focused = true;
  bool _closeToTray = false;
  int _unread = 0;
  bool _needsRepaint = false;
  bool _quitting = false;
  std::optional<int> _lastBadge;
  QSystemTrayIcon* _tray = nullptr;
  QMenu* _menu = nullptr;
  QString _trayIconName;
};

}  // namespace bw
