#pragma once
// The light and the dark theme: one set of colour roles each, with the same component settings.
// The palette and the style sheet are made from the roles only, so the two differ in nothing else.

#include <QPalette>
#include <QString>

#include "app/theme/app_colors.h"

namespace bw {

enum class Brightness { light, dark };

// The user's theme choice; "system" follows the desktop.
enum class ThemeMode { system, light, dark };

struct AppTheme {
  AppColors colors;
  Brightness brightness;

  static const AppTheme& light();
  static const AppTheme& dark();
  static AppTheme build(const AppColors& colors, Brightness brightness);

  QPalette palette() const;
  // Buttons by the dynamic property "role": "filled" (also the default push button), "elevated",
  // "outlined", "text"; dialogs, menus, text fields, tool tips, progress bars.
  QString styleSheet() const;
};

// Dialog and app-bar text sizes shared by the screens.
inline constexpr int kAppBarTitlePx = 19;
inline constexpr int kDialogTitlePx = 18;
inline constexpr double kDialogContentPx = 14.5;

}  // namespace bw
