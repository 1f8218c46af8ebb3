/*
 * Reads members by checking in a fixed order: the value is an object, the member exists, its type
 * fits. The required readers share member() for the first two steps; the optional ones search for
 * themselves, because a missing member is no error there.
 */
#include "app/services/core/json_read.h"

#include <string>

namespace bw::json {

void typeError(std::string_view key, std::string_view expected) {
  // 302 is the id nlohmann itself gives to type errors of this kind. For the key "count" and "an
  // integer" the text is: member "count" must be an integer.
  throw Json::type_error::create(302, "member \"" + std::string(key) + "\" must be " + std::string(expected),
                                 static_cast<const Json*>(nullptr));
}

const Json& member(const Json& value, std::string_view key) {
  if (!value.is_object()) typeError(key, "in an object");
  auto it = value.find(key);
  if (it == value.end()) typeError(key, "present");
  // The reference points into `value` and is valid only as long as that document lives unchanged.
  return *it;
}

const Json& object(const Json& value, std::string_view key) {
  const Json& m = member(value, key);
  if (!m.is_object()) typeError(key, "an object");
  return m;
}

const Json& array(const Json& value, std::string_view key) {
  const Json& m = member(value, key);
  if (!m.is_array()) typeError(key, "a list");
  return m;
}

QString text(const Json& value, std::string_view key) {
  const Json& m = member(value, key);
  if (!m.is_string()) typeError(key, "a text");
  return toQString(m);
}

bool flag(const Json& value, std::string_view key) {
  const Json& m = member(value, key);
  if (!m.is_boolean()) typeError(key, "a bool");
  return m.get<bool>();
}

std::int64_t integer(const Json& value, std::string_view key) {
  const Json& m = member(value, key);
  // A number written as 3.0 is a float to the parser and fails here; 3 passes.
  if (!m.is_number_integer()) typeError(key, "an integer");
  return m.get<std::int64_t>();
}

std::optional<QString> optionalText(const Json& value, std::string_view key) {
  if (!value.is_object()) typeError(key, "in an object");
  auto it = value.find(key);
  if (it == value.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) typeError(key, "a text");
  return toQString(*it);
}

std::optional<std::int64_t> optionalInteger(const Json& value, std::string_view key) {
  if (!value.is_object()) typeError(key, "in an object");
  auto it = value.find(key);
  if (it == value.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_integer()) typeError(key, "an integer");
  return it->get<std::int64_t>();
}

}  // namespace bw::json
