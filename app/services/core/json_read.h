#pragma once
// Typed reads of members of decoded replies. A missing member or one of another type fails with
// nlohmann's type error naming the member; nothing is defaulted.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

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

// Each element of a reply list read by `read`, in order; the first that fails fails the read.
template <typename Record, typename Read>
std::vector<Record> records(const Json& list, Read read) {
  std::vector<Record> out;
  out.reserve(list.size());
  for (const Json& item : list) out.push_back(read(item));
  return out;
}
// The same, each element read by Record::fromJson.
template <typename Record>
std::vector<Record> records(const Json& list) {
  return records<Record>(list, [](const Json& item) { return Record::fromJson(item); });
}

}  // namespace bw::json
