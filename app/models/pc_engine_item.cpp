/*
 * Picks the content key for a message kind and makes the public copy of a stored item, dropping
 * internal keys first and then the content of items that must not show it.
 */
#include "app/models/pc_engine_item.h"

#include "app/models/message.h"

namespace bw {

const char* itemContentKey(const std::optional<QString>& mediaType) {
  if (!mediaType || *mediaType == media_type::kSystem) return item_key::kText;
  if (*mediaType == media_type::kSticker) return item_key::kSticker;
  if (*mediaType == media_type::kPoll) return item_key::kPoll;
  return item_key::kMedia;
}

bool isInternalItemKey(const std::string& key) { return !key.empty() && key.front() == '_'; }

Json pcEngineItemOf(const Json& item) {
  Json out = Json::object();
  if (!item.is_object()) return out;
  for (const auto& [key, value] : item.items()) {
    if (!isInternalItemKey(key)) out[key] = value;
  }
  // Only a JSON true counts; a missing key, null, 1 or "true" does not.
  auto isTrue = [&](const char* key) {
    const auto it = item.find(key);
    return it != item.end() && it->is_boolean() && it->get<bool>();
  };
  // "mediaType" stays, so the kind is still known without the content. Erasing an absent key does
  // nothing.
  if (isTrue(item_key::kDeleted) || isTrue(item_key::kFailed) || isTrue(item_key::kViewOnce)) {
    for (const char* key : {item_key::kText, item_key::kSticker, item_key::kPoll, item_key::kMedia}) out.erase(key);
  }
  return out;
}

}  // namespace bw
