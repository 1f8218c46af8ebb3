#include "app/main/app_frame.h"

#include <QApplication>
#include <QEvent>

#include "app/screens/lock/app_lock_screen.h"
#include "app/state/app_lock_state.h"
#include "app/state/appearance_state.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/navigator.h"

namespace bw {

namespace {

// Empty until the call views come; lets every click through to what lies below.
class CallLayer : public QWidget {
 public:
  explicit CallLayer(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("callLayer"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }
};

}  // namespace

AppFrame::AppFrame(const AppContext& context, RootServices services, QWidget* parent)
    : QWidget(parent), _context(context) {
  setObjectName(QStringLiteral("appFrame"));
  _navigator = new Navigator(this);
  _root = new RootView(_context, _navigator, std::move(services));
  _navigator->push(_root);
  _callLayer = new CallLayer(this);
  if (_context.appLock) connect(_context.appLock, &AppLockState::changed, this, &AppFrame::onLockChanged);
  if (_context.appearance) {
    _localeName = lookupAppLocalizations(_context.appearance->locale()).localeName();
    connect(_context.appearance, &AppearanceState::changed, this, &AppFrame::onAppearanceChanged);
  }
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
    // The pages stay built but hidden: not painted, not clickable, and out of keyboard focus.
    _navigator->hide();
    _lockScreen = new AppLockScreen(_context.appLock, this);
    _lockScreen->setGeometry(rect());
    _lockScreen->show();
    _lockScreen->setFocus();
    _navigator->setCovered(true);
  } else if (!locked && _lockScreen) {
    _lockScreen->deleteLater();
    _lockScreen = nullptr;
    _navigator->show();
    _navigator->setCovered(false);
  }
  _callLayer->raise();
}

void AppFrame::onAppearanceChanged() {
  if (ThemeController* theme = ThemeController::instance()) {
    if (theme->mode() != _context.appearance->themeMode()) theme->animateTo(_context.appearance->themeMode());
  }
  const QString localeName = lookupAppLocalizations(_context.appearance->locale()).localeName();
  if (localeName == _localeName) return;
  _localeName = localeName;
  // Every view rebuilds its texts; the open pages stay.
  for (QWidget* widget : QApplication::allWidgets()) {
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(widget, &change);
  }
}

}  // namespace bw
