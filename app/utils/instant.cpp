/*
 * Converts between ISO-8601 text, calendar fields and a signed count of microseconds since 1970
 * UTC. Parsing checks the fields, turns them into a count with the civil-date arithmetic, then
 * takes off an offset: the written one, or the system's local one. Writing goes the other way and
 * adds the local offset before splitting the count into fields. The count means the same moment
 * whatever the UTC flag says.
 */
#include "app/utils/instant.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>

#include <chrono>
#include <cmath>

namespace bw {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kMicrosPerDay = 86'400 * kMicrosPerSecond;

// Rounds toward negative infinity where plain division rounds toward zero, so moments before 1970
// land in the right day: floorDiv(-1, kMicrosPerDay) is -1, not 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Howard Hinnant's days-from-civil and civil-from-days, proleptic Gregorian.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  // Years run from March here, which puts the leap day last; January and February count to the
  // year before.
  y -= m <= 2;
  const std::int64_t era = floorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  // Days since 1 March: for 1 May the shifted month is 2, and (153 * 2 + 2) / 5 = 61, the days of
  // March and April.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the days in 400 years, and 719468 the days from 1 March of year 0 to 1 January 1970,
  // which therefore gives 0.
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int64_t year;
  int month, day, hour, minute, second, millis, micros;
};

Civil civilFromMicros(std::int64_t micros) {
  const std::int64_t days = floorDiv(micros, kMicrosPerDay);
  // Not negative, thanks to the floored day: -1 gives day -1 and the last microsecond of
  // 1969-12-31.
  std::int64_t rest = micros - days * kMicrosPerDay;
  const std::int64_t z = days + 719468;
  const std::int64_t era = floorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  Civil c{};
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2);
  c.hour = static_cast<int>(rest / (3600 * kMicrosPerSecond));
  rest %= 3600 * kMicrosPerSecond;
  c.minute = static_cast<int>(rest / (60 * kMicrosPerSecond));
  rest %= 60 * kMicrosPerSecond;
  c.second = static_cast<int>(rest / kMicrosPerSecond);
  rest %= kMicrosPerSecond;
  c.millis = static_cast<int>(rest / 1000);
  c.micros = static_cast<int>(rest % 1000);
  return c;
}

// The offset of local time from UTC at a UTC moment, in microseconds.
std::int64_t localOffsetMicrosAt(std::int64_t utcMicros) {
  const QDateTime dt = QDateTime::fromMSecsSinceEpoch(floorDiv(utcMicros, 1000), Qt::LocalTime);
  return static_cast<std::int64_t>(dt.offsetFromUtc()) * kMicrosPerSecond;
}

// The month must already be 1 to 12, since it indexes the table; parse tests it first in the same
// condition.
int daysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

QString pad(std::int64_t value, int width) { return QString::number(value).rightJustified(width, u'0'); }

}  // namespace

Instant Instant::nowUtc() {
  using namespace std::chrono;
  return Instant(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count(), true);
}

Instant Instant::nowLocal() { return nowUtc().toLocal(); }

std::int64_t Instant::millisSinceEpoch() const { return floorDiv(_micros, 1000); }

std::optional<Instant> Instant::parse(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral(
      R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d))"
      R"((?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
      R"(( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
  const QRegularExpressionMatch m = pattern.match(text);
  if (!m.hasMatch()) return std::nullopt;

  auto number = [&](int group) { return m.captured(group).isEmpty() ? 0 : m.captured(group).toLongLong(); };
  const std::int64_t year = number(1);
  const int month = static_cast<int>(number(2));
  const int day = static_cast<int>(number(3));
  const int hour = static_cast<int>(number(4));
  const int minute = static_cast<int>(number(5));
  const int second = static_cast<int>(number(6));
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;

  // Fractions beyond microseconds are dropped.
  std::int64_t fraction = 0;
  // Scaled by the digits that are absent: ".5" becomes 5 * 10^5 = 500000 microseconds.
  const QString digits = m.captured(7).left(6);
  if (!digits.isEmpty()) fraction = digits.toLongLong() * static_cast<std::int64_t>(std::pow(10, 6 - digits.size()));

  std::int64_t micros = daysFromCivil(year, month, day) * kMicrosPerDay +
                        (hour * 3600LL + minute * 60LL + second) * kMicrosPerSecond + fraction;

  if (!m.captured(8).isEmpty()) {
    if (!m.captured(9).isEmpty()) {
      const int offsetHours = static_cast<int>(number(10));
      const int offsetMinutes = static_cast<int>(number(11));
      if (offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
      const std::int64_t offset = (offsetHours * 60LL + offsetMinutes) * 60 * kMicrosPerSecond;
      // A clock at +02:00 runs ahead of UTC, so its offset is taken off: 09:30+02:00 is 07:30Z.
      micros += m.captured(9) == u"-" ? offset : -offset;
    }
    return Instant(micros, true);
  }

  // Local wall-clock time: find the UTC moment whose local reading is these fields.
  const std::int64_t guess = micros - localOffsetMicrosAt(micros);
  // The first lookup reads the wall clock as if it were UTC and can fall on the wrong side of an
  // offset change. With +1 turning to +2 at 01:00 UTC, local 01:30 first gets +2, giving 23:30;
  // the lookup there gives +1 and the right answer, 00:30 UTC.
  const std::int64_t utc = micros - localOffsetMicrosAt(guess);
  return Instant(utc, false);
}

QString Instant::toIso8601() const {
  const std::int64_t shown = _utc ? _micros : _micros + localOffsetMicrosAt(_micros);
  const Civil c = civilFromMicros(shown);
  QString out;
  out.reserve(30);
  if (c.year >= 0 && c.year <= 9999) {
    out += pad(c.year, 4);
  } else {
    // Years outside 0 to 9999 get a sign and six digits, a form that the pattern in parse also
    // accepts.
    out += (c.year < 0 ? u'-' : u'+');
    out += pad(c.year < 0 ? -c.year : c.year, 6);
  }
  out += u'-' + pad(c.month, 2) + u'-' + pad(c.day, 2) + u'T' + pad(c.hour, 2) + u':' + pad(c.minute, 2) + u':' +
         pad(c.second, 2) + u'.' + pad(c.millis, 3);
  if (c.micros != 0) out += pad(c.micros, 3);
  if (_utc) out += u'Z';
  return out;
}

}  // namespace bw
