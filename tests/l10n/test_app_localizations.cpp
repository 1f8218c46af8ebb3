/*
 * Checks the English, Serbian Latin and Serbian Cyrillic texts in two ways. The catalogue tests
 * pass a locale to lookupAppLocalizations and call entries on the result, so they do not depend on
 * the current locale. The server-text test calls localizeServerText, which takes no locale, and
 * therefore has to apply one before each call. That current locale is shared state, which the
 * fixture sets back to English afterwards.
 */
#include "app/l10n/app_localizations.h"
#include "app/l10n/server_text.h"
#include "app/l10n/tr.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

// The two Serbian locales differ in their script only, so the script has to take part in choosing
// the catalogue.
const AppLocale kEn{QStringLiteral("en"), QString()};
const AppLocale kSr{QStringLiteral("sr"), QStringLiteral("Latn")};
const AppLocale kSrCyrl{QStringLiteral("sr"), QStringLiteral("Cyrl")};

// For tests that change the applied locale. The reset runs after a failed assertion too, so later
// tests start from English.
class WithLocale : public ::testing::Test {
 protected:
  void TearDown() override { applyAppLocale(kEn); }
};

// The counts that tell the plural rules apart: zero, one, few, other, and the teens.
constexpr int kCounts[] = {0, 1, 2, 4, 5, 11, 12, 14, 21, 22, 25, 111, 112};

// One catalogue entry in one language. The entry is a pointer to member, so the same loop can call
// any plural method that takes a count; name serves only to label failures.
struct PluralCase {
  const AppLocale* locale;
  QString (AppLocalizations::*entry)(int) const;
  const char* name;
  std::vector<const char*> expected;  // one per kCounts
};

TEST(AppLocalizations, PluralFormsInTheThreeLanguages) {
  // English has one form for 1 and another for the rest. Serbian goes by the last digits: 1 and 21
  // take the first form, 2, 4 and 22 the second, and 5 and 25 the third, while 11, 12, 14, 111 and
  // 112 also take the third despite their last digit. pollVoters has a text of its own for zero;
  // the other entries print the 0. In albumCount the first and third Serbian forms are spelled
  // alike, so only the second stands out there.
  const PluralCase cases[] = {
      {&kEn, &AppLocalizations::pollVoters, "pollVoters en",
       {"No votes yet", "1 vote", "2 votes", "4 votes", "5 votes", "11 votes", "12 votes", "14 votes", "21 votes",
        "22 votes", "25 votes", "111 votes", "112 votes"}},
      {&kSr, &AppLocalizations::pollVoters, "pollVoters sr",
       {"Još nema glasova", "1 glas", "2 glasa", "4 glasa", "5 glasova", "11 glasova", "12 glasova", "14 glasova",
        "21 glas", "22 glasa", "25 glasova", "111 glasova", "112 glasova"}},
      {&kSrCyrl, &AppLocalizations::pollVoters, "pollVoters sr_Cyrl",
       {"Још нема гласова", "1 глас", "2 гласа", "4 гласа", "5 гласова", "11 гласова", "12 гласова", "14 гласова",
        "21 глас", "22 гласа", "25 гласова", "111 гласова", "112 гласова"}},
      {&kEn, &AppLocalizations::albumCount, "albumCount en",
       {"0 photos", "1 photo", "2 photos", "4 photos", "5 photos", "11 photos", "12 photos", "14 photos", "21 photos",
        "22 photos", "25 photos", "111 photos", "112 photos"}},
      {&kSr, &AppLocalizations::albumCount, "albumCount sr",
       {"0 fotografija", "1 fotografija", "2 fotografije", "4 fotografije", "5 fotografija", "11 fotografija",
        "12 fotografija", "14 fotografija", "21 fotografija", "22 fotografije", "25 fotografija", "111 fotografija",
        "112 fotografija"}},
      {&kSrCyrl, &AppLocalizations::albumCount, "albumCount sr_Cyrl",
       {"0 фотографија", "1 фотографија", "2 фотографије", "4 фотографије", "5 фотографија", "11 фотографија",
        "12 фотографија", "14 фотографија", "21 фотографија", "22 фотографије", "25 фотографија", "111 фотографија",
        "112 фотографија"}},
      {&kEn, &AppLocalizations::membersCount, "membersCount en",
       {"0 members", "1 member", "2 members", "4 members", "5 members", "11 members", "12 members", "14 members",
        "21 members", "22 members", "25 members", "111 members", "112 members"}},
      {&kSr, &AppLocalizations::membersCount, "membersCount sr",
       {"0 članova", "1 član", "2 člana", "4 člana", "5 članova", "11 članova", "12 članova", "14 članova", "21 član",
        "22 člana", "25 članova", "111 članova", "112 članova"}},
      {&kSrCyrl, &AppLocalizations::membersCount, "membersCount sr_Cyrl",
       {"0 чланова", "1 члан", "2 члана", "4 члана", "5 чланова", "11 чланова", "12 чланова", "14 чланова", "21 члан",
        "22 члана", "25 чланова", "111 чланова", "112 чланова"}},
      {&kEn, &AppLocalizations::timeHoursAgo, "timeHoursAgo en",
       {"0h ago", "1h ago", "2h ago", "4h ago", "5h ago", "11h ago", "12h ago", "14h ago", "21h ago", "22h ago",
        "25h ago", "111h ago", "112h ago"}},
      {&kSr, &AppLocalizations::timeHoursAgo, "timeHoursAgo sr",
       {"pre 0 sati", "pre 1 sat", "pre 2 sata", "pre 4 sata", "pre 5 sati", "pre 11 sati", "pre 12 sati",
        "pre 14 sati", "pre 21 sat", "pre 22 sata", "pre 25 sati", "pre 111 sati", "pre 112 sati"}},
      {&kSrCyrl, &AppLocalizations::timeHoursAgo, "timeHoursAgo sr_Cyrl",
       {"пре 0 сати", "пре 1 сат", "пре 2 сата", "пре 4 сата", "пре 5 сати", "пре 11 сати", "пре 12 сати",
        "пре 14 сати", "пре 21 сат", "пре 22 сата", "пре 25 сати", "пре 111 сати", "пре 112 сати"}},
  };
  for (const auto& c : cases) {
    const AppLocalizations& catalogue = lookupAppLocalizations(*c.locale);
    // The texts are matched to the counts by position. A list that is too short would be read past
    // its end below, so a wrong length stops the test here.
    ASSERT_EQ(c.expected.size(), std::size(kCounts)) << c.name;
    for (std::size_t i = 0; i < std::size(kCounts); ++i) {
      // Calls the entry through the member pointer. The expected texts are UTF-8 bytes in the
      // source and must be decoded before they can equal a QString.
      EXPECT_EQ((catalogue.*c.entry)(kCounts[i]), QString::fromUtf8(c.expected[i])) << c.name << " n=" << kCounts[i];
    }
  }
}

