/*
 * Checks that the theme and language are read from the shared preference store, applied at once
 * and written back. The store and the active translation belong to the whole process, so each step
 * has to set or undo what the one before it left there.
 */
#include <gtest/gtest.h>


#include "app/l10n/tr.h"
#include "app/services/prefs/preference_store.h"
#include "app/state/appearance_state.h"
#include "tests/support/qt_test.h"

namespace bw {
namespace {

using test::await;

TEST(AppearanceState, StoredThemeModes) {
  struct Case {
    std::optional<QString> stored;
    ThemeMode mode;
  };
  // An unknown name and a missing key both end as the system theme.
  const Case cases[] = {{QStringLiteral("dark"), ThemeMode::dark}, {QStringLiteral("light"), ThemeMode::light},
                        {QStringLiteral("system"), ThemeMode::system}, {QStringLiteral("System"), ThemeMode::system},
                        {QStringLiteral("blue"), ThemeMode::system}, {std::nullopt, ThemeMode::system}};
  PreferenceStore& prefs = PreferenceStore::instance();
  for (const Case& c : cases) {
    // The cases share one store, so the case without a value must remove what the previous case
    // wrote.
    if (c.stored) await(prefs.setString(QStringLiteral("theme_mode"), *c.stored));
    else await(prefs.remove(QStringLiteral("theme_mode")));
    AppearanceState state;
    int changed = 0;
    QObject::connect(&state, &AppearanceState::changed, [&] { ++changed; });
    await(state.load());
    EXPECT_EQ(state.themeMode(), c.mode) << c.stored.value_or(QStringLiteral("<none>")).toStdString();
    // The signal comes once per load, even when the mode ends up as the system one.
    EXPECT_EQ(changed, 1);
  }
}

TEST(AppearanceState, SettersApplyAtOnceAndAreKept) {
  AppearanceState state;
  await(state.load());
  int trayRefreshes = 0;
  QString trayLanguage;
  state.setTrayRefresh([&]() -> QCoro::Task<> {
    ++trayRefreshes;
    // Reads the locale during the callback, which shows whether the switch came before the tray
    // refresh.
    trayLanguage = l10n().localeName();
    co_return;
  });
  await(state.setThemeMode(ThemeMode::dark));
  EXPECT_EQ(await(PreferenceStore::instance().getString(QStringLiteral("theme_mode"))), QStringLiteral("dark"));

  await(state.setLanguage(QStringLiteral("sr_cyrl")));
  EXPECT_EQ(state.language(), QStringLiteral("sr_cyrl"));
  EXPECT_EQ(l10n().sectionChats(), QStringLiteral("Четови"));
  EXPECT_EQ(trayRefreshes, 1);
  EXPECT_EQ(trayLanguage, QStringLiteral("sr_Cyrl"));  // the tray was rebuilt after the switch
  EXPECT_EQ(await(PreferenceStore::instance().getString(QStringLiteral("app_language"))), QStringLiteral("sr_cyrl"));

  AppearanceState reloaded;
  // Puts the texts back to English first, so the Serbian text below can only come from the load.
  applyAppLocale(resolveAppLocale(QStringLiteral("en")));
  await(reloaded.load());
  EXPECT_EQ(reloaded.themeMode(), ThemeMode::dark);
  EXPECT_EQ(reloaded.language(), QStringLiteral("sr_cyrl"));
  EXPECT_EQ(l10n().sectionChats(), QStringLiteral("Четови"));
  // Leaves English behind for whatever runs next in this process.
  await(reloaded.setLanguage(QStringLiteral("en")));
}

}  // namespace
}  // namespace bw
