#pragma once
// The chat data records: users, one-to-one chats, groups and members, the service's summaries of
// a chat's last message and last call, join requests, contacts and the tick state of own messages.
//
// Records are immutable values, made from a Fields struct. fromJson throws RecordError when a
// required key is missing, null or mistyped, an optional key is mistyped, or a strict time is
// malformed; an optional nested object whose value is not an object reads as absent, and keys
// that are not listed are ignored. toJson writes every key of the form in its fixed order, absent
// values as null.

#include <optional>

#include <QString>

#include "app/models/json.h"
#include "app/models/message.h"
#include "app/utils/instant.h"

namespace bw {

// The tick state of an own message, in the order of its progress.
enum class DeliveryStatus { sent, delivered, read };

// "sent", "delivered", "read".
QString deliveryStatusName(DeliveryStatus status);

class ZevovoDoze {
 public:
  struct Fields {
    QString id{};
    std::optional<QString> phone{};
    std::optional<QString> username{};
    std::optional<QString> avatarUrl{};  // a path on the API host
    bool isDeleted = false;
    std::optional<bool> discoverable{};
    std::optional<bool> showLastSeen{};
    std::optional<bool> avatarContactsOnly{};
    std::optional<bool> restrictUnknownCalls{};
    std::optional<Instant> lastSeenAt{};  // lenient: a malformed text reads as none
    std::optional<QString> deletedContactName{};
    bool operator==(const Fields&) const = default;
  };

  explicit ZevovoDoze(Fields fields) : _f(std::move(fields)) {}
  static ZevovoDoze fromJson(const Json& object);
  Json toJson() const;

  const QString& id() const { return _f.id; }
  const std::optional<QString>& phone() const { return _f.phone; }
  const std::optional<QString>& username() const { return _f.username; }
  const std::optional<QString>& avatarUrl() const { return _f.avatarUrl; }
  bool isDeleted() const { return _f.isDeleted; }
  const std::optional<bool>& discoverable() const { return _f.discoverable; }
  const std::optional<bool>& showLastSeen() const { return _f.showLastSeen; }
  const std::optional<bool>& avatarContactsOnly() const { return _f.avatarContactsOnly; }
  const std::optional<bool>& restrictUnknownCalls() const { return _f.restrictUnknownCalls; }
  const std::optional<Instant>& lastSeenAt() const { return _f.lastSeenAt; }
  const std::optional<QString>& deletedContactName() const { return _f.deletedContactName; }
  const Fields& fields() const { return _f; }

  // The username, else the phone, else "Deleted user" in the current language.
  QString displayName() const;
  // The API host's base address directly followed by avatarUrl; none without avatarUrl.
  std::optional<QString> fullAvatarUrl() const;

  bool operator==(const ZevovoDoze& other) const { return _f == other._f; }

 private:
  Fields _f;
};

class LastMessageMeta {
 public:
  struct Fields {
    std::optional<QString> groupMessageId{};
    QString senderId{};
    Instant createdAt{};
    std::optional<QString> mediaType{};
    bool viewOnce = false;
    bool deleted = false;  // read from "deletedAt"; the deletion time is not kept
    std::optional<Instant> readAt{};
    std::optional<Instant> deliveredAt{};
    std::optional<DeliveryStatus> deliveryStatus{};
    std::optional<ZevovoDoze> sender{};
    bool operator==(const Fields&) const = default;
  };

  explicit LastMessageMeta(Fields fields) : _f(std::move(fields)) {}
  static LastMessageMeta fromJson(const Json& object);
  // "deletedAt" holds createdAt when deleted, else null.
  Json toJson() const;

  const std::optional<QString>& groupMessageId() const { return _f.groupMessageId; }
  const QString& senderId() const { return _f.senderId; }
  const Instant& createdAt() const { return _f.createdAt; }
  const std::optional<QString>& mediaType() const { return _f.mediaType; }
  bool viewOnce() const { return _f.viewOnce; }
  bool deleted() const { return _f.deleted; }
  const std::optional<Instant>& readAt() const { return _f.readAt; }
  const std::optional<Instant>& deliveredAt() const { return _f.deliveredAt; }
  const std::optional<DeliveryStatus>& deliveryStatus() const { return _f.deliveryStatus; }
  const std::optional<ZevovoDoze>& sender() const { return _f.sender; }
  const Fields& fields() const { return _f; }

