#pragma once
// A stored message item in the engine's full form, with `extra` keys added or replaced.

#include <string>

#include "app/models/json.h"

namespace bw::test {

inline Json storedItem(const std::string& id, const std::string& sender, const std::string& recipient,
                       const std::string& createdAt, const Json& extra = Json::object()) {
  Json m = {{"id", id},           {"senderId", sender}, {"recipientId", recipient}, {"createdAt", createdAt},
            {"viewOnce", false},  {"viewed", false},    {"deleted", false},         {"deletedByAdmin", false},
            {"failed", false},    {"pinned", false},    {"text", "t-" + id}};
  for (const auto& [key, value] : extra.items()) m[key] = value;
  return m;
}

}  // namespace bw::test
