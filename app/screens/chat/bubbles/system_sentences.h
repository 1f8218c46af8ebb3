#pragma once
// The sentence of a group or safety event ("SYSTEM" message, whose text is a small JSON object)
// in the current language, or the empty text for anything unreadable or unknown, which the bubble
// then draws as nothing. Whether the user is meant is decided by the user's own id, never by a
// display name: a member whose name reads "You" stays someone else.

#include <functional>
#include <optional>

#include <QString>

namespace bw {

struct MessageBubble;

// From the event's JSON text, the page's name function and the user's own id. Never throws.
QString systemSentence(const QString& text, const std::function<QString(const QString&)>& nameFor,
                       const std::optional<QString>& myId);

// The sentence of a bubble's message (its nameFor and myId).
QString _systemText(const MessageBubble& bubble);

}  // namespace bw
