/*
 * Follows the main window through an event filter and keeps the tray, badge and notifications in
 * step with it. The window and any replacement parts must be set before init(), which installs the
 * filter, reads the stored tray choice, makes the tray and then sets up notifications. Hiding or
 * minimising sets _needsRepaint, and the next focus or showWindow() uses it up in
 * repaintAfterHidden(). _unread decides both the tray icon and the badge. Qt handlers cannot wait,
 * so they start the coroutines through detached().
 */
#include "app/services/shell/desktop_shell.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QUuid>
#include <QWidget>
#include <QWindow>
#include <QWindowStateChangeEvent>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include "app/l10n/tr.h"
#include "app/services/core/app_log.h"
#include "app/services/core/detached.h"
#include "app/services/prefs/preference_store.h"
#include "app/utils/errors.h"
#include "app/utils/life_guard.h"
#include "app/utils/text_formatting.h"
#include "platform/notifications/desktop_notifier.h"
#include "platform/taskbar/taskbar_badge.h"

namespace bw {

namespace {

const QString kProduct = QStringLiteral("Brindlewik");
// init() reads this key and setCloseToTray() writes it; under another name the user's stored
// choice would be lost.
const QString kCloseToTrayKey = QStringLiteral("close_to_tray");
const QString kTrayIcon = QStringLiteral("assets/app/tray.ico");
const QString kTrayUnreadIcon = QStringLiteral("assets/app/tray_unread.ico");

}  // namespace

DesktopShell& DesktopShell::instance() {
  static DesktopShell* shell = new DesktopShell();  // lives for the whole process
  return *shell;
}

DesktopShell::DesktopShell(QObject* parent)
    : QObject(parent), _exit([](int code) { QCoreApplication::exit(code); }) {}

// Neither object has a QObject parent, so both are deleted by hand. The tray goes first, while the
// menu it points to still exists.
DesktopShell::~DesktopShell() {
  delete _tray;
  delete _menu;
}

// The filter goes on in init(), not here, so the window has to be set before that. The old window
// loses its filter, or its close and focus events would still arrive.
void DesktopShell::setWindow(QWidget* window) {
  if (_window) _window->removeEventFilter(this);
  _window = window;
}

void DesktopShell::setNotifier(std::unique_ptr<DesktopNotifier> notifier) { _notifier = std::move(notifier); }
void DesktopShell::setBadge(std::unique_ptr<TaskbarBadge> badge) { _badge = std::move(badge); }

QString DesktopShell::assetPath(const QString& name) const {
  return _assetsDir.isEmpty() ? name : _assetsDir + QLatin1Char('/') + name;
}

QString DesktopShell::badgeIconName(int count) {
  if (count >= 10) return QStringLiteral("assets/app/badge_9plus.ico");
  return QStringLiteral("assets/app/badge_%1.ico").arg(count);
}

QCoro::Task<> DesktopShell::init() {
  try {
    // The throw lands in the catch just below: a missing window is logged, and the badge, tray and
    // notifications are still set up.
    if (!_window) throw StateError("no main window");
    _window->installEventFilter(this);
    // The window may have become active before the filter was there to see it.
    _focused = _window->isActiveWindow();
  } catch (...) {
    AppLog::write(QStringLiteral("window manager init failed"), errorText(std::current_exception()));
  }
  if (!_badge) _badge = makePlatformTaskbarBadge(_window);
  try {
    PreferenceStore& prefs = _prefs ? *_prefs : PreferenceStore::instance();
    // When the read fails the flag keeps its value, false by default, so closing the window quits.
    auto reading = prefs.getBool(kCloseToTrayKey);
    _closeToTray = (co_await std::move(reading)).value_or(false);
  } catch (...) {
  }
  // Runs once the stored choice is known and before the notifier is set up, so shareTrayIcon()
  // below gets the new icon, or null when there is none.
  syncTray();
  try {
    if (!_notifier) _notifier = makePlatformNotifier();
    _notifier->setIconFile(assetPath(kTrayIcon));
    _notifier->shareTrayIcon(_tray);
    auto setUp = _notifier->setUp(kProduct);
    co_await std::move(setUp);
    // Reached only when setUp() did not throw. notify() drops everything until then, so it can use
    // _notifier without a null check.
    _notificationsReady = true;
  } catch (...) {
    AppLog::write(QStringLiteral("notifications init failed"), errorText(std::current_exception()));
  }
}

// Needs a tray; both callers make sure of it.
void DesktopShell::setTrayIcon() {
  _trayIconName = _unread < 1 ? kTrayIcon : kTrayUnreadIcon;
  _tray->setIcon(QIcon(assetPath(_trayIconName)));
}

// Makes or removes the tray to match _closeToTray. When the two already agree nothing happens, so
// it can be called after any change.
void DesktopShell::syncTray() {
  try {
    if (_closeToTray && !_tray) {
      _tray = new QSystemTrayIcon();
      connect(_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Right button: Qt pops the context menu up itself.
        if (reason == QSystemTrayIcon::Trigger) detached(showWindow());
      });
      setTrayIcon();
      _tray->setToolTip(kProduct);
      _tray->show();
      if (_notifier) _notifier->shareTrayIcon(_tray);
      // Comes after _tray is set, because refreshTrayMenu() returns at once without one.
      detached(refreshTrayMenu());
    } else if (!_closeToTray && _tray) {
      // The notifier lets go of the icon before it is deleted.
      if (_notifier) _notifier->shareTrayIcon(nullptr);
      _tray->hide();
      _tray->deleteLater();
      _tray = nullptr;
      _trayIconName.clear();
    }
  } catch (...) {
    AppLog::write(QStringLiteral("tray failed"), errorText(std::current_exception()));
  }
}

