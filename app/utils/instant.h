#pragma once
// A point in time with microseconds and a UTC flag, and the ISO-8601 form the stored records use.
// QDateTime keeps milliseconds only, so the formats go through this type instead.

#include <compare>
#include <cstdint>
#include <optional>

#include <QString>

namespace bw {

class Instant {
 public:
  Instant() = default;
  static Instant fromMicros(std::int64_t microsSinceEpoch, bool utc) { return Instant(microsSinceEpoch, utc); }
  static Instant fromMillis(std::int64_t millisSinceEpoch, bool utc) { return Instant(millisSinceEpoch * 1000, utc); }
  static Instant nowLocal();
  static Instant nowUtc();

  // Accepts "2024-05-01T09:30:00Z", "2024-05-01 09:30:00.123456+02:00", "20240501T093000", a date alone,
  // and so on. With "Z" or a numeric offset the result is a UTC instant, without one local time.
  // Returns nothing for any text that is not a valid date-time (out-of-range fields included).
  static std::optional<Instant> parse(const QString& text);

  // The extended form with milliseconds, three more digits when the microseconds are not zero,
  // and "Z" for a UTC time: 2024-05-01T09:30:00.000Z, 2024-05-01T09:30:00.000123 (local).
  QString toIso8601() const;

  std::int64_t microsSinceEpoch() const { return _micros; }
  std::int64_t millisSinceEpoch() const;
  bool isUtc() const { return _utc; }
  Instant toUtc() const { return Instant(_micros, true); }
  Instant toLocal() const { return Instant(_micros, false); }
  Instant addMicros(std::int64_t micros) const { return Instant(_micros + micros, _utc); }

  bool isBefore(const Instant& other) const { return _micros < other._micros; }
  bool isAfter(const Instant& other) const { return _micros > other._micros; }
  bool isAtSameMomentAs(const Instant& other) const { return _micros == other._micros; }

  // Equal only when both the moment and the UTC flag are; ordering compares moments.
  bool operator==(const Instant&) const = default;
  std::weak_ordering operator<=>(const Instant& other) const { return _micros <=> other._micros; }

 private:
  Instant(std::int64_t micros, bool utc) : _micros(micros), _utc(utc) {}
  std::int64_t _micros = 0;
  bool _utc = false;
};

}  // namespace bw
