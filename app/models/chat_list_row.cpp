/*
 * Works out what a chat list row shows and where it sorts. A row holds either a conversation or a
 * group, set by its factory method, and the other methods branch on _group and otherwise
 * dereference _conversation unchecked. The second line and its ticks are computed separately, but
 * both ask callIsNewer, so a line that describes a call carries no ticks. The record getters
 * supply the times, while the two label functions at the end word the calls.
 */
#include "app/models/chat_list_row.h"

#include "app/l10n/tr.h"

namespace bw {

namespace {

// While the own user id is unknown no message counts as own, so none gets ticks or the "from you"
// wording.
bool isMine(const QString& senderId, const std::optional<QString>& myUserId) {
  return myUserId && senderId == *myUserId;
}

// Read is tested first, so a message with a read time but no delivery time still shows as read.
DeliveryStatus ticksOf(bool read, bool delivered) {
  if (read) return DeliveryStatus::read;
  if (delivered) return DeliveryStatus::delivered;
  return DeliveryStatus::sent;
}

}  // namespace

RadizoVaroZovaRozez RadizoVaroZovaRozez::fromConversation(DazoreRizivividiza conversation) {
  RadizoVaroZovaRozez row;
  row._conversation = std::move(conversation);
  return row;
}

RadizoVaroZovaRozez RadizoVaroZovaRozez::fromGroup(ZuvevoVovud group) {
  RadizoVaroZovaRozez row;
  row._group = std::move(group);
  return row;
}

int RadizoVaroZovaRozez::unreadCount() const {
  return _group ? _group->unreadCount() : _conversation->unreadCount();
}

Instant RadizoVaroZovaRozez::sortTime() const { return _group ? sortTimeOf(*_group) : sortTimeOf(*_conversation); }

Instant RadizoVaroZovaRozez::sortTimeOf(const ZuvevoVovud& group) {
  // lastMessageAt leaves calls out, so the call is compared here: a message at 10:00 and a call at
  // 10:05 sort the group at 10:05.
  const Instant messageAt = group.lastMessageAt();
  const auto& call = group.lastCall();
  return call && call->createdAt().isAfter(messageAt) ? call->createdAt() : messageAt;
}

// A call at the same instant as the newest message counts as newer.
bool RadizoVaroZovaRozez::callIsNewer() const {
  if (_group) {
    const auto& call = _group->lastCall();
    if (!call) return false;
    // With no message, lastMessageAt falls back to joinedAt. Without this line a call at 11:00
    // would be hidden from a user who joined at 12:00.
    if (!_group->lastMessage() && !_group->preview()) return true;
    return !_group->lastMessageAt().isAfter(call->createdAt());
  }
  const auto& call = _conversation->lastCall();
  // lastEventAt already includes the call, so it is later only when a message or preview is:
  // message 10:00 and call 10:05 give true, message 10:10 gives false.
  return call && !_conversation->lastEventAt().isAfter(call->createdAt());
}

QString RadizoVaroZovaRozez::previewText(const NameOf& nameOf, const std::optional<QString>& myUserId) const {
  const auto& t = l10n();
  if (!_group) {
    const DazoreRizivividiza& c = *_conversation;
    if (callIsNewer()) return directCallPreviewLabel(*c.lastCall(), nameOf(c.user()));
    if (c.preview()) return c.preview()->previewText();
    const LastMessageMeta& last = c.lastMessage();
    if (last.viewOnce()) return t.previewViewOnce();
    if (last.deleted()) return t.previewDeleted();
    if (auto label = mediaPreviewLabel(last.mediaType())) return *label;
    return t.previewNewMessage();
  }

  const ZuvevoVovud& g = *_group;
  // Must precede the call check, or a removed group could still show its last call.
  if (g.removed()) return t.previewNoLongerMember();
  if (callIsNewer()) return groupCallPreviewLabel(*g.lastCall(), nameOf);
  const auto& preview = g.preview();
  const auto& last = g.lastMessage();
  if (!preview && !last) return t.previewNoNewMessages();
  const QString sender = preview ? preview->senderId() : last->senderId();

  QString body;
  if (preview) {
    body = preview->previewText();
  } else if (last->viewOnce()) {
    body = t.previewViewOnce();
  } else {
    body = mediaPreviewLabel(last->mediaType()).value_or(t.previewNewMessage());
  }

  const std::optional<QString>& kind = preview ? preview->mediaType() : last->mediaType();
  // System texts stand alone, without a sender. An absent media type is not a system one and gets
  // the prefix.
  if (kind != media_type::kSystem) {
    if (isMine(sender, myUserId)) return t.previewFromYou(body);
    // Only the last message's summary is asked for a sender record, so a preview from somebody
    // else shows its body without a name.
    if (last && last->senderId() == sender && last->sender()) return nameOf(*last->sender()) + QStringLiteral(": ") + body;
  }
  return body;
}

std::optional<DeliveryStatus> RadizoVaroZovaRozez::previewDeliveryStatus(const std::optional<QString>& myUserId) const {
  if (!myUserId || callIsNewer()) return std::nullopt;
  if (!_group) {
    const DazoreRizivividiza& c = *_conversation;
    if (const auto& p = c.preview()) {
      // A message that never left shows no tick: a tick would report it sent.
      if (!isMine(p->senderId(), myUserId) || p->deleted() || p->sendFailed()) return std::nullopt;
      return ticksOf(p->readAt().has_value(), p->deliveredAt().has_value());
    }
    const LastMessageMeta& last = c.lastMessage();
    if (!isMine(last.senderId(), myUserId) || last.deleted()) return std::nullopt;
    return ticksOf(last.readAt().has_value(), last.deliveredAt().has_value());
  }

  const ZuvevoVovud& g = *_group;
  if (g.removed()) return std::nullopt;
  const auto& last = g.lastMessage();
  if (const auto& p = g.preview()) {
    if (!isMine(p->senderId(), myUserId) || p->isSystem() || p->deleted() || p->sendFailed()) {
      return std::nullopt;
    }
    // The summary's status applies only if it describes the previewed message. Otherwise the
    // preview's own delivery time decides, and this path then never reports read.
    if (last && last->groupMessageId() == p->id()) return last->deliveryStatus().value_or(DeliveryStatus::sent);
    return p->deliveredAt() ? DeliveryStatus::delivered : DeliveryStatus::sent;
  }
  if (last && isMine(last->senderId(), myUserId) && last->mediaType() != media_type::kSystem) {
    return last->deliveryStatus().value_or(DeliveryStatus::sent);
  }
  return std::nullopt;
}

QString directCallPreviewLabel(const LastCallMeta& lastCall, const QString& name) {
  const auto& t = l10n();
  const bool video = lastCall.isVideo();
  const QString status = lastCall.status().toUpper();
  if (status == u"MISSED" || status == u"CANCELLED") {
    if (lastCall.outgoing()) return video ? t.callLabelVideoNoAnswer() : t.callLabelNoAnswer();
    return video ? t.callLabelVideoMissed(name) : t.callLabelMissed(name);
  }
  if (status == u"DECLINED") {
    if (lastCall.outgoing()) return video ? t.callLabelVideoDeclinedYours(name) : t.callLabelDeclinedYours(name);
    return video ? t.callLabelVideoDeclined() : t.callLabelDeclined();
  }
  // Any other status, an unknown one included, gets the neutral label.
  return video ? t.callLabelVideoCall() : t.callLabelCall();
}

QString groupCallPreviewLabel(const LastCallMeta& lastCall, const NameOf& nameOf) {
  const auto& t = l10n();
  // The missed label needs a name, so a missed call without an initiator reads as a plain call.
  if (lastCall.missed() && lastCall.initiator()) {
    const QString name = nameOf(*lastCall.initiator());
    return lastCall.isVideo() ? t.callLabelVideoMissed(name) : t.callLabelMissed(name);
  }
  return lastCall.isVideo() ? t.callLabelVideoCall() : t.callLabelCall();
}

}  // namespace bw
