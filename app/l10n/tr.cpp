/*
 * Holds the language in use for the whole process: a locale and a pointer to its catalogue. A
 * stored choice is turned into a locale by resolveAppLocale() and put into force by
 * applyAppLocale(), after which l10n() and dateLocale() answer from the new state. If l10n() is
 * called before that, the state starts from the system's language. The catalogues are statics, so
 * a reference to one stays valid after a change.
 */
#include "app/l10n/tr.h"

#include "app/l10n/qt_translations.h"

#include <QDateTime>
#include <QLocale>

#include <stdexcept>

namespace bw {
namespace {

struct ParsedTag {
  QString language;
  QString script;
};

// Canonical language codes: deprecated codes give way to their successors; "sh" (Serbo-Croatian)
// is written in Latin script.
ParsedTag parseTag(const QString& tag) {
  // Underscores are accepted too, so "sr_RS" and "sr-RS" parse alike. The copy is needed because
  // replace() changes the string in place.
  const QStringList parts = QString(tag).replace(u'_', u'-').split(u'-', Qt::SkipEmptyParts);
  ParsedTag parsed;
  if (parts.isEmpty()) return parsed;
  parsed.language = parts.first().toLower();
  for (qsizetype i = 1; i < parts.size(); ++i) {
    // A subtag of four characters is the script: "sr-latn-RS" gives "Latn", and the two letters of
    // "RS" are passed over.
    if (parts[i].size() == 4) {
      parsed.script = parts[i].left(1).toUpper() + parts[i].mid(1).toLower();
      break;
    }
  }
  static const QHash<QString, QString> kReplaced{
      {QStringLiteral("iw"), QStringLiteral("he")}, {QStringLiteral("in"), QStringLiteral("id")},
      {QStringLiteral("ji"), QStringLiteral("yi")}, {QStringLiteral("jw"), QStringLiteral("jv")},
      {QStringLiteral("mo"), QStringLiteral("ro")}, {QStringLiteral("srp"), QStringLiteral("sr")},
      {QStringLiteral("hbs"), QStringLiteral("sh")}};
  parsed.language = kReplaced.value(parsed.language, parsed.language);
  return parsed;
}

QString systemLanguageTag() {
  const QStringList languages = QLocale::system().uiLanguages();
  return languages.isEmpty() ? QLocale::system().name() : languages.first();
}

const AppLocale kEnglish{QStringLiteral("en"), QString()};
const AppLocale kSerbianLatin{QStringLiteral("sr"), QStringLiteral("Latn")};
const AppLocale kSerbianCyrillic{QStringLiteral("sr"), QStringLiteral("Cyrl")};

struct Current {
  AppLocale locale;
  const AppLocalizations* catalogue;
};

Current& current() {
  static Current state = [] {
    const AppLocale locale = resolveAppLocale(QStringLiteral("system"));
    return Current{locale, &lookupAppLocalizations(locale)};
  }();
  return state;
}

}  // namespace

AppLocale resolveAppLocale(const QString& choice) { return resolveAppLocale(choice, systemLanguageTag()); }

AppLocale resolveAppLocale(const QString& choice, const QString& systemTag) {
  // Choices are compared exactly; "sr_Cyrl", the spelling of localeName(), is not a choice and
  // would follow the system.
  if (choice == u"en") return kEnglish;
  if (choice == u"sr") return kSerbianLatin;
  if (choice == u"sr_cyrl") return kSerbianCyrillic;
  const ParsedTag system = parseTag(systemTag);
  // Serbian without a script counts as Cyrillic, so "sr-RS" gives Cyrillic and "sr-Latn-RS" falls
  // through to the Latin group below. An empty tag has an empty language and ends in English.
  if (system.language == u"sr" && system.script != u"Latn") return kSerbianCyrillic;
  static const QStringList kLatinNeighbours{QStringLiteral("sr"), QStringLiteral("bs"), QStringLiteral("hr"),
                                            QStringLiteral("cnr"), QStringLiteral("sh")};
  if (kLatinNeighbours.contains(system.language)) return kSerbianLatin;
  return kEnglish;
}

const AppLocalizations& lookupAppLocalizations(const AppLocale& locale) {
  static const AppLocalizationsEn en;
  static const AppLocalizationsSr sr;
  static const AppLocalizationsSrCyrl srCyrl;
  // Tested before plain "sr", which takes Serbian with any other script, or none, to the Latin
  // catalogue.
  if (locale.language == u"sr" && locale.script == u"Cyrl") return srCyrl;
  if (locale.language == u"en") return en;
  if (locale.language == u"sr") return sr;
  throw std::invalid_argument("AppLocalizations has no catalogue for the locale \"" + locale.language.toStdString() +
                              "\"");
}

void applyAppLocale(const AppLocale& locale) {
  // Looked up first because it may throw; the old language then stays in force untouched.
  const AppLocalizations& catalogue = lookupAppLocalizations(locale);
  // Must precede the QLocale default, since dateLocale() reads this state.
  current() = Current{locale, &catalogue};
  // The toolkit's own formats and texts follow the catalogue.
  QLocale::setDefault(QLocale(dateLocale()));
  installQtTranslations(locale);
}

AppLocale currentAppLocale() { return current().locale; }

const AppLocalizations& l10n() { return *current().catalogue; }

QString dateLocale() {
  const AppLocale& locale = current().locale;
  if (locale.language != u"sr") return QStringLiteral("en");
  return locale.script == u"Cyrl" ? QStringLiteral("sr") : QStringLiteral("sr_Latn");
}

QString formatShortDateTime(const QDateTime& time) {
  const QString name = dateLocale();
  // The "MMMd" skeleton is "MMM d" in English and "d. MMM" in Serbian; "Hm" is "HH:mm" in both.
  const QLocale locale(name == u"sr_Latn" ? QStringLiteral("sr_Latn_RS") : name);
  // English puts the month first here, as in "Mar 5 14:07", unlike the day-first labels of
  // time_labels.
  const QString pattern = name == u"en" ? QStringLiteral("MMM d HH:mm") : QStringLiteral("d. MMM HH:mm");
  return locale.toString(time, pattern);
}

}  // namespace bw
