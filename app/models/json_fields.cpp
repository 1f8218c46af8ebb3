/*
 * Bounds the nesting of JSON values and converts record keys to typed C++ values and back. The
 * typed readers go through value(), which folds a missing key and a null into nullptr; required
 * readers then fail, while optional ones give none or the caller's fallback. A wrong type ends in
 * typeError(), except that nestedObject() takes it as absent, and a malformed time ends in a
 * Format error unless it is read leniently. A FieldReader keeps a reference to the object and the
 * bare record pointer, so both must outlive it.
 */
#include "app/models/json_fields.h"

#include <limits>
#include <utility>
#include <vector>

namespace bw {

// An empty container still counts as a level. With maxDepth 1, {"a":[1]} fails: the root enters at
// depth 0 and passes, its array enters at depth 1, and 1 + 1 exceeds 1.
bool jsonNestingWithin(const Json& value, int maxDepth) {
  // Depth-first with an explicit stack of (container, depth).
  std::vector<std::pair<const Json*, int>> pending{{&value, 0}};
  while (!pending.empty()) {
    // Copied out of the stack, because pop_back() destroys the entry and later pushes may move the
    // rest.
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    if (depth + 1 > maxDepth) return false;
    for (const Json& child : *node) {
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
  }
  return true;
}

}  // namespace bw

namespace bw::detail {

FieldReader::FieldReader(const Json& object, const char* record) : _object(object), _record(record) {
  if (!object.is_object()) throw RecordError(RecordError::Kind::Type, record, "(object)");
}

void FieldReader::typeError(const char* key) const { throw RecordError(RecordError::Kind::Type, _record, key); }

const Json* FieldReader::value(const char* key) const {
  const auto it = _object.find(key);
  if (it == _object.end() || it->is_null()) return nullptr;
  return &*it;
}

// The explicit length keeps text that follows an embedded NUL character.
QString toQString(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString FieldReader::text(const char* key) const {
  const Json* v = value(key);
  // typeError() never returns, so v is not null below this line.
  if (!v || !v->is_string()) typeError(key);
  return toQString(v->get_ref<const std::string&>());
}

std::optional<QString> FieldReader::optText(const char* key) const {
  const Json* v = value(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) typeError(key);
  return toQString(v->get_ref<const std::string&>());
}

bool FieldReader::flag(const char* key, bool fallback) const { return optFlag(key).value_or(fallback); }

std::optional<bool> FieldReader::optFlag(const char* key) const {
  const Json* v = value(key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) typeError(key);
  return v->get<bool>();
}

int FieldReader::count(const char* key, int fallback) const {
  const Json* v = value(key);
  if (!v) return fallback;
  // Unsigned comes first because is_number_integer() is true for unsigned values too, and one
  // above the int64 range would turn negative there. 3000000000 exceeds the int maximum 2147483647
  // and is a type error; so is the float 3.0, which matches neither branch.
  if (v->is_number_unsigned()) {
    const auto n = v->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) typeError(key);
    return static_cast<int>(n);
  }
  if (v->is_number_integer()) {
    const auto n = v->get<std::int64_t>();
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) typeError(key);
    return static_cast<int>(n);
  }
  typeError(key);
}

Instant FieldReader::time(const char* key) const {
  const auto parsed = Instant::parse(text(key));
  if (!parsed) throw RecordError(RecordError::Kind::Format, _record, key);
  return *parsed;
}

std::optional<Instant> FieldReader::optTime(const char* key) const {
  const auto raw = optText(key);
  if (!raw) return std::nullopt;
  const auto parsed = Instant::parse(*raw);
  if (!parsed) throw RecordError(RecordError::Kind::Format, _record, key);
  return parsed;
}

std::optional<Instant> FieldReader::lenientTime(const char* key) const {
  const auto raw = optText(key);
  if (!raw) return std::nullopt;
  return Instant::parse(*raw);
}

const Json* FieldReader::nestedObject(const char* key) const {
  const Json* v = value(key);
  return v && v->is_object() ? v : nullptr;
}

const Json& FieldReader::requiredObject(const char* key) const {
  const Json* v = nestedObject(key);
  if (!v) typeError(key);
  return *v;
}

Json textOrNull(const std::optional<QString>& text) { return text ? Json(text->toStdString()) : Json(nullptr); }

Json timeOrNull(const std::optional<Instant>& time) { return time ? timeText(*time) : Json(nullptr); }

Json flagOrNull(const std::optional<bool>& flag) { return flag ? Json(*flag) : Json(nullptr); }

Json timeText(const Instant& time) { return time.toIso8601().toStdString(); }

}  // namespace bw::detail
