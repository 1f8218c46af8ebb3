#pragma once
// The short time labels of lists, date dividers and last-seen lines, in the current language.
// Days are calendar days in the given zone, so a daylight-saving change never shifts a label.
// Each routine has a form that reads the clock and the computer's zone, and one that is given both.

#include <QDateTime>
#include <QString>
#include <QTimeZone>

namespace bw {

// True when both times fall on the same local date.
bool isSameDay(const QDateTime& a, const QDateTime& b);
bool isSameDay(const QDateTime& a, const QDateTime& b, const QTimeZone& zone);

// "HH:mm" today, "Yesterday", else the day and month, with the year when it is not this year.
QString chatListTimeLabel(const QDateTime& time);
QString chatListTimeLabel(const QDateTime& time, const QDateTime& now, const QTimeZone& zone);

// "Today", "Yesterday", else the weekday, day and month, with the year when it is not this year.
QString dateDividerLabel(const QDateTime& time);
QString dateDividerLabel(const QDateTime& time, const QDateTime& now, const QTimeZone& zone);

// "last seen just now", "... 5m ago", "... 3h ago", "... 2d ago", or "last seen over a week ago".
// Counts elapsed time, not calendar days.
QString lastSeenLabel(const QDateTime& time);
QString lastSeenLabel(const QDateTime& time, const QDateTime& now);

}  // namespace bw
