#pragma once
// The theme in force. Views read `appColors()` when they paint and repaint on `changed()`; a
// change of theme animates the roles over 200 ms, then sets the palette and style sheet of the
// new theme once (style sheets are too heavy to set on every frame).

#include <functional>

#include <QObject>
#include <QVariantAnimation>

#include "app/theme/app_theme.h"

namespace bw {

class ThemeController : public QObject {
  Q_OBJECT
 public:
  // `systemIsDark` answers what "system" means; the default reads the desktop's palette as it was
  // before the app set its own.
  explicit ThemeController(QObject* parent = nullptr);
  ~ThemeController() override;

  // The controller views read; none before one was made (views then paint in the light set).
  static ThemeController* instance();

  void setSystemIsDark(std::function<bool()> systemIsDark);
  // The desktop switched between light and dark: a theme that follows it animates to the new one.
  void systemChanged();

  // Applies at once, without animation (the first frame is drawn in the saved theme).
  void applyNow(ThemeMode mode);
  // Animates from the colours shown now to the theme of `mode`.
  void animateTo(ThemeMode mode);

  ThemeMode mode() const { return _mode; }
  const AppTheme& theme() const;
  // The colours shown now: during an animation, between the two themes.
  const AppColors& colors() const { return _colors; }
  bool animating() const { return _animation.state() == QAbstractAnimation::Running; }

  static constexpr int kAnimationMs = 200;

 signals:
  void changed();

 private:
  void applyToApplication();

  ThemeMode _mode = ThemeMode::system;
  AppColors _colors;
  AppColors _from;
  QVariantAnimation _animation;
  std::function<bool()> _systemIsDark;
};

// The colour roles of the theme in force (`AppColorsContext.colors`).
const AppColors& appColors();

}  // namespace bw
