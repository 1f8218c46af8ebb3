#pragma once
// The catalogue in use and the language choice. Code without a view (notifications, errors, the
// tray) reads l10n() at the moment it builds a text, so a language change shows in every text
// built afterwards.

#include <QString>

#include "app/l10n/app_localizations.h"

class QDateTime;

namespace bw {

// A supported locale: language "en" or "sr", and for Serbian the script "Latn" or "Cyrl".
struct AppLocale {
  QString language;
  QString script;
  bool operator==(const AppLocale&) const = default;
};

// "en", "sr", "sr_cyrl"; anything else (and "system") follows the system's first preferred
// language, given as a BCP 47 tag such as "sr-Latn-RS". Without a tag, the system's own is read.
AppLocale resolveAppLocale(const QString& choice);
AppLocale resolveAppLocale(const QString& choice, const QString& systemLanguageTag);

// The catalogue for a locale; throws std::invalid_argument for a language without one.
const AppLocalizations& lookupAppLocalizations(const AppLocale& locale);

void applyAppLocale(const AppLocale& locale);
AppLocale currentAppLocale();

// The catalogue in use.
const AppLocalizations& l10n();

// "en", "sr" (Serbian Cyrillic) or "sr_Latn" (Serbian Latin): the locale of dates and times.
QString dateLocale();

// The abbreviated month and the day, then 24-hour hours and minutes, in dateLocale().
QString formatShortDateTime(const QDateTime& time);

}  // namespace bw
