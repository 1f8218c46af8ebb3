/*
 * Checks the two colour sets, the themes built from them and the controller that switches between
 * them. Colours are compared as exact ARGB values, so changing a shade in the theme means changing
 * it here too. The controller tests set a known start with applyNow(), then animate or replace the
 * desktop probe. Applying a theme also changes appColors(), which belongs to the whole program and
 * not to one controller.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "app/theme/app_theme.h"
#include "app/theme/theme_controller.h"
#include "tests/support/qt_test.h"

namespace bw {
namespace {

QRgb rgba(const QColor& c) { return c.rgba(); }

TEST(AppColors, LerpEndsAndMiddle) {
  const AppColors& dark = AppColors::darkSet();
  const AppColors& light = AppColors::lightSet();
  EXPECT_EQ(dark.lerp(light, 0.0), dark);
  EXPECT_EQ(dark.lerp(light, 1.0), light);
  // Blue is the channel that shows the rounding: (40 + 245) / 2 is 142.5, which must become 143
  // (0x8F); cutting it off would give 0x8E.
  const AppColors mid = dark.lerp(light, 0.5);
  // Channel by channel: 0x1A..0xF2 gives 0x86, 0x1F..0xF3 0x89, 0x28..0xF5 0x8F (rounded).
  EXPECT_EQ(rgba(mid.background), 0xFF86898Fu);
  EXPECT_EQ(mid.onAccent, dark.onAccent);  // the same in both sets
}

TEST(AppTheme, TheTwoThemesDifferOnlyInRolesAndBrightness) {
  // Built from the other set, each theme's settings are exactly the other theme's.
  EXPECT_EQ(AppTheme::build(AppColors::lightSet(), Brightness::dark).styleSheet(), AppTheme::light().styleSheet());
  EXPECT_EQ(AppTheme::build(AppColors::darkSet(), Brightness::light).palette(), AppTheme::dark().palette());
  EXPECT_EQ(AppTheme::dark().brightness, Brightness::dark);
  EXPECT_EQ(AppTheme::light().brightness, Brightness::light);
}

TEST(AppTheme, AccentTextIsDarkerOnlyInTheLightTheme) {
  EXPECT_EQ(rgba(AppTheme::dark().colors.accentText), rgba(AppTheme::dark().colors.accent));
  EXPECT_EQ(rgba(AppTheme::light().colors.accentText), 0xFFB35A16u);
  EXPECT_EQ(rgba(AppTheme::light().colors.accent), 0xFFE2903Du);
  EXPECT_LT(AppTheme::light().colors.accentText.lightness(), AppTheme::light().colors.accent.lightness());
  // The style sheet writes colours as #aarrggbb in lower case, so the opaque alpha "ff" comes
  // before b35a16.
  EXPECT_TRUE(AppTheme::light().styleSheet().contains(QStringLiteral("#ffb35a16")));
}

TEST(AppTheme, FloatingNotesAreTheInverseOfThePage) {
  struct Case {
    const AppTheme* theme;
    QRgb note;
    QRgb noteText;
  };
  // The dark theme's note is light, and its text 0xFF1A1F28 is the same colour as the dark window
  // background checked in the animation test.
  for (const Case& c : {Case{&AppTheme::dark(), 0xFFF1F3F5, 0xFF1A1F28}, Case{&AppTheme::light(), 0xFF181D25, 0xFFF2F3F5}}) {
    const QPalette p = c.theme->palette();
    EXPECT_EQ(p.color(QPalette::ToolTipBase).rgba(), c.note);
    EXPECT_EQ(p.color(QPalette::ToolTipText).rgba(), c.noteText);
  }
}

TEST(ThemeController, AnimatesFromTheShownColoursToTheNewTheme) {
  ThemeController theme;
  theme.applyNow(ThemeMode::light);
  EXPECT_EQ(appColors(), AppColors::lightSet());
  QList<AppColors> frames;
  // Copies the colours at each signal. The last copy must be the dark set, so the final state has
  // to be announced and not just stored.
  QObject::connect(&theme, &ThemeController::changed, [&] { frames.append(theme.colors()); });
  theme.animateTo(ThemeMode::dark);
  ASSERT_TRUE(test::waitUntil([&] { return !theme.animating() && theme.colors() == AppColors::darkSet(); }));
  ASSERT_FALSE(frames.isEmpty());
  EXPECT_EQ(frames.last(), AppColors::darkSet());
  // The page turned dark in steps, and the application palette holds the dark theme at the end.
  EXPECT_EQ(QApplication::palette().color(QPalette::Window).rgba(), 0xFF1A1F28u);
}

TEST(ThemeController, SystemFollowsTheDesktop) {
  ThemeController theme;
  theme.setSystemIsDark([] { return true; });
  theme.applyNow(ThemeMode::system);
  EXPECT_EQ(theme.colors(), AppColors::darkSet());
  theme.setSystemIsDark([] { return false; });
  // The mode is applied again because the test expects the new probe to count from the next
  // applyNow(), not from the setter alone.
  theme.applyNow(ThemeMode::system);
  EXPECT_EQ(theme.colors(), AppColors::lightSet());
}

}  // namespace
}  // namespace bw
