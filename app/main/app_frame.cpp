/*
 * Keeps the navigator, the lock screen and the call layer at the frame's full size and hides
 * whatever lies under a cover. Two things decide what shows: whether a lock screen exists and
 * whether the call layer reports that it covers; a change of either leads to _applyCovers.
 * Appearance changes take another path, to the theme controller and, when the locale name differs,
 * to all widgets as a LanguageChange event.
 */
#include "app/main/app_frame.h"

#include <QApplication>
#include <QEvent>

#include "app/screens/calls/call_layer.h"
#include "app/screens/lock/app_lock_screen.h"
#include "app/state/app_lock_state.h"
#include "app/state/appearance_state.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/navigator.h"

namespace bw {

AppFrame::AppFrame(const AppContext& context, RootServices services, QWidget* parent)
    : QWidget(parent), _context(context) {
  setObjectName(QStringLiteral("appFrame"));
  _navigator = new Navigator(this);
  _root = new RootView(_context, _navigator, std::move(services));
  _navigator->push(_root);
  _callLayer = new CallLayer(_context.call, _context.groupCall, [this]() -> QWidget* { return _navigator; }, this);
  _callLayer->onCover = [this](bool covered) {
    _callCovers = covered;
    _applyCovers();
  };
  if (_context.appLock) connect(_context.appLock, &AppLockState::changed, this, &AppFrame::onLockChanged);
  if (_context.appearance) {
    _localeName = lookupAppLocalizations(_context.appearance->locale()).localeName();
    connect(_context.appearance, &AppearanceState::changed, this, &AppFrame::onAppearanceChanged);
  }
  // An app lock that is already locked here would otherwise get no screen until its next changed
  // signal.
  onLockChanged();
}

void AppFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _navigator->setGeometry(rect());
  if (_lockScreen) _lockScreen->setGeometry(rect());
  _callLayer->setGeometry(rect());
}

void AppFrame::onLockChanged() {
  const bool locked = _context.appLock && _context.appLock->locked();
  if (locked && !_lockScreen) {
    _lockScreen = new AppLockScreen(_context.appLock, this);
    _lockScreen->setGeometry(rect());
    _navigator->setCovered(true);
    _applyCovers();
  } else if (!locked && _lockScreen) {
    // _applyCovers below tests the pointer before the deferred deletion happens, so it is cleared
    // by hand.
    _lockScreen->deleteLater();
    _lockScreen = nullptr;
    _navigator->setCovered(false);
    _applyCovers();
  }
  // A new lock screen is stacked above its older siblings, so the call layer is lifted back over
  // it.
  _callLayer->raise();
}

void AppFrame::_applyCovers() {
  // What lies under a cover stays built but hidden: not painted, not clickable, and out of
  // keyboard focus. The full call view covers the lock screen too.
  _navigator->setVisible(!_lockScreen && !_callCovers);
  if (_lockScreen) {
    _lockScreen->setVisible(!_callCovers);
    if (!_callCovers) _lockScreen->setFocus();
  }
}

void AppFrame::onAppearanceChanged() {
  if (ThemeController* theme = ThemeController::instance()) {
    if (theme->mode() != _context.appearance->themeMode()) theme->animateTo(_context.appearance->themeMode());
  }
  const QString localeName = lookupAppLocalizations(_context.appearance->locale()).localeName();
  // A change of theme alone ends here, without the costly round through all widgets.
  if (localeName == _localeName) return;
  _localeName = localeName;
  // Every view rebuilds its texts; the open pages stay.
  for (QWidget* widget : QApplication::allWidgets()) {
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(widget, &change);
  }
}

}  // namespace bw
