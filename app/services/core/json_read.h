#pragma once
// Typed reads of members of decoded replies. A missing member or one of another type fails with
// nlohmann's type error naming the member; nothing is defaulted.

#include <cstdint>
#include <optional>
#include <string_view>

#include <QString>
#include <nlohmann/json.hpp>

namespace bw::json {

using Json = nlohmann::ordered_json;

[[noreturn]] void typeError(std::string_view key, std::string_view expected);

// The member `key` of `value`, which must be an object holding it.
const Json& member(const Json& value, std::string_view key);
const Json& object(const Json& value, std::string_view key);
const Json& array(const Json& value, std::string_view key);
QString text(const Json& value, std::string_view key);
bool flag(const Json& value, std::string_view key);
std::int64_t integer(const Json& value, std::string_view key);

// Optional members: missing or null give none; any other type fails.
std::optional<QString> optionalText(const Json& value, std::string_view key);
std::optional<std::int64_t> optionalInteger(const Json& value, std::string_view key);

inline QString toQString(const Json& textValue) {
  return QString::fromStdString(textValue.get_ref<const std::string&>());
}

}  // namespace bw::json
