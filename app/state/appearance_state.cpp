/*
 * Holds the theme mode and the language choice, mirrors both to the preferences and tells
 * observers of changes. The setters change memory and notify before they await the store, so the
 * interface does not wait for the write. The locale is not stored but resolved from the choice
 * whenever it is asked for.
 */
#include "app/state/appearance_state.h"

#include "app/services/prefs/language_setting.h"
#include "app/services/prefs/preference_store.h"

namespace bw {

namespace {
const QString kThemeKey = QStringLiteral("theme_mode");
const QString kLanguageKey = QStringLiteral("app_language");
}  // namespace

AppearanceState::AppearanceState(PreferenceStore* prefs, QObject* parent)
    : QObject(parent), _prefs(prefs ? prefs : &PreferenceStore::instance()) {}

AppLocale AppearanceState::locale() const { return resolveAppLocale(_language); }

ThemeMode AppearanceState::parseThemeMode(const QString& stored) {
  if (stored == QLatin1String("dark")) return ThemeMode::dark;
  if (stored == QLatin1String("light")) return ThemeMode::light;
  // A missing, empty or unknown value ends here, so load() can pass an empty string when nothing
  // is stored.
  return ThemeMode::system;
}

QString AppearanceState::themeModeName(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::dark: return QStringLiteral("dark");
    case ThemeMode::light: return QStringLiteral("light");
    case ThemeMode::system: break;
  }
  return QStringLiteral("system");
}

QCoro::Task<> AppearanceState::load() {
  try {
    auto reading = _prefs->getString(kThemeKey);
    const auto stored = co_await std::move(reading);
    _themeMode = parseThemeMode(stored.value_or(QString()));
  } catch (...) {
  }
  // The catalogue is switched before the single changed() below, so views that redraw on it find
  // the saved language in place.
  auto applying = applySavedLanguage();
  co_await std::move(applying);
  try {
    auto reading = _prefs->getString(kLanguageKey);
    const auto stored = co_await std::move(reading);
    _language = stored.value_or(QStringLiteral("system"));
  } catch (...) {
  }
  emit changed();
}

QCoro::Task<> AppearanceState::setThemeMode(ThemeMode mode) {
  _themeMode = mode;
  emit changed();
  try {
    auto writing = _prefs->setString(kThemeKey, themeModeName(mode));
    co_await std::move(writing);
  } catch (...) {
  }
}

QCoro::Task<> AppearanceState::setLanguage(QString choice) {
  _language = choice;
  applyAppLocale(resolveAppLocale(choice));
  emit changed();
  auto saving = saveLanguageChoice(choice);
  co_await std::move(saving);
  // Comes after applyAppLocale(), so a menu built here takes its texts from the new language.
  if (_trayRefresh) {
    auto refreshing = _trayRefresh();
    co_await std::move(refreshing);
  }
}

}  // namespace bw