TEST(AppLocalizations, CataloguesNameTheirLocales) {
  EXPECT_EQ(lookupAppLocalizations(kEn).localeName(), QStringLiteral("en"));
  EXPECT_EQ(lookupAppLocalizations(kSr).localeName(), QStringLiteral("sr"));
  // Only the Cyrillic catalogue carries its script in the name; the Latin one is plain "sr"
  // although its locale says Latn.
  EXPECT_EQ(lookupAppLocalizations(kSrCyrl).localeName(), QStringLiteral("sr_Cyrl"));
  // An unsupported language is an error here, with no silent fall back to English.
  EXPECT_THROW(lookupAppLocalizations(AppLocale{QStringLiteral("de"), QString()}), std::invalid_argument);
}

// A text as the service sends it, followed by what the user should see in each language.
struct ServerTextCase {
  const char* service;
  const char* en;
  const char* sr;
  const char* srCyrl;
};

TEST_F(WithLocale, ServerTextsInTheThreeLanguages) {
  // English is translated as well: some texts are reworded, and the full-group text gains a full
  // stop. Where the English result equals the input, as for "Message not found", only the Serbian
  // columns show that the text was recognised. Matching is exact, so a lower-case first letter or
  // a trailing space is enough to let a text through unchanged. The 256 is part of the text to
  // match, not a number filled in.
  const ServerTextCase cases[] = {
      {"Invalid phone or code", "Unsupported phone number format", "Broj telefona nije u ispravnom formatu",
       "Број телефона није у исправном формату"},
      {"User no longer exists", "No longer uses Brindlewik", "Više ne koristi Brindlewik", "Више не користи Brindlewik"},
      {"Invalid code", "Invalid invite code", "Kod za poziv nije ispravan", "Код за позив није исправан"},
      {"Make someone else admin before leaving - the group needs at least one.",
       "Make someone else admin first - the group needs at least one.",
       "Prvo nekog drugog postavi za administratora - grupi treba bar jedan.",
       "Прво неког другог постави за администратора - групи треба бар један."},
      {"This group is full (256 members)", "This group is full (256 members).", "Grupa je puna (najviše 256 članova).",
       "Група је пуна (највише 256 чланова)."},
      {"Message not found", "Message not found", "Poruka nije pronađena", "Порука није пронађена"},
      {"A computer is already linked. Unlink it first (Settings → Linked computers), then link this one.",
       "A computer is already linked. Unlink it first (Settings → Linked computers), then link this one.",
       "Već je povezan jedan računar. Prvo prekini vezu sa njim kako bi povezao ovaj.",
       "Већ је повезан један рачунар. Прво прекини везу са њим како би повезао овај."},
      // Not in the table: unchanged in every language, including near misses.
      {"message not found", "message not found", "message not found", "message not found"},
      {"Message not found ", "Message not found ", "Message not found ", "Message not found "},
      {"Something else", "Something else", "Something else", "Something else"},
  };
  for (const auto& c : cases) {
    const QString service = QString::fromUtf8(c.service);
    // The locale is switched three times for the same input, so a result kept from the language
    // before would show up as a mismatch.
    applyAppLocale(kEn);
    EXPECT_EQ(localizeServerText(service), QString::fromUtf8(c.en)) << c.service;
    applyAppLocale(kSr);
    EXPECT_EQ(localizeServerText(service), QString::fromUtf8(c.sr)) << c.service;
    applyAppLocale(kSrCyrl);
    EXPECT_EQ(localizeServerText(service), QString::fromUtf8(c.srCyrl)) << c.service;
  }
}

}  // namespace
}  // namespace bw
