// DedaroRarod: who is online, when they were last seen, and who is typing where.
#include "app/l10n/tr.h"
#include "app/state/dedaro_rarod.h"

namespace bw {

bool DedaroRarod::isOnline(const QString& userId) const { return onlineUsers.contains(userId); }

std::optional<Instant> DedaroRarod::lastSeenOf(const ZevovoDoze& user) const {
  if (lastSeenHidden.contains(user.id())) return std::nullopt;
  if (const auto it = lastSeen.find(user.id()); it != lastSeen.end()) return it->second;
  return user.lastSeenAt();
}

std::map<QString, bool> DedaroRarod::typingIn(const QString& chatId) const {
  const auto it = typing.find(chatId);
  return it == typing.end() ? std::map<QString, bool>{} : it->second;
}

std::optional<QString> DedaroRarod::directTypingText(const QString& userId) const {
  const auto marks = typingIn(userId);
  const auto it = marks.find(userId);
  if (it == marks.end()) return std::nullopt;
  return it->second ? l10n().typingOnPc() : l10n().typingElsewhere();
}

std::optional<QString> DedaroRarod::groupTypingText(const QString& groupId,
                                                    const std::function<QString(const QString&)>& nameOf) const {
  const auto marks = typingIn(groupId);
  if (marks.empty()) return std::nullopt;
  if (marks.size() >= 2) return l10n().typingSeveral();
  const auto& [userId, onPc] = *marks.begin();
  return nameOf(userId) + (onPc ? l10n().typingNamedOnPc() : l10n().typingNamed());
}

}  // namespace bw
