/*
 * Checks Instant as a moment in microseconds together with a flag that says UTC or local. Texts
 * are parsed, compared with known counts since the epoch, and formatted back, so reading and
 * writing are tested against each other. Local times are checked against QDateTime rather than
 * fixed numbers, so the expected value follows the time zone of the machine.
 */
#include "app/utils/instant.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

namespace bw {
namespace {

struct ParseCase {
  const char* text;
  std::int64_t micros;  // since the epoch, for UTC cases
  const char* formatted;
};

TEST(Instant, ParsesUtcFormsAndFormatsThemBack) {
  // An offset is taken off to reach UTC: 11:30 at +02:00 and 04:00 at -05:30 are both 09:30. A
  // seventh decimal is cut, not rounded. The output has three decimals unless the microseconds
  // need six. One microsecond before the epoch is -1, which must borrow from the day before.
  const ParseCase cases[] = {
      {"2024-05-01T09:30:00.000Z", 1714555800000000, "2024-05-01T09:30:00.000Z"},
      {"2024-05-01T09:30:00Z", 1714555800000000, "2024-05-01T09:30:00.000Z"},
      {"2024-05-01T09:30:00.123456Z", 1714555800123456, "2024-05-01T09:30:00.123456Z"},
      {"2024-05-01T09:30:00.1234567Z", 1714555800123456, "2024-05-01T09:30:00.123456Z"},
      {"2024-05-01T09:30:00.5Z", 1714555800500000, "2024-05-01T09:30:00.500Z"},
      {"2024-05-01T11:30:00+02:00", 1714555800000000, "2024-05-01T09:30:00.000Z"},
      {"2024-05-01T04:00:00-0530", 1714555800000000, "2024-05-01T09:30:00.000Z"},
      {"20240501T093000Z", 1714555800000000, "2024-05-01T09:30:00.000Z"},
      {"2024-05-01 09:30z", 1714555800000000, "2024-05-01T09:30:00.000Z"},
      {"1970-01-01T00:00:00Z", 0, "1970-01-01T00:00:00.000Z"},
      {"1969-12-31T23:59:59.999999Z", -1, "1969-12-31T23:59:59.999999Z"},
      {"2024-02-29T00:00:00Z", 1709164800000000, "2024-02-29T00:00:00.000Z"},
  };
  for (const auto& c : cases) {
    const auto parsed = Instant::parse(QString::fromLatin1(c.text));
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_TRUE(parsed->isUtc()) << c.text;
    EXPECT_EQ(parsed->microsSinceEpoch(), c.micros) << c.text;
    EXPECT_EQ(parsed->toIso8601(), QString::fromLatin1(c.formatted)) << c.text;
  }
}

TEST(Instant, RefusesMalformedAndOutOfRangeTexts) {
  // Dates have to exist in the calendar, a decimal point needs a digit after it, and spaces around
  // the text are not trimmed.
  for (const char* text : {"", "yesterday", "2024-13-01T00:00:00Z", "2024-02-30", "2023-02-29", "2024-05-01T24:00:00Z",
                           "2024-05-01T09:60:00Z", "2024-05-01T09:30:61Z", "2024-05-01T09:30:00+25:00",
                           "2024-05-01T09:30:00.Z", "2024-5-1", " 2024-05-01", "2024-05-01T09:30:00Z "}) {
    EXPECT_FALSE(Instant::parse(QString::fromLatin1(text))) << text;
  }
}

TEST(Instant, LocalTimeHasNoZoneAndKeepsItsWallClock) {
  const auto parsed = Instant::parse(QStringLiteral("2024-05-01T09:30:00.000250"));
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->isUtc());
  EXPECT_EQ(parsed->toIso8601(), QStringLiteral("2024-05-01T09:30:00.000250"));
  // The extra 250 microseconds are less than a millisecond, so 09:30 sharp is the right value to
  // compare in milliseconds.
  const QDateTime expected(QDate(2024, 5, 1), QTime(9, 30), Qt::LocalTime);
  EXPECT_EQ(parsed->millisSinceEpoch(), expected.toMSecsSinceEpoch());
  // The same moment read as UTC.
  EXPECT_EQ(Instant::parse(parsed->toUtc().toIso8601())->microsSinceEpoch(), parsed->microsSinceEpoch());
}

TEST(Instant, ComparesMomentsAndEqualityKeepsTheFlag) {
  const auto utc = *Instant::parse(QStringLiteral("2024-05-01T09:30:00Z"));
  const Instant local = utc.toLocal();
  EXPECT_TRUE(utc.isAtSameMomentAs(local));
  // Equality looks at the flag too, while the ordering below looks at the moment alone; two values
  // can be unequal with neither before the other.
  EXPECT_FALSE(utc == local);
  EXPECT_TRUE(utc.addMicros(1).isAfter(local));
  EXPECT_TRUE(local < utc.addMicros(1));
}

TEST(Instant, YearsOutsideFourDigitsGetASignAndSixDigits) {
  // A year above 9999 keeps its plus sign and is padded to six digits; year 1 is padded to four
  // without a sign.
  EXPECT_EQ(Instant::parse(QStringLiteral("+012345-01-01T00:00:00Z"))->toIso8601(),
            QStringLiteral("+012345-01-01T00:00:00.000Z"));
  EXPECT_EQ(Instant::parse(QStringLiteral("0001-01-01T00:00:00Z"))->toIso8601(), QStringLiteral("0001-01-01T00:00:00.000Z"));
}

}  // namespace
}  // namespace bw
