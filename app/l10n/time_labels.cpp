/*
 * Builds time labels by two measures: chat lists and date dividers compare calendar dates,
 * last-seen lines divide elapsed seconds. The overloads without a clock argument pass the current
 * time on to the full ones, where the label is decided. Words come from l10n() and date patterns
 * from dateLocale(), so both follow the language in use.
 */
#include "app/l10n/time_labels.h"

#include <QLocale>

#include "app/l10n/tr.h"

namespace bw {
namespace {

// Calendar days from the time's local date to now's: 0 today, 1 yesterday, negative ahead.
qint64 dayDistance(const QDateTime& time, const QDateTime& now, const QTimeZone& zone) {
  // Each time is turned into its own local date first, so 23:50 and 00:10 the next morning are 1
  // day apart, though only 20 minutes passed.
  return time.toTimeZone(zone).date().daysTo(now.toTimeZone(zone).date());
}

QLocale dateQLocale() {
  const QString name = dateLocale();
  if (name == u"sr_Latn") return QLocale(QLocale::Serbian, QLocale::LatinScript, QLocale::Serbia);
  if (name == u"sr") return QLocale(QLocale::Serbian, QLocale::CyrillicScript, QLocale::Serbia);
  return QLocale(QLocale::English, QLocale::UnitedStates);
}

// The pattern in the date locale; Serbian ends the day and the year with a full stop.
QString formatDate(const QDate& date, bool weekday, bool withYear) {
  const bool serbian = dateLocale() != u"en";
  QString pattern = weekday ? QStringLiteral("dddd, ") : QString();
  pattern += serbian ? QStringLiteral("d. MMM") : QStringLiteral("d MMM");
  if (withYear) pattern += serbian ? QStringLiteral(" yyyy.") : QStringLiteral(" yyyy");
  return dateQLocale().toString(date, pattern);
}

}  // namespace

bool isSameDay(const QDateTime& a, const QDateTime& b, const QTimeZone& zone) {
  return a.toTimeZone(zone).date() == b.toTimeZone(zone).date();
}

bool isSameDay(const QDateTime& a, const QDateTime& b) { return isSameDay(a, b, QTimeZone::systemTimeZone()); }

QString chatListTimeLabel(const QDateTime& time, const QDateTime& now, const QTimeZone& zone) {
  const qint64 d = dayDistance(time, now, zone);
  const QDateTime local = time.toTimeZone(zone);
  if (d == 0) return local.time().toString(QStringLiteral("HH:mm"));
  if (d == 1) return l10n().timeYesterday();
  // Times ahead also land here, since their distance is negative. A message of 31 December read on
  // 2 January shows its year.
  return formatDate(local.date(), false, local.date().year() != now.toTimeZone(zone).date().year());
}

QString chatListTimeLabel(const QDateTime& time) {
  return chatListTimeLabel(time, QDateTime::currentDateTime(), QTimeZone::systemTimeZone());
}

QString dateDividerLabel(const QDateTime& time, const QDateTime& now, const QTimeZone& zone) {
  const qint64 d = dayDistance(time, now, zone);
  if (d == 0) return l10n().timeToday();
  if (d == 1) return l10n().timeYesterday();
  const QDate date = time.toTimeZone(zone).date();
  return formatDate(date, true, date.year() != now.toTimeZone(zone).date().year());
}

QString dateDividerLabel(const QDateTime& time) {
  return dateDividerLabel(time, QDateTime::currentDateTime(), QTimeZone::systemTimeZone());
}

QString lastSeenLabel(const QDateTime& time, const QDateTime& now) {
  const qint64 seconds = time.secsTo(now);
  const qint64 days = seconds / 86400;
  // Whole days are counted, so 7 days and 23 hours still give 7, and the "over a week" text starts
  // at 8 full days.
  if (days > 7) return l10n().lastSeenOverWeek();
  const qint64 minutes = seconds / 60;
  const qint64 hours = seconds / 3600;
  QString part;
  // A time slightly ahead of now, as with clocks that differ, gives zero or negative minutes and
  // reads as just now.
  if (minutes < 1) {
    part = l10n().timeJustNow();
  } else if (minutes < 60) {
    part = l10n().timeMinutesAgo(QString::number(minutes));
  } else if (hours <= 24) {
    // Hours run up to 24, so the days branch starts at 25 hours, where days is already 1 and "0d
    // ago" cannot appear.
    part = l10n().timeHoursAgo(int(hours));
  } else {
    part = l10n().timeDaysAgo(int(days));
  }
  return l10n().lastSeen(part);
}

QString lastSeenLabel(const QDateTime& time) { return lastSeenLabel(time, QDateTime::currentDateTime()); }

}  // namespace bw
