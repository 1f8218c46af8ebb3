/*
 * Checks the wording of chat-list times, date dividers and last-seen labels in English, Serbian
 * Latin and Serbian Cyrillic, and when two moments count as the same day. The day-based tables go
 * through one helper, which applies a locale and compares the whole table before it takes the
 * next. The applied locale outlives a test, so the fixture puts English back afterwards. The
 * current time is passed to the labels as an argument, so the tables use fixed moments.
 */
#include "app/l10n/time_labels.h"

#include <gtest/gtest.h>

#include "app/l10n/tr.h"

namespace bw {
namespace {

// A zone with daylight saving: in 2026 the clocks go forward on 29 March and back on 25 October.
const QTimeZone kZone("Europe/Belgrade");

// Wall-clock time in kZone, not in UTC or the machine's zone; the offset follows the date, +2 in
// June and +1 in December.
QDateTime at(int y, int mo, int d, int h, int mi) { return QDateTime(QDate(y, mo, d), QTime(h, mi), kZone); }

struct Lang {
  const char* name;
  AppLocale locale;
};
// Each labels array uses this order: 0 English, 1 Latin, 2 Cyrillic. TearDown also relies on
// English being first.
const Lang kLangs[] = {{"en", {u"en"_qs, QString()}}, {"sr", {u"sr"_qs, u"Latn"_qs}}, {"sr_cyrl", {u"sr"_qs, u"Cyrl"_qs}}};

// A time seen at `now`, and its label in English, Serbian Latin and Serbian Cyrillic.
struct DayCase {
  QDateTime time, now;
  const char* labels[3];
};

template <size_t N, typename Label>
void expectInEachLanguage(const DayCase (&cases)[N], Label label) {
  for (int l = 0; l < 3; ++l) {
    applyAppLocale(kLangs[l].locale);
    for (const DayCase& c : cases) {
      // A mismatch does not stop the loop, so the remaining rows and languages are still compared.
      EXPECT_EQ(label(c.time, c.now, kZone), QString::fromUtf8(c.labels[l]))
          << kLangs[l].name << " " << c.time.toString(Qt::ISODate).toStdString();
    }
  }
}

class TimeLabels : public ::testing::Test {
 protected:
  // Without this zone in the time zone data the expected days mean nothing; the fatal check keeps
  // the test body from running.
  void SetUp() override { ASSERT_TRUE(kZone.isValid()); }
  void TearDown() override { applyAppLocale(kLangs[0].locale); }
};

TEST_F(TimeLabels, ChatListTimesInTheThreeLanguages) {
  // The calendar date decides, not the elapsed time: 23:59 seen at 00:01 is two minutes old and
  // already yesterday. Yesterday also wins over a change of year, while 31 December seen on 2
  // January gets its year.
  const DayCase cases[] = {
      {at(2026, 6, 10, 9, 5), at(2026, 6, 10, 18, 0), {"09:05", "09:05", "09:05"}},
      {at(2026, 6, 9, 23, 59), at(2026, 6, 10, 0, 1), {"Yesterday", "Juče", "Јуче"}},
      {at(2026, 6, 8, 12, 0), at(2026, 6, 10, 0, 1), {"8 Jun", "8. jun", "8. јун"}},
      {at(2025, 12, 31, 12, 0), at(2026, 1, 2, 10, 0), {"31 Dec 2025", "31. dec 2025.", "31. дец 2025."}},
      {at(2025, 12, 31, 23, 30), at(2026, 1, 1, 0, 10), {"Yesterday", "Juče", "Јуче"}},
      // A clock ahead of this computer's: a later day gets the date.
      {at(2026, 6, 11, 9, 0), at(2026, 6, 10, 23, 0), {"11 Jun", "11. jun", "11. јун"}},
      // Across the spring change the day before is yesterday and two days back is a date, though
      // fewer than 24 and 48 hours lie between the midnights.
      {at(2026, 3, 28, 10, 0), at(2026, 3, 29, 12, 0), {"Yesterday", "Juče", "Јуче"}},
      {at(2026, 3, 27, 10, 0), at(2026, 3, 29, 12, 0), {"27 Mar", "27. mar", "27. мар"}},
      {at(2026, 3, 29, 1, 0), at(2026, 3, 29, 23, 59), {"01:00", "01:00", "01:00"}},
      // Across the autumn change.
      {at(2026, 10, 25, 0, 30), at(2026, 10, 26, 0, 10), {"Yesterday", "Juče", "Јуче"}},
      {at(2026, 10, 25, 0, 30), at(2026, 10, 25, 23, 50), {"00:30", "00:30", "00:30"}},
  };
  expectInEachLanguage(cases, [](auto&&... a) { return chatListTimeLabel(a...); });
}

TEST_F(TimeLabels, DateDividersInTheThreeLanguages) {
  // Today gets a word here where the chat list gives the hour, and older dates start with the
  // weekday.
  const DayCase cases[] = {
      {at(2026, 6, 10, 0, 0), at(2026, 6, 10, 23, 0), {"Today", "Danas", "Данас"}},
      {at(2026, 6, 9, 23, 59), at(2026, 6, 10, 0, 1), {"Yesterday", "Juče", "Јуче"}},
      {at(2026, 6, 8, 12, 0), at(2026, 6, 10, 0, 1), {"Monday, 8 Jun", "ponedeljak, 8. jun", "понедељак, 8. јун"}},
      {at(2025, 12, 31, 12, 0), at(2026, 1, 2, 10, 0),
       {"Wednesday, 31 Dec 2025", "sreda, 31. dec 2025.", "среда, 31. дец 2025."}},
      {at(2026, 3, 28, 10, 0), at(2026, 3, 29, 0, 30), {"Yesterday", "Juče", "Јуче"}},
      {at(2026, 3, 29, 0, 30), at(2026, 3, 29, 23, 30), {"Today", "Danas", "Данас"}},
  };
  expectInEachLanguage(cases, [](auto&&... a) { return dateDividerLabel(a...); });
}

TEST_F(TimeLabels, SameDayIsTheLocalDate) {
  EXPECT_FALSE(isSameDay(at(2026, 6, 9, 23, 59), at(2026, 6, 10, 0, 1), kZone));
  // 21:59 and 22:01 UTC fall on one UTC day but on two local days in summer (UTC+2).
  const QDateTime a(QDate(2026, 6, 9), QTime(21, 59), QTimeZone::utc());
  const QDateTime b(QDate(2026, 6, 9), QTime(22, 1), QTimeZone::utc());
  EXPECT_FALSE(isSameDay(a, b, kZone));
  // This day lasts 25 hours: 24 hours 58 minutes pass between the two moments, yet the date is the
  // same.
  EXPECT_TRUE(isSameDay(at(2026, 10, 25, 0, 1), at(2026, 10, 25, 23, 59), kZone));
}

TEST_F(TimeLabels, LastSeenCountsElapsedTime) {
  const QDateTime now = at(2026, 6, 10, 12, 0);
  struct Case {
    // A negative value puts the moment after now; ten minutes ahead still reads as just now.
    qint64 secondsAgo;
    const char* labels[3];
  };
  const qint64 m = 60, h = 3600, d = 86400;
  // Units are cut, not rounded: 24 h 59 min gives 24 hours, 25 h gives 1 day, 7 days 23 h gives 7
  // days. The Serbian noun changes with the number: 1 and 21 take "sat", 3 and 24 "sata", 5
  // "sati".
  const Case cases[] = {
      {30, {"last seen just now", "Poslednji put viđen malopre", "Последњи пут виђен малопре"}},
      {-600, {"last seen just now", "Poslednji put viđen malopre", "Последњи пут виђен малопре"}},
      {59 * m, {"last seen 59m ago", "Poslednji put viđen pre 59 minuta", "Последњи пут виђен пре 59 минута"}},
      {60 * m, {"last seen 1h ago", "Poslednji put viđen pre 1 sat", "Последњи пут виђен пре 1 сат"}},
      {3 * h, {"last seen 3h ago", "Poslednji put viđen pre 3 sata", "Последњи пут виђен пре 3 сата"}},
      {5 * h, {"last seen 5h ago", "Poslednji put viđen pre 5 sati", "Последњи пут виђен пре 5 сати"}},
      {21 * h, {"last seen 21h ago", "Poslednji put viđen pre 21 sat", "Последњи пут виђен пре 21 сат"}},
      {24 * h + 59 * m, {"last seen 24h ago", "Poslednji put viđen pre 24 sata", "Последњи пут виђен пре 24 сата"}},
      {25 * h, {"last seen 1d ago", "Poslednji put viđen pre 1 dan", "Последњи пут виђен пре 1 дан"}},
      {3 * d, {"last seen 3d ago", "Poslednji put viđen pre 3 dana", "Последњи пут виђен пре 3 дана"}},
      {7 * d + 23 * h, {"last seen 7d ago", "Poslednji put viđen pre 7 dana", "Последњи пут виђен пре 7 дана"}},
      {8 * d, {"last seen over a week ago", "Nije viđen više od nedelju dana", "Није виђен више од недељу дана"}},
  };
  for (int l = 0; l < 3; ++l) {
    applyAppLocale(kLangs[l].locale);
    for (const Case& c : cases) {
      EXPECT_EQ(lastSeenLabel(now.addSecs(-c.secondsAgo), now), QString::fromUtf8(c.labels[l]))
          << kLangs[l].name << " " << c.secondsAgo;
    }
  }
}

}  // namespace
}  // namespace bw
