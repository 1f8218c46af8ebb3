#pragma once
// The chat to open: a group by id, or a direct chat with a user.

#include <optional>

#include <QString>

#include "app/models/chat_records.h"

namespace bw {

struct ChatTarget {
  std::optional<QString> groupId;
  std::optional<ZevovoDoze> user;

  static ChatTarget group(QString id) { return ChatTarget{std::move(id), std::nullopt}; }
  static ChatTarget direct(ZevovoDoze user) { return ChatTarget{std::nullopt, std::move(user)}; }

  // "g:" + group id, else "u:" + user id; keys the chat pane's page stack.
  QString key() const { return groupId ? QStringLiteral("g:") + *groupId : QStringLiteral("u:") + user->id(); }
};

}  // namespace bw
