#pragma once
// The engine's stored message item: one JSON object per message, kept by the message store and
// handed out in its public form. Keys starting with "_" never leave the engine.

#include <optional>
#include <string>

#include <QString>

#include "app/models/json.h"

namespace bw {

namespace item_key {
inline constexpr const char* kId = "id";
inline constexpr const char* kSenderId = "senderId";
inline constexpr const char* kRecipientId = "recipientId";
inline constexpr const char* kGroupId = "groupId";
inline constexpr const char* kCreatedAt = "createdAt";
inline constexpr const char* kMediaType = "mediaType";
inline constexpr const char* kViewOnce = "viewOnce";
inline constexpr const char* kViewed = "viewed";
inline constexpr const char* kDeleted = "deleted";
inline constexpr const char* kDeletedByAdmin = "deletedByAdmin";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kReplyToId = "replyToId";
inline constexpr const char* kPinned = "pinned";
inline constexpr const char* kDeliveredAt = "deliveredAt";
inline constexpr const char* kReadAt = "readAt";
inline constexpr const char* kEditedAt = "editedAt";
inline constexpr const char* kReactions = "reactions";
inline constexpr const char* kPollVotes = "pollVotes";
// The four content keys; an item holds at most one.
inline constexpr const char* kText = "text";
inline constexpr const char* kSticker = "sticker";
inline constexpr const char* kPoll = "poll";
inline constexpr const char* kMedia = "media";
// Internal: a received view-once message's content until it is opened, and the receipts of an
// own group message.
inline constexpr const char* kSecret = "_secret";
inline constexpr const char* kDeliveredTo = "_deliveredTo";
// Added only to handed-out copies.
inline constexpr const char* kUnread = "unread";
inline constexpr const char* kOtherUserId = "otherUserId";
}  // namespace item_key

// The content key of a message kind: "text" for none and "SYSTEM", "sticker", "poll", else "media".
const char* itemContentKey(const std::optional<QString>& mediaType);

// Whether a key stays inside the engine.
bool isInternalItemKey(const std::string& key);

// The public form of a stored item (PcEngine.itemOf): every key not starting with "_", and no
// content ("text", "sticker", "poll", "media") when "deleted", "failed" or "viewOnce" is true.
// A value that is not an object gives an empty object. Values are copied, so an item read from
// outside has its nesting bounded first (jsonNestingWithin).
Json pcEngineItemOf(const Json& item);

}  // namespace bw
