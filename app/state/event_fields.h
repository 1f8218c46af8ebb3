#pragma once
// Reading the loosely typed fields of pushes and server events: a field of the wrong type counts
// as missing, and so does a time that is not ISO-8601.
#include <optional>

#include <QString>

#include "app/models/json.h"
#include "app/utils/instant.h"

namespace bw::event_fields {

inline std::optional<QString> textOf(const Json& data, const char* key) {
  const auto found = data.find(key);
  if (found == data.end() || !found->is_string()) return std::nullopt;
  return QString::fromStdString(found->get<std::string>());
}

inline std::optional<Instant> timeOf(const Json& data, const char* key) {
  const auto text = textOf(data, key);
  return text ? Instant::parse(*text) : std::nullopt;
}

inline bool isTrue(const Json& data, const char* key) {
  const auto found = data.find(key);
  return found != data.end() && *found == true;
}

}  // namespace bw::event_fields
