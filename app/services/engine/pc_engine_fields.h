#pragma once
// Reading request bodies and stored items. Internal to the engine's files.

#include <memory>
#include <optional>
#include <string>

#include <QString>

#include "app/models/json.h"
#include "app/models/pc_engine_item.h"
#include "app/services/core/app_log.h"
#include "app/services/engine/pc_engine.h"
#include "app/utils/errors.h"

namespace bw::engine {

inline QString qs(const Json& text) { return QString::fromStdString(text.get_ref<const std::string&>()); }
inline std::string ss(const QString& text) { return text.toStdString(); }

// The member when it is text; none for a missing member or one of another type.
inline std::optional<QString> optText(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return qs(*it);
}

// A member the request cannot do without.
inline QString requiredText(const Json& body, const char* key) {
  auto text = optText(body, key);
  if (!text) throw EngineTypeError(QString::fromLatin1(key) + QStringLiteral(" must be text"));
  return *text;
}

inline bool isTrue(const Json& object, const char* key) {
  if (!object.is_object()) return false;
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

inline Json textOrNull(const std::optional<QString>& text) { return text ? Json(ss(*text)) : Json(nullptr); }

// A copy of the member when it is an object; an empty object otherwise.
inline Json objectOrEmpty(const Json* value) { return value && value->is_object() ? *value : Json::object(); }
inline Json objectOrEmpty(const Json& object, const char* key) {
  if (!object.is_object()) return Json::object();
  const auto it = object.find(key);
  return it != object.end() && it->is_object() ? *it : Json::object();
}

// The text elements of the member when it is a list, in order; an empty list otherwise.
inline Json textsOf(const Json& object, const char* key) {
  Json texts = Json::array();
  if (!object.is_object()) return texts;
  if (const auto it = object.find(key); it != object.end() && it->is_array()) {
    for (const Json& element : *it) {
      if (element.is_string()) texts.push_back(element);
    }
  }
  return texts;
}

// The voter's choice on a stored poll, by the voter's own device or another's; no options takes
// the vote back.
inline void setPollVote(Json& poll, const QString& voter, const Json& options) {
  Json votes = objectOrEmpty(poll, item_key::kPollVotes);
  if (options.empty()) {
    votes.erase(ss(voter));
  } else {
    votes[ss(voter)] = options;
  }
  poll[item_key::kPollVotes] = std::move(votes);
}

}  // namespace bw::engine

namespace bw::engine {

inline void logLine(const QString& text) { AppLog::write(QStringLiteral("[engine] ") + text); }

// Requests and sends resume after waits; an engine dropped meanwhile (the pairing was forgotten)
// must not be touched again.
inline void stillAlive(const std::shared_ptr<bool>& alive) {
  if (!*alive) throw StateError("Engine closed");
}

}  // namespace bw::engine
