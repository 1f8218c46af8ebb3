/*
 * Generates the bodies of the text methods from macros. Plain texts come from the lines of
 * texts.def, each of which carries all three languages, and counted texts come from the plural
 * tables below. In both cases the column stored in the object selects the language. The order
 * English, Serbian Latin, Serbian Cyrillic must therefore be the same in the Column enum, in
 * pick() and in the rows of each table.
 */
#include "app/l10n/app_localizations.h"

namespace bw {

namespace {

QString pick(int column, const char16_t* en, const char16_t* sr, const char16_t* srCyrl) {
  const char16_t* texts[] = {en, sr, srCyrl};
  return QString::fromUtf16(texts[column]);
}

// The forms of one counted entry in one language; an empty form means the entry has none.
struct PluralForms {
  // Used for a count of 0 alone; when empty, 0 goes through the plural rule and albumCount(0)
  // gives "0 photos" in English. An absent form must be u"" and not null, since its first
  // character is read.
  const char16_t* zero;
  const char16_t* one;
  const char16_t* few;
  const char16_t* other;
};

// Chooses a form, then puts the count in place of {n}. For Serbian hours, 21 falls under One and
// gives "pre 21 sat", 22 under Few gives "pre 22 sata", and 25 under Other gives "pre 25 sati". A
// form without {n}, such as "1 vote", comes back as written.
QString plural(const QString& language, const PluralForms& forms, int count) {
  const QString n = QString::number(count);
  auto fill = [&](const char16_t* form) { return QString::fromUtf16(form).replace(QStringLiteral("{n}"), n); };
  if (count == 0 && *forms.zero) return fill(forms.zero);
  if (count == 1) return fill(forms.one);
  switch (pluralCategory(language, count)) {
    case PluralCategory::One: return fill(forms.one);
    case PluralCategory::Few: return fill(*forms.few ? forms.few : forms.other);
    case PluralCategory::Other: break;
  }
  return fill(forms.other);
}

}  // namespace

PluralCategory pluralCategory(const QString& language, int count) {
  const int n = count < 0 ? -count : count;
  if (language == u"sr") {
    // The last two digits rule out the teens: 21 and 101 are One but 11 and 111 are not; 22 is Few
    // but 12 and 112 are Other.
    if (n % 10 == 1 && n % 100 != 11) return PluralCategory::One;
    if (n % 10 >= 2 && n % 10 <= 4 && !(n % 100 >= 12 && n % 100 <= 14)) return PluralCategory::Few;
    return PluralCategory::Other;
  }
  return n == 1 ? PluralCategory::One : PluralCategory::Other;
}

// The u"" in front joins with the literal from texts.def and makes the whole text UTF-16, as
// pick() expects.
#define BW_TEXT(name, en, sr, srCyrl) \
  QString AppLocalizations::name() const { return pick(int(_column), u"" en, u"" sr, u"" srCyrl); }
#define BW_TEXT1(name, en, sr, srCyrl)                          \
  QString AppLocalizations::name(const QString& a1) const {     \
    return pick(int(_column), u"" en, u"" sr, u"" srCyrl).arg(a1); \
  }
// Both arguments go in with one arg() call, so a "%2" inside the first argument is not taken for a
// placeholder.
#define BW_TEXT2(name, en, sr, srCyrl)                                             \
  QString AppLocalizations::name(const QString& a1, const QString& a2) const {     \
    return pick(int(_column), u"" en, u"" sr, u"" srCyrl).arg(a1, a2);             \
  }
#include "app/l10n/texts.def"
#undef BW_TEXT
#undef BW_TEXT1
#undef BW_TEXT2

// The counted entries: {n} stands for the count. Rows are English, Serbian Latin, Serbian Cyrillic.
namespace {

constexpr PluralForms kPollVoters[] = {
    {u"No votes yet", u"1 vote", u"", u"{n} votes"},
    {u"Još nema glasova", u"{n} glas", u"{n} glasa", u"{n} glasova"},
    {u"Још нема гласова", u"{n} глас", u"{n} гласа", u"{n} гласова"},
};
constexpr PluralForms kAlbumCount[] = {
    {u"", u"1 photo", u"", u"{n} photos"},
    {u"", u"{n} fotografija", u"{n} fotografije", u"{n} fotografija"},
    {u"", u"{n} фотографија", u"{n} фотографије", u"{n} фотографија"},
};
constexpr PluralForms kMembersCount[] = {
    {u"", u"1 member", u"", u"{n} members"},
    {u"", u"{n} član", u"{n} člana", u"{n} članova"},
    {u"", u"{n} члан", u"{n} члана", u"{n} чланова"},
};
// One and other forms only: in Serbian the few numbers take the other form.
constexpr PluralForms kJoinRequestsCount[] = {
    {u"", u"1 join request", u"", u"{n} join requests"},
    {u"", u"{n} zahtev za ulazak", u"", u"{n} zahteva za ulazak"},
    {u"", u"{n} захтев за улазак", u"", u"{n} захтева за улазак"},
};
constexpr PluralForms kTimeHoursAgo[] = {
    {u"", u"1h ago", u"", u"{n}h ago"},
    {u"", u"pre {n} sat", u"pre {n} sata", u"pre {n} sati"},
    {u"", u"пре {n} сат", u"пре {n} сата", u"пре {n} сати"},
};
// The few form is left empty because it would equal the other form: 2 and 5 both give "dana".
constexpr PluralForms kTimeDaysAgo[] = {
    {u"", u"1d ago", u"", u"{n}d ago"},
    {u"", u"pre {n} dan", u"", u"pre {n} dana"},
    {u"", u"пре {n} дан", u"", u"пре {n} дана"},
};

}  // namespace

// Both Serbian scripts share the plural rule of "sr"; the script shows only in the row taken from
// the table.
#define BW_PLURAL(name, table)                                                       \
  QString AppLocalizations::name(int count) const {                                  \
    const QString language = _column == Column::En ? QStringLiteral("en") : QStringLiteral("sr"); \
    return plural(language, table[int(_column)], count);                             \
  }
BW_PLURAL(pollVoters, kPollVoters)
BW_PLURAL(albumCount, kAlbumCount)
BW_PLURAL(membersCount, kMembersCount)
BW_PLURAL(joinRequestsCount, kJoinRequestsCount)
BW_PLURAL(timeHoursAgo, kTimeHoursAgo)
BW_PLURAL(timeDaysAgo, kTimeDaysAgo)
#undef BW_PLURAL

}  // namespace bw