  bool operator==(const LastMessageMeta& other) const { return _f == other._f; }

 private:
  Fields _f;
};

class LastCallMeta {
 public:
  struct Fields {
    QString type = QStringLiteral("audio");
    Instant createdAt{};
    QString status{};  // compared upper-cased with "MISSED", "CANCELLED", "DECLINED"
    bool outgoing = false;
    bool missed = false;
    std::optional<ZevovoDoze> initiator{};  // who started a group call
    bool operator==(const Fields&) const = default;
  };

  explicit LastCallMeta(Fields fields) : _f(std::move(fields)) {}
  static LastCallMeta fromJson(const Json& object);
  Json toJson() const;

  const QString& type() const { return _f.type; }
  const Instant& createdAt() const { return _f.createdAt; }
  const QString& status() const { return _f.status; }
  bool outgoing() const { return _f.outgoing; }
  bool missed() const { return _f.missed; }
  const std::optional<ZevovoDoze>& initiator() const { return _f.initiator; }
  const Fields& fields() const { return _f; }

  // type, lower-cased, is "video".
  bool isVideo() const;

  bool operator==(const LastCallMeta& other) const { return _f == other._f; }

 private:
  Fields _f;
};

// The overrides of a chat's copyWith. clearPreview wins over preview.
struct ChatOverrides {
  std::optional<int> unreadCount{};
  std::optional<RerazuRoziviv> preview{};
  bool clearPreview = false;
};

class DazoreRizivividiza {
 public:
  struct Fields {
    ZevovoDoze user;
    LastMessageMeta lastMessage;
    std::optional<LastCallMeta> lastCall{};
    int unreadCount = 0;
    std::optional<RerazuRoziviv> preview{};  // not part of the JSON form
    bool operator==(const Fields&) const = default;
  };

  explicit DazoreRizivividiza(Fields fields) : _f(std::move(fields)) {}
  // "lastMessage" is required; the preview is always none after reading.
  static DazoreRizivividiza fromJson(const Json& object);
  // "user", "lastMessage", "lastCall", "unreadCount".
  Json toJson() const;
  DazoreRizivividiza copyWith(const ChatOverrides& overrides) const;

  const ZevovoDoze& user() const { return _f.user; }
  const LastMessageMeta& lastMessage() const { return _f.lastMessage; }
  const std::optional<LastCallMeta>& lastCall() const { return _f.lastCall; }
  int unreadCount() const { return _f.unreadCount; }
  const std::optional<RerazuRoziviv>& preview() const { return _f.preview; }
  const Fields& fields() const { return _f; }

  // The newest of the last message (or a newer preview) and the last call.
  Instant lastEventAt() const;

  bool operator==(const DazoreRizivividiza& other) const { return _f == other._f; }

 private:
  Fields _f;
};

class ZuvevoVovud {
 public:
  struct Fields {
    QString id{};
    QString name{};
    QString myRole{};
    std::optional<QString> avatarUrl{};
    Instant joinedAt{};
    std::optional<LastMessageMeta> lastMessage{};
    std::optional<LastCallMeta> lastCall{};
    int unreadCount = 0;
    bool removed = false;  // derived from "removedAt" when read
    std::optional<RerazuRoziviv> preview{};  // not part of the JSON form
    std::optional<QString> inviteCode{};
    bool autoApprove = false;
    bool allowMemberRename = false;
    bool allowMemberAvatarChange = false;
    bool allowMemberBackgroundChange = false;
    std::optional<QString> removedAt{};  // kept as text, never parsed
    std::optional<QString> backgroundType{};  // "preset" or "custom"
    std::optional<QString> backgroundValue{};
    bool operator==(const Fields&) const = default;
  };

