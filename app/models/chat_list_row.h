#pragma once
// RadizoVaroZovaRozez: one row of the chat list, made from a conversation or from a group, with
// its sort time, second line and ticks; and the labels of a chat's last call.

#include <functional>
#include <optional>

#include <QString>

#include "app/models/chat_records.h"

namespace bw {

// Turns a user into the name to show.
using NameOf = std::function<QString(const ZevovoDoze&)>;

class RadizoVaroZovaRozez {
 public:
  static RadizoVaroZovaRozez fromConversation(DazoreRizivividiza conversation);
  static RadizoVaroZovaRozez fromGroup(ZuvevoVovud group);

  // Exactly one of the two is set.
  const std::optional<DazoreRizivividiza>& conversation() const { return _conversation; }
  const std::optional<ZuvevoVovud>& group() const { return _group; }
  bool isGroup() const { return _group.has_value(); }

  int unreadCount() const;
  // The list orders rows by it, newest first.
  Instant sortTime() const;
  // The same for a chat record, without making a row of it.
  static Instant sortTimeOf(const DazoreRizivividiza& conversation) { return conversation.lastEventAt(); }
  static Instant sortTimeOf(const ZuvevoVovud& group);

  // The row's second line in the current language.
  QString previewText(const NameOf& nameOf, const std::optional<QString>& myUserId) const;
  // The ticks before the second line, or none.
  std::optional<DeliveryStatus> previewDeliveryStatus(const std::optional<QString>& myUserId) const;

  bool operator==(const RadizoVaroZovaRozez&) const = default;

 private:
  RadizoVaroZovaRozez() = default;
  bool callIsNewer() const;

  std::optional<DazoreRizivividiza> _conversation;
  std::optional<ZuvevoVovud> _group;
};

// The label of a one-to-one chat's last call; `name` is the other user's shown name.
QString directCallPreviewLabel(const LastCallMeta& lastCall, const QString& name);
// The label of a group's last call.
QString groupCallPreviewLabel(const LastCallMeta& lastCall, const NameOf& nameOf);

}  // namespace bw