bool DesktopShell::alwaysOnTop() const {
  // The host window is not asked for its state; the answer is what setAlwaysOnTop() was last
  // given.
  if (_hostWindow) return _onTop;
  const QWindow* handle = _window ? _window->windowHandle() : nullptr;
  if (handle) return handle->flags().testFlag(Qt::WindowStaysOnTopHint);
  return _onTop;
}

void DesktopShell::setAlwaysOnTop(bool on) {
  _onTop = on;
#if defined(_WIN32)
  if (_hostWindow) {
    // The flags make Windows ignore the zero position and size and keep the focus where it is.
    SetWindowPos(static_cast<HWND>(_hostWindow), on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return;
  }
#endif
  // On the native window: QWidget::setWindowFlag would create the window anew.
  if (QWindow* handle = _window ? _window->windowHandle() : nullptr) handle->setFlag(Qt::WindowStaysOnTopHint, on);
}

QString DesktopShell::trayToolTip() const { return _tray ? _tray->toolTip() : QString(); }

// Builds the menu anew, so its labels come from the current language. The new menu is on the tray
// before the old one is released.
QCoro::Task<> DesktopShell::refreshTrayMenu() {
  if (!_tray) co_return;
  auto* menu = new QMenu();
  QAction* open = menu->addAction(l10n().trayOpen());
  // The data is the key that triggerTrayItem() compares, so the translated label can change
  // freely.
  open->setData(QStringLiteral("open"));
  menu->addSeparator();
  QAction* quitItem = menu->addAction(l10n().trayQuit());
  quitItem->setData(QStringLiteral("quit"));
  connect(menu, &QMenu::triggered, this, [this](QAction* action) { triggerTrayItem(action->data().toString()); });
  _tray->setContextMenu(menu);
  if (_menu) _menu->deleteLater();
  _menu = menu;
}

void DesktopShell::triggerTrayItem(const QString& key) {
  if (key == QLatin1String("open")) {
    detached(showWindow());
  } else if (key == QLatin1String("quit")) {
    detached(quit());
  }
}

// The flag and the signal come before the write, and a failed write is swallowed: the choice then
// still holds for this run. syncTray() reads the flag after the wait, so of two quick changes the
// later one wins.
QCoro::Task<> DesktopShell::setCloseToTray(bool on) {
  _closeToTray = on;
  emit closeToTrayChanged(on);
  try {
    PreferenceStore& prefs = _prefs ? *_prefs : PreferenceStore::instance();
    auto writing = prefs.setBool(kCloseToTrayKey, on);
    co_await std::move(writing);
  } catch (...) {
  }
  syncTray();
}

bool DesktopShell::eventFilter(QObject* watched, QEvent* event) {
  if (watched != _window) return false;
  switch (event->type()) {
    case QEvent::WindowActivate:
      onWindowFocus();
      break;
    case QEvent::WindowDeactivate:
      _focused = false;
      break;
    case QEvent::WindowStateChange: {
      const auto* change = static_cast<QWindowStateChangeEvent*>(event);
      if (_window->isMinimized()) {
        _focused = false;
        // Minimising through showMinimized() below also ends up here, which is why that branch
        // sets no flags itself.
        _needsRepaint = true;
      } else if (change->oldState() & Qt::WindowMinimized) {
        detached(repaintAfterHidden());
        detached(applyBadge());
      }
      break;
    }
    case QEvent::Close:
      // The close is refused in every case. The window is minimised, hidden, or left to quit(),
      // which hides it and may still have to flush.
      event->ignore();
      if (_closeToTray && !trayAvailable()) {
        // Hidden without a tray icon, the window could never be brought back: minimise instead.
        _window->showMinimized();
      } else if (_closeToTray) {
        hideWindow();
        _focused = false;
        _needsRepaint = true;
      } else {
        detached(quit());
      }
      return true;
    default:
      break;
  }
  return false;
}

void DesktopShell::hideWindow() {
  if (_frame) {
    _frame->hide();
  } else if (_window) {
    _window->hide();
  }
}

// Reached from the event filter and from hostActivated(). Repeated calls cost little: the repaint
// and the badge return early when nothing is due.
void DesktopShell::onWindowFocus() {
  _focused = true;
  if (onFocus) onFocus();
  detached(repaintAfterHidden());
  detached(applyBadge());
}

QCoro::Task<> DesktopShell::quit() {
  // Never reset, so a second close or tray click during the flush does nothing.
  if (_quitting) co_return;
  _quitting = true;
  hideWindow();
  if (_tray) {
    if (_notifier) _notifier->shareTrayIcon(nullptr);
    _tray->hide();
    delete _tray;
    _tray = nullptr;
  }
  if (_flush) {
    // The flush runs on by itself; quit waits for its end signal at most kQuitFlushMs.
    auto done = std::make_shared<bool>(false);
    // Everything is passed as a parameter because parameters live in the coroutine's own frame,
    // while captures would go with the lambda. The flush may outlast the wait, so the shell is
    // held weakly.
    auto runner = [](QCoro::Task<> flush, QPointer<DesktopShell> self, std::shared_ptr<bool> finished) -> QCoro::Task<> {
      try {
        co_await std::move(flush);
      } catch (...) {
      }
      if (self) {
        *finished = true;
        emit self->quitFlushDone();
      }
    };
    detached(runner(_flush(), QPointer<DesktopShell>(this), done));
    // A flush that finishes without waiting has already sent its signal; waiting for it now would
    // use up the whole limit.
    if (!*done) {
      auto flushed = qCoro(this, &DesktopShell::quitFlushDone, std::chrono::milliseconds(kQuitFlushMs));
      co_await std::move(flushed);
    }
  }
  _exit(0);
}

QCoro::Task<> DesktopShell::showWindow() {
  // Kept now because the nudge clears _needsRepaint. The window stays transparent until it is
  // redrawn, so no stale picture shows.
  const bool wasHidden = _needsRepaint;
  QPointer<QWidget> window = _window;
  if (!window) co_return;
  if (wasHidden) window->setWindowOpacity(0.0);
  if (window->isMinimized()) window->showNormal();
  window->show();
  window->raise();
  window->activateWindow();
  if (QPointer<QWindow> frame = _frame) {
    if (frame->windowStates() & Qt::WindowMinimized) frame->showNormal();
    frame->show();
    frame->raise();
    frame->requestActivate();
  }
  // Activating the window may already have run this through onWindowFocus(); it then returns at
  // once.
  auto nudge = repaintAfterHidden();
  co_await std::move(nudge);
  if (wasHidden && window) {
    window->repaint();  // the frame is drawn here, so its end is now
    auto settle = QCoro::sleepFor(std::chrono::milliseconds(40));
    co_await std::move(settle);
    if (window) window->setWindowOpacity(1.0);
  }
  auto badge = applyBadge();
  co_await std::move(badge);
}

QCoro::Task<> DesktopShell::repaintAfterHidden() {
  if (!_needsRepaint) co_return;
  // Cleared before the first wait, so overlapping calls nudge the window once.
  _needsRepaint = false;
  QPointer<QWidget> window = _window;
  try {
    if (!window) co_return;
    window->update();
    if (!window->isMaximized() && !window->isFullScreen()) {
      const QSize size = window->size();
      // One pixel wider and back, such as 800 to 801 to 800, forces a new layout. Maximised and
      // full-screen windows are left out because a resize would disturb that state.
      window->resize(size.width() + 1, size.height());
      window->resize(size);
    }
    // The wait ends with the shell: a shell gone meanwhile leaves no coroutine behind.
    auto settle = guardedSleep(this, std::chrono::milliseconds(120));
    if (!co_await std::move(settle)) co_return;
    if (window) window->update();
  } catch (...) {
    AppLog::write(QStringLiteral("repaint after hidden failed"), errorText(std::current_exception()));
  }
}

QCoro::Task<> DesktopShell::setUnread(int count) {
  if (count == _unread) co_return;
  const bool wasAbove = _unread > 0;
  _unread = count;
  // The icon changes only when the count crosses zero: 0 to 3 swaps it, 3 to 5 does not.
  if (_tray && wasAbove != (_unread > 0)) setTrayIcon();
  auto badge = applyBadge();
  co_await std::move(badge);
}

QCoro::Task<> DesktopShell::applyBadge() {
  if (_lastBadge == _unread || !_badge) co_return;
  bool ok = false;
  if (_unread > 0) {
    ok = _badge->set(_unread, assetPath(badgeIconName(_unread)), l10n().badgeUnread(QString::number(_unread)));
  } else {
    ok = _badge->clear();
  }
  // A failure leaves no value, so the next call, at the latest on focus, tries again. No value at
  // the start also means that the first call with zero clears the badge.
  _lastBadge = ok ? std::optional<int>(_unread) : std::nullopt;
}

QCoro::Task<> DesktopShell::notify(QString body, QString payload, QString title) {
  if (!_notificationsReady) co_return;
  try {
    // While locked, a notification names neither the sender nor the text.
    const bool hidden = hideSender && hideSender();
    const QString shownTitle = hidden ? kProduct : title;
    const QString shownBody = hidden ? l10n().previewNewMessage() : stripFormatting(body);
    QPointer<DesktopShell> self(this);
    auto showing = _notifier->show(shownTitle, shownBody, QUuid::createUuid().toString(QUuid::WithoutBraces),
                                   [self, payload] {
                                     if (self) self->onToastClick(payload);
                                   });
    co_await std::move(showing);
  } catch (...) {
    AppLog::write(QStringLiteral("notification failed"), errorText(std::current_exception()));
  }
}

// The signal does not wait for the window to be fully shown. Without a payload the click just
// brings the window forward.
void DesktopShell::onToastClick(const QString& payload) {
  detached(showWindow());
  if (!payload.isEmpty()) emit openRequested(payload);
}

}  // namespace bw