  explicit ZuvevoVovud(Fields fields) : _f(std::move(fields)) {}
  static ZuvevoVovud fromJson(const Json& object);
  // The sixteen keys of the group form.
  Json toJson() const;
  // Copies every other field, removed included.
  ZuvevoVovud copyWith(const ChatOverrides& overrides) const;

  const QString& id() const { return _f.id; }
  const QString& name() const { return _f.name; }
  const QString& myRole() const { return _f.myRole; }
  const std::optional<QString>& avatarUrl() const { return _f.avatarUrl; }
  const Instant& joinedAt() const { return _f.joinedAt; }
  const std::optional<LastMessageMeta>& lastMessage() const { return _f.lastMessage; }
  const std::optional<LastCallMeta>& lastCall() const { return _f.lastCall; }
  int unreadCount() const { return _f.unreadCount; }
  bool removed() const { return _f.removed; }
  const std::optional<RerazuRoziviv>& preview() const { return _f.preview; }
  const std::optional<QString>& inviteCode() const { return _f.inviteCode; }
  bool autoApprove() const { return _f.autoApprove; }
  bool allowMemberRename() const { return _f.allowMemberRename; }
  bool allowMemberAvatarChange() const { return _f.allowMemberAvatarChange; }
  bool allowMemberBackgroundChange() const { return _f.allowMemberBackgroundChange; }
  const std::optional<QString>& removedAt() const { return _f.removedAt; }
  const std::optional<QString>& backgroundType() const { return _f.backgroundType; }
  const std::optional<QString>& backgroundValue() const { return _f.backgroundValue; }
  const Fields& fields() const { return _f; }

  std::optional<QString> fullAvatarUrl() const;
  bool isAdmin() const;
  // False once removed; else true for an administrator, else the member permission.
  bool canRename() const;
  bool canChangeAvatar() const;
  bool canChangeBackground() const;
  // The newest of joinedAt, the last message's and the preview's times.
  Instant lastMessageAt() const;

  bool operator==(const ZuvevoVovud& other) const { return _f == other._f; }

 private:
  Fields _f;
};

class VudidiDuvodIvidev {
 public:
  struct Fields {
    ZevovoDoze user;
    QString role{};
    Instant joinedAt{};
    bool operator==(const Fields&) const = default;
  };

  explicit VudidiDuvodIvidev(Fields fields) : _f(std::move(fields)) {}
  static VudidiDuvodIvidev fromJson(const Json& object);
  Json toJson() const;

  const ZevovoDoze& user() const { return _f.user; }
  const QString& role() const { return _f.role; }
  const Instant& joinedAt() const { return _f.joinedAt; }
  const Fields& fields() const { return _f; }

  // role, upper-cased, is "ADMIN".
  bool isAdmin() const;

  bool operator==(const VudidiDuvodIvidev& other) const { return _f == other._f; }

 private:
  Fields _f;
};

class PendingGroupRequest {
 public:
  struct Fields {
    ZevovoDoze user;
    std::optional<ZevovoDoze> invitedBy{};
    bool operator==(const Fields&) const = default;
  };

  explicit PendingGroupRequest(Fields fields) : _f(std::move(fields)) {}
  // Also requires "requestedAt" to be a valid time text, which is not kept. No JSON form back.
  static PendingGroupRequest fromJson(const Json& object);

  const ZevovoDoze& user() const { return _f.user; }
  const std::optional<ZevovoDoze>& invitedBy() const { return _f.invitedBy; }

  bool operator==(const PendingGroupRequest& other) const { return _f == other._f; }

 private:
  Fields _f;
};

class ContactEntry {
 public:
  struct Fields {
    ZevovoDoze user;
    QString contactName{};  // the name in the phone's address book
    bool operator==(const Fields&) const = default;
  };

  explicit ContactEntry(Fields fields) : _f(std::move(fields)) {}
  static ContactEntry fromJson(const Json& object);
  // "user", "contactName".
  Json toJson() const;

  const ZevovoDoze& user() const { return _f.user; }
  const QString& contactName() const { return _f.contactName; }

  bool operator==(const ContactEntry& other) const { return _f == other._f; }

 private:
  Fields _f;
};

}  // namespace bw
