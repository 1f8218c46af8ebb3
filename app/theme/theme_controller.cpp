/*
 * Keeps the colours that views paint with and moves them from one theme to the next. A switch
 * either lands at once or runs an animation that blends from the colours shown at its start,
 * announcing every step. The application's palette and style sheet are set only when the target is
 * reached. The most recently made controller is the one views find through the global pointer.
 */
#include "app/theme/theme_controller.h"

#include <QApplication>

#include "app/theme/desktop_scheme.h"

namespace bw {

namespace {
ThemeController* gInstance = nullptr;
}  // namespace

ThemeController::ThemeController(QObject* parent)
    : QObject(parent), _colors(AppColors::lightSet()), _from(_colors), _systemIsDark(&desktopPaletteIsDark) {
  desktopPaletteIsDark();  // read before the app's own palette replaces the desktop's
  gInstance = this;
  _animation.setDuration(kAnimationMs);
  _animation.setStartValue(0.0);
  _animation.setEndValue(1.0);
  _animation.setEasingCurve(QEasingCurve::InOutQuad);
  connect(&_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    _colors = _from.lerp(theme().colors, value.toDouble());
    emit changed();
  });
  connect(&_animation, &QVariantAnimation::finished, this, [this] {
    // Takes the target's colours exactly, then sets the palette and style sheet before views are
    // told.
    _colors = theme().colors;
    applyToApplication();
    emit changed();
  });
}

ThemeController::~ThemeController() {
  // A newer controller may have taken the pointer over; it must not be cleared then.
  if (gInstance == this) gInstance = nullptr;
}

ThemeController* ThemeController::instance() { return gInstance; }

void ThemeController::setSystemIsDark(std::function<bool()> systemIsDark) { _systemIsDark = std::move(systemIsDark); }

const AppTheme& ThemeController::theme() const {
  switch (_mode) {
    case ThemeMode::light: return AppTheme::light();
    case ThemeMode::dark: return AppTheme::dark();
    case ThemeMode::system: break;
  }
  return _systemIsDark() ? AppTheme::dark() : AppTheme::light();
}

void ThemeController::systemChanged() {
  if (_mode == ThemeMode::system) animateTo(ThemeMode::system);
}

void ThemeController::applyNow(ThemeMode mode) {
  // Stopping midway does not emit finished(), so an abandoned animation does not apply its theme.
  _animation.stop();
  _mode = mode;
  _colors = theme().colors;
  applyToApplication();
  emit changed();
}

void ThemeController::animateTo(ThemeMode mode) {
  _animation.stop();
  _mode = mode;
  // With nothing to blend, the application still needs its palette and style sheet, which may not
  // have been set yet.
  if (_colors == theme().colors) {
    applyToApplication();
    emit changed();
    return;
  }
  // Starting from the colours on screen avoids a jump when a switch is reversed midway.
  _from = _colors;
  _animation.start();
}

void ThemeController::applyToApplication() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  const AppTheme& t = theme();
  QApplication::setPalette(t.palette());
  qApp->setStyleSheet(t.styleSheet());
}

const AppColors& appColors() {
  return gInstance ? gInstance->colors() : AppColors::lightSet();
}

}  // namespace bw
