#pragma once
// Typed reading and writing of record keys. Internal to the models module.

#include <optional>

#include <QString>

#include "app/models/json.h"
#include "app/models/record_error.h"
#include "app/utils/instant.h"

namespace bw::detail {

// Reads the keys of one JSON object for the record named `record`; every failure is a RecordError.
class FieldReader {
 public:
  // Throws a type error when `object` is not a JSON object.
  FieldReader(const Json& object, const char* record);

  // The value of `key`, or nullptr when the key is missing or null.
  const Json* value(const char* key) const;
  bool present(const char* key) const { return value(key) != nullptr; }

  QString text(const char* key) const;
  std::optional<QString> optText(const char* key) const;
  bool flag(const char* key, bool fallback) const;
  std::optional<bool> optFlag(const char* key) const;
  int count(const char* key, int fallback) const;
  Instant time(const char* key) const;
  std::optional<Instant> optTime(const char* key) const;
  // A text that is no valid time gives none; a value of another type still fails.
  std::optional<Instant> lenientTime(const char* key) const;
  // The value when it is an object; anything else counts as absent.
  const Json* nestedObject(const char* key) const;
  // The value, which must be an object; else a type error.
  const Json& requiredObject(const char* key) const;

  [[noreturn]] void typeError(const char* key) const;

 private:
  const Json& _object;
  const char* _record;
};

QString toQString(const std::string& text);
Json textOrNull(const std::optional<QString>& text);
Json timeOrNull(const std::optional<Instant>& time);
Json flagOrNull(const std::optional<bool>& flag);
Json timeText(const Instant& time);

}  // namespace bw::detail
