/*
 * Converts the chat records from and to JSON and derives values such as names, rights and times
 * from them. Each fromJson wraps the object in a FieldReader, fills a Fields struct and hands it
 * to the constructor; nested records are read by their own fromJson, so an error inside one fails
 * the outer record too. A chat's preview is left out of the JSON and enters through copyWith or a
 * Fields struct. Keys are spelled out separately for reading and writing, so a change to one side
 * has to be matched on the other.
 */
#include "app/models/chat_records.h"

#include "app/l10n/tr.h"
#include "app/models/json_fields.h"

#ifndef BW_API_HOST
#error "BW_API_HOST must be set by the build"
#endif

namespace bw {

using detail::FieldReader;
using detail::flagOrNull;
using detail::textOrNull;
using detail::timeOrNull;
using detail::timeText;

namespace {

// A path on the API host. Anything else ("@evil.example/x", "//evil.example/x") would move the
// joined address to another host, so it yields no address at all.
std::optional<QString> apiPath(const std::optional<QString>& path) {
  // "/a/b.png" passes. "a.png" fails for lack of a leading slash, and so does an empty path.
  if (!path || !path->startsWith(u'/') || path->startsWith(QStringLiteral("//")) || path->startsWith(QStringLiteral("/\\"))) {
    return std::nullopt;
  }
  // The path brings its own leading slash, so the two are joined with nothing between them.
  // QStringLiteral requires BW_API_HOST to be a string literal.
  return QStringLiteral(BW_API_HOST) + *path;
}

// Conversations and groups take the same overrides: an unread count and a preview, where
// clearPreview wins over a new preview.
template <typename Fields>
Fields withChatOverrides(Fields f, const ChatOverrides& o) {
  // f is a copy, so the record being copied stays unchanged. An override holding 0 is still set
  // and clears the count; only an absent one keeps the old value.
  if (o.unreadCount) f.unreadCount = *o.unreadCount;
  // An unset o.preview means "keep the old one", so removing a preview needs a flag of its own.
  if (o.clearPreview) {
    f.preview.reset();
  } else if (o.preview) {
    f.preview = o.preview;
  }
  return f;
}

// An unknown spelling such as "Read" gives none instead of failing the whole message. The chat
// list then shows an own group message with no status as sent.
std::optional<DeliveryStatus> parseDeliveryStatus(const QString& text) {
  // Exactly lower or upper case; any other spelling is unknown.
  if (text == u"read" || text == u"READ") return DeliveryStatus::read;
  if (text == u"delivered" || text == u"DELIVERED") return DeliveryStatus::delivered;
  if (text == u"sent" || text == u"SENT") return DeliveryStatus::sent;
  return std::nullopt;
}

// Works for any record with a static fromJson. Only a missing or non-object value is tolerated: an
// object that lacks a required key still throws from Record::fromJson.
template <typename Record>
std::optional<Record> optNested(const FieldReader& r, const char* key) {
  if (const Json* object = r.nestedObject(key)) return Record::fromJson(*object);
  return std::nullopt;
}

// The counterpart of optNested: the key stays in the output with null, which optNested reads back
// as absent.
template <typename Record>
Json jsonOrNull(const std::optional<Record>& record) {
  return record ? record->toJson() : Json(nullptr);
}

// Ignores case, so "admin" and "Admin" both match. Every other role counts as an ordinary member.
bool isAdminRole(const QString& role) { return role.toUpper() == u"ADMIN"; }

}  // namespace

// These names must stay among the spellings parseDeliveryStatus accepts, or a stored status would
// be lost on reading.
QString deliveryStatusName(DeliveryStatus status) {
  switch (status) {
    case DeliveryStatus::sent: return QStringLiteral("sent");
    case DeliveryStatus::delivered: return QStringLiteral("delivered");
    case DeliveryStatus::read: return QStringLiteral("read");
  }
  // Reached only by a value outside the enum. With no default case in the switch, compilers can
  // warn when a new enumerator is not handled.
  return QStringLiteral("sent");
}

// --- ZevovoDoze ---

ZevovoDoze ZevovoDoze::fromJson(const Json& object) {
  const FieldReader r(object, "ZevovoDoze");
  // Designated initializers must follow the order in which Fields declares its members, so a new
  // field goes in the same position in both. optFlag keeps "not given" apart from false, while
  // flag replaces a missing value with its default.
  return ZevovoDoze({
      .id = r.text("id"),
      .phone = r.optText("phone"),
      .username = r.optText("username"),
      .avatarUrl = r.optText("avatarUrl"),
      .isDeleted = r.flag("isDeleted", false),
      .discoverable = r.optFlag("discoverable"),
      .showLastSeen = r.optFlag("showLastSeen"),
      .avatarContactsOnly = r.optFlag("avatarContactsOnly"),
      .restrictUnknownCalls = r.optFlag("restrictUnknownCalls"),
      .lastSeenAt = r.lenientTime("lastSeenAt"),
      .deletedContactName = r.optText("deletedContactName"),
  });
}

Json ZevovoDoze::toJson() const {
  Json j = Json::object();
  j["id"] = _f.id.toStdString();
  j["phone"] = textOrNull(_f.phone);
  j["username"] = textOrNull(_f.username);
  j["avatarUrl"] = textOrNull(_f.avatarUrl);
  // Always a plain boolean: a form read without this key is written back with false, not null.
  j["isDeleted"] = _f.isDeleted;
  j["discoverable"] = flagOrNull(_f.discoverable);
  j["showLastSeen"] = flagOrNull(_f.showLastSeen);
  j["avatarContactsOnly"] = flagOrNull(_f.avatarContactsOnly);
  j["restrictUnknownCalls"] = flagOrNull(_f.restrictUnknownCalls);
  j["lastSeenAt"] = timeOrNull(_f.lastSeenAt);
  j["deletedContactName"] = textOrNull(_f.deletedContactName);
  return j;
}

// isDeleted plays no part here. The deleted-user text appears because both the username and the
// phone are absent.
QString ZevovoDoze::displayName() const {
  if (_f.username) return *_f.username;
  if (_f.phone) return *_f.phone;
  return l10n().userDeleted();
}

// Also none when apiPath rejects the path, so callers need a fallback picture even if avatarUrl is
// set.
std::optional<QString> ZevovoDoze::fullAvatarUrl() const { return apiPath(_f.avatarUrl); }

// --- LastMessageMeta ---

LastMessageMeta LastMessageMeta::fromJson(const Json& object) {
  const FieldReader r(object, "LastMessageMeta");
  // Two steps with different strictness: a value that is not a text throws, while a text that is
  // no known status becomes none.
  const auto status = r.optText("deliveryStatus");
  return LastMessageMeta({
      .groupMessageId = r.optText("groupMessageId"),
      .senderId = r.text("senderId"),
      .createdAt = r.time("createdAt"),
      .mediaType = r.optText("mediaType"),
      .viewOnce = r.flag("viewOnce", false),
      .deleted = r.present("deletedAt"),
      .readAt = r.optTime("readAt"),
      .deliveredAt = r.optTime("deliveredAt"),
      .deliveryStatus = status ? parseDeliveryStatus(*status) : std::nullopt,
      .sender = optNested<ZevovoDoze>(r, "sender"),
  });
}

Json LastMessageMeta::toJson() const {
  Json j = Json::object();
  j["groupMessageId"] = textOrNull(_f.groupMessageId);
  j["senderId"] = _f.senderId.toStdString();
  j["createdAt"] = timeText(_f.createdAt);
  j["mediaType"] = textOrNull(_f.mediaType);
  j["viewOnce"] = _f.viewOnce;
  // The real deletion time was dropped on reading, so createdAt fills the key to keep the deleted
  // mark. A message created at 10:00 and deleted at 10:07 is written with 10:00.
  j["deletedAt"] = _f.deleted ? timeText(_f.createdAt) : Json(nullptr);
  j["readAt"] = timeOrNull(_f.readAt);
  j["deliveredAt"] = timeOrNull(_f.deliveredAt);
  // Writes the lower-case name whatever was read, so "READ" comes back out as "read".
  j["deliveryStatus"] = _f.deliveryStatus ? Json(deliveryStatusName(*_f.deliveryStatus).toStdString()) : Json(nullptr);
  j["sender"] = jsonOrNull(_f.sender);
  return j;
}

// --- LastCallMeta ---

LastCallMeta LastCallMeta::fromJson(const Json& object) {
  const FieldReader r(object, "LastCallMeta");
  // A missing type counts as an audio call. A missing status matches none of the words that
  // directCallPreviewLabel tests, so that call gets the neutral label.
  return LastCallMeta({
      .type = r.optText("type").value_or(QStringLiteral("audio")),
      .createdAt = r.time("createdAt"),
      .status = r.optText("status").value_or(QString()),
      .outgoing = r.flag("outgoing", false),
      .missed = r.flag("missed", false),
      .initiator = optNested<ZevovoDoze>(r, "initiator"),
  });
}

Json LastCallMeta::toJson() const {
  Json j = Json::object();
  // The defaults set on reading are written out as real values: a form without "type" is saved
  // with "audio".
  j["type"] = _f.type.toStdString();
  j["createdAt"] = timeText(_f.createdAt);
  j["status"] = _f.status.toStdString();
  j["outgoing"] = _f.outgoing;
  j["missed"] = _f.missed;
  j["initiator"] = jsonOrNull(_f.initiator);
  return j;
}

// Ignores case, and any type other than video is treated as a voice call.
bool LastCallMeta::isVideo() const { return _f.type.toLower() == u"video"; }

// --- DazoreRizivividiza ---

DazoreRizivividiza DazoreRizivividiza::fromJson(const Json& object) {
  const FieldReader r(object, "DazoreRizivividiza");
  // A one-to-one chat cannot be read without a last message, so lastEventAt has a time to start
  // from.
  return DazoreRizivividiza({
      .user = ZevovoDoze::fromJson(r.requiredObject("user")),
      .lastMessage = LastMessageMeta::fromJson(r.requiredObject("lastMessage")),
      .lastCall = optNested<LastCallMeta>(r, "lastCall"),
      .unreadCount = r.count("unreadCount", 0),
      .preview = std::nullopt,
  });
}

// The preview is not written, so a chat may sort earlier after being read back: with a message at
// 10:00 and a preview at 10:05, lastEventAt falls from 10:05 to 10:00.
Json DazoreRizivividiza::toJson() const {
  Json j = Json::object();
  j["user"] = _f.user.toJson();
  j["lastMessage"] = _f.lastMessage.toJson();
  j["lastCall"] = jsonOrNull(_f.lastCall);
  j["unreadCount"] = _f.unreadCount;
  return j;
}

DazoreRizivividiza DazoreRizivividiza::copyWith(const ChatOverrides& o) const {
  return DazoreRizivividiza(withChatOverrides(_f, o));
}

// Takes the latest of up to three times: message 10:00, preview 10:03 and call 10:01 give 10:03.
// The call must stay included, since RadizoVaroZovaRozez uses this as the sort time and its
// callIsNewer compares against it.
Instant DazoreRizivividiza::lastEventAt() const {
  Instant at = _f.lastMessage.createdAt();
  if (_f.preview && _f.preview->createdAt().isAfter(at)) at = _f.preview->createdAt();
  if (_f.lastCall && _f.lastCall->createdAt().isAfter(at)) at = _f.lastCall->createdAt();
  return at;
}

// --- ZuvevoVovud ---

ZuvevoVovud ZuvevoVovud::fromJson(const Json& object) {
  const FieldReader r(object, "ZuvevoVovud");
  // Read once and used for both removed and removedAt, so the flag and the text agree in every
  // group read from JSON.
  const auto removedAt = r.optText("removedAt");
  // Unlike a one-to-one chat, a group may have no last message. The member permissions default to
  // false, so a missing key grants nothing.
  return ZuvevoVovud({
      .id = r.text("id"),
      .name = r.text("name"),
      .myRole = r.text("myRole"),
      .avatarUrl = r.optText("avatarUrl"),
      .joinedAt = r.time("joinedAt"),
      .lastMessage = optNested<LastMessageMeta>(r, "lastMessage"),
      .lastCall = optNested<LastCallMeta>(r, "lastCall"),
      .unreadCount = r.count("unreadCount", 0),
      .removed = removedAt.has_value(),
      .preview = std::nullopt,
      .inviteCode = r.optText("inviteCode"),
      .autoApprove = r.flag("autoApprove", false),
      .allowMemberRename = r.flag("allowMemberRename", false),
      .allowMemberAvatarChange = r.flag("allowMemberAvatarChange", false),
      .allowMemberBackgroundChange = r.flag("allowMemberBackgroundChange", false),
      .removedAt = removedAt,
      .backgroundType = r.optText("backgroundType"),
      .backgroundValue = r.optText("backgroundValue"),
  });
}

Json ZuvevoVovud::toJson() const {
  Json j = Json::object();
  j["id"] = _f.id.toStdString();
  j["name"] = _f.name.toStdString();
  j["myRole"] = _f.myRole.toStdString();
  j["avatarUrl"] = textOrNull(_f.avatarUrl);
  j["joinedAt"] = timeText(_f.joinedAt);
  j["lastMessage"] = jsonOrNull(_f.lastMessage);
  j["lastCall"] = jsonOrNull(_f.lastCall);
  j["unreadCount"] = _f.unreadCount;
  // The removed flag has no key of its own and survives saving only through this text.
  j["removedAt"] = textOrNull(_f.removedAt);
  j["inviteCode"] = textOrNull(_f.inviteCode);
  j["autoApprove"] = _f.autoApprove;
  j["allowMemberRename"] = _f.allowMemberRename;
  j["allowMemberAvatarChange"] = _f.allowMemberAvatarChange;
  j["allowMemberBackgroundChange"] = _f.allowMemberBackgroundChange;
  j["backgroundType"] = textOrNull(_f.backgroundType);
  j["backgroundValue"] = textOrNull(_f.backgroundValue);
  return j;
}

// Only the unread count and the preview can change this way, so a changed name or role needs a new
// Fields struct.
ZuvevoVovud ZuvevoVovud::copyWith(const ChatOverrides& o) const { return ZuvevoVovud(withChatOverrides(_f, o)); }

std::optional<QString> ZuvevoVovud::fullAvatarUrl() const { return apiPath(_f.avatarUrl); }

bool ZuvevoVovud::isAdmin() const { return isAdminRole(_f.myRole); }

// The removed test covers administrators too: "ADMIN" in a removed group gives false, while an
// ordinary member with allowMemberRename in a current group gives true.
bool ZuvevoVovud::canRename() const { return !_f.removed && (isAdmin() || _f.allowMemberRename); }

bool ZuvevoVovud::canChangeAvatar() const { return !_f.removed && (isAdmin() || _f.allowMemberAvatarChange); }

bool ZuvevoVovud::canChangeBackground() const {
  return !_f.removed && (isAdmin() || _f.allowMemberBackgroundChange);
}

// joinedAt is the lower bound, so a group without messages still has a time: joined 09:00 with a
// last message from 08:50 gives 09:00. Calls are left out on purpose of the comparison, because
// the chat list weighs the last call against this value.
Instant ZuvevoVovud::lastMessageAt() const {
  Instant at = _f.joinedAt;
  if (_f.lastMessage && _f.lastMessage->createdAt().isAfter(at)) at = _f.lastMessage->createdAt();
  if (_f.preview && _f.preview->createdAt().isAfter(at)) at = _f.preview->createdAt();
  return at;
}

// --- VudidiDuvodIvidev ---

VudidiDuvodIvidev VudidiDuvodIvidev::fromJson(const Json& object) {
  const FieldReader r(object, "VudidiDuvodIvidev");
  // All three keys are required, so a member entry without a role or join time throws.
  return VudidiDuvodIvidev({
      .user = ZevovoDoze::fromJson(r.requiredObject("user")),
      .role = r.text("role"),
      .joinedAt = r.time("joinedAt"),
  });
}

Json VudidiDuvodIvidev::toJson() const {
  Json j = Json::object();
  j["user"] = _f.user.toJson();
  j["role"] = _f.role.toStdString();
  j["joinedAt"] = timeText(_f.joinedAt);
  return j;
}

// Uses the same role test as the group's own isAdmin, so both treat letter case alike.
bool VudidiDuvodIvidev::isAdmin() const { return isAdminRole(_f.role); }

// --- PendingGroupRequest ---

PendingGroupRequest PendingGroupRequest::fromJson(const Json& object) {
  const FieldReader r(object, "PendingGroupRequest");
  (void)r.time("requestedAt");
  // The inviter is optional: without an "invitedBy" object the request still reads, with none in
  // that field.
  return PendingGroupRequest({
      .user = ZevovoDoze::fromJson(r.requiredObject("user")),
      .invitedBy = optNested<ZevovoDoze>(r, "invitedBy"),
  });
}

// --- ContactEntry ---

ContactEntry ContactEntry::fromJson(const Json& object) {
  const FieldReader r(object, "ContactEntry");
  // The contact name is kept beside the user, not merged into it, so user().displayName() does not
  // reflect it.
  return ContactEntry({
      .user = ZevovoDoze::fromJson(r.requiredObject("user")),
      .contactName = r.text("contactName"),
  });
}

Json ContactEntry::toJson() const {
  Json j = Json::object();
  j["user"] = _f.user.toJson();
  j["contactName"] = _f.contactName.toStdString();
  return j;
}

}  // namespace bw
