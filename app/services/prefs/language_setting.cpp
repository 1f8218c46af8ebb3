/*
 * Reads the language choice and hands it through resolveAppLocale to applyAppLocale, or writes a
 * new choice to the store; saving alone does not switch the language in use.
 */
#include "app/services/prefs/language_setting.h"

#include "app/l10n/tr.h"
#include "app/services/prefs/preference_store.h"

namespace bw {

QCoro::Task<> applySavedLanguage() {
  try {
    const auto choice = co_await PreferenceStore::instance().getString(QStringLiteral("app_language"));
    applyAppLocale(resolveAppLocale(choice.value_or(QStringLiteral("system"))));
  } catch (...) {
  }
}

QCoro::Task<> saveLanguageChoice(const QString& choice) {
  try {
    co_await PreferenceStore::instance().setString(QStringLiteral("app_language"), choice);
  } catch (...) {
  }
}

}  // namespace bw
