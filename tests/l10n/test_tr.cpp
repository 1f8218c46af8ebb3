/*
 * Checks how a language choice and the system language resolve to a locale, and what applying that
 * locale changes: the date locale, the text catalogue and the short date format. The later tests
 * apply locales for real, and each leaves English applied at its end.
 */
#include "app/l10n/tr.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace bw {
namespace {

const AppLocale kEn{QStringLiteral("en"), QString()};
const AppLocale kSr{QStringLiteral("sr"), QStringLiteral("Latn")};
const AppLocale kSrCyrl{QStringLiteral("sr"), QStringLiteral("Cyrl")};

TEST(ResolveAppLocale, ExplicitChoicesIgnoreTheSystem) {
  EXPECT_EQ(resolveAppLocale(QStringLiteral("en"), QStringLiteral("sr-Cyrl-RS")), kEn);
  EXPECT_EQ(resolveAppLocale(QStringLiteral("sr"), QStringLiteral("en-US")), kSr);
  EXPECT_EQ(resolveAppLocale(QStringLiteral("sr_cyrl"), QStringLiteral("en-US")), kSrCyrl);
}

TEST(ResolveAppLocale, SystemAndUnknownChoicesFollowTheSystemLanguage) {
  // Serbian without a script means Cyrillic, and Latn counts in either letter case. Croatian,
  // Bosnian, cnr and sh give Serbian Latin, even when the tag says Cyrl as in bs-Cyrl-BA; other
  // languages and an empty tag give English.
  const struct {
    const char* system;
    AppLocale expected;
  } cases[] = {
      {"sr", kSrCyrl},       {"sr-RS", kSrCyrl},   {"sr-Cyrl-RS", kSrCyrl}, {"sr_Cyrl", kSrCyrl},
      {"sr-Latn-RS", kSr},   {"sr-latn", kSr},     {"hr-HR", kSr},          {"bs", kSr},
      {"bs-Cyrl-BA", kSr},   {"cnr-ME", kSr},      {"sh", kSr},             {"de-DE", kEn},
      {"en-GB", kEn},        {"", kEn},
  };
  for (const auto& c : cases) {
    for (const char* choice : {"system", "klingon", ""}) {
      EXPECT_EQ(resolveAppLocale(QString::fromLatin1(choice), QString::fromLatin1(c.system)), c.expected)
          << "system " << c.system << " choice " << choice;
    }
  }
}

TEST(Tr, DateLocaleAndCatalogueFollowTheAppliedLocale) {
  // The two names mark opposite scripts: plain "sr" is Cyrillic as a date locale but Latin as a
  // catalogue, so they cannot be swapped. English stays last so that it remains applied.
  const struct {
    const char* choice;
    const char* dateLocale;
    const char* catalogue;
  } cases[] = {{"sr", "sr_Latn", "sr"}, {"sr_cyrl", "sr", "sr_Cyrl"}, {"en", "en", "en"}};
  for (const auto& c : cases) {
    applyAppLocale(resolveAppLocale(QString::fromLatin1(c.choice)));
    EXPECT_EQ(dateLocale(), QString::fromLatin1(c.dateLocale)) << c.choice;
    EXPECT_EQ(l10n().localeName(), QString::fromLatin1(c.catalogue)) << c.choice;
  }
}

TEST(Tr, ShortDateTimeInTheThreeLanguages) {
  const QDateTime time(QDate(2026, 3, 5), QTime(14, 3), Qt::LocalTime);
  applyAppLocale(kEn);
  EXPECT_EQ(formatShortDateTime(time), QStringLiteral("Mar 5 14:03"));
  applyAppLocale(kSr);
  EXPECT_EQ(formatShortDateTime(time), QStringLiteral("5. mar 14:03"));
  applyAppLocale(kSrCyrl);
  EXPECT_EQ(formatShortDateTime(time), QStringLiteral("5. мар 14:03"));
  applyAppLocale(kEn);
}

}  // namespace
}  // namespace bw
