// Sending: one encrypted copy per device, the fan-outs to a contact's and a group's devices, the
// controls about stored messages, and the sending requests.

#include "app/models/pc_engine_item.h"
#include "app/services/api/api_client.h"
#include "app/services/core/app_log.h"
#include "app/services/e2ee/pc_e2ee.h"
#include "app/services/pairing/pc_relay_crypto.h"
#include "app/services/engine/pc_engine.h"
#include "app/services/engine/pc_engine_fields.h"
#include "app/services/engine/pc_message_store.h"
#include "app/utils/errors.h"

namespace bw {

using engine::isTrue;
using engine::optText;
using engine::qs;
using engine::requiredText;
using engine::ss;
using engine::stillAlive;

namespace {

// A refusal, when the acknowledgement carries one.
std::optional<QString> refusalOf(const Json& ack) {
  const auto it = ack.find("error");
  // A null error counts as acceptance. An error that is not a string is dumped as JSON, so an
  // object such as {"code":5} becomes that same text.
  if (it == ack.end() || it->is_null()) return std::nullopt;
  return it->is_string() ? engine::qs(*it) : QString::fromStdString(it->dump());
}

const QString kPhone = QStringLiteral("phone");

// Gives null for a missing or non-numeric value, numeric strings included. A float loses its
// fraction, so 1536.9 becomes 1536.
Json integerOrNull(const Json& media, const char* key) {
  const auto it = media.find(key);
  if (it == media.end() || !it->is_number()) return nullptr;
  if (it->is_number_float()) return static_cast<std::int64_t>(it->get<double>());
  return *it;
}

// The media map of a new message, in its fixed key order; null values stay.
Json mediaMapOf(const Json& media) {
  Json out = Json::object();
  // Both are passed on as they came, without a type check; a missing one becomes null so that the
  // key is still present.
  for (const char* key : {"mediaUrl", "key"}) {
    const auto it = media.find(key);
    out[key] = it == media.end() ? Json(nullptr) : *it;
  }
  const auto mime = media.find("mimeType");
  // Missing and null are treated alike, so this value is not null in the map.
  out["mimeType"] = mime == media.end() || mime->is_null() ? Json("application/octet-stream") : *mime;
  out["sizeBytes"] = integerOrNull(media, "sizeBytes");
  out["durationMs"] = integerOrNull(media, "durationMs");
  out["fileName"] = engine::textOrNull(optText(media, "fileName"));
  // Stays null unless an array was given. Entries that are not numbers are skipped, so [1, "x", 3]
  // becomes [1.0, 3.0], and an empty array stays an empty array.
  Json waveform = nullptr;
  if (const auto it = media.find("waveform"); it != media.end() && it->is_array()) {
    waveform = Json::array();
    for (const Json& level : *it) {
      if (level.is_number()) waveform.push_back(level.get<double>());
    }
  }
  out["waveform"] = std::move(waveform);
  out["thumbnail"] = engine::textOrNull(optText(media, "thumbnail"));
  out["segmented"] = isTrue(media, "segmented");
  // The one key that is left out when it has no value, instead of being written as null.
  if (auto album = optText(media, "albumId")) out["albumId"] = ss(*album);
  return out;
}

bool isMediaType(const QString& type) {
  return type == QStringLiteral("IMAGE") || type == QStringLiteral("VIDEO") || type == QStringLiteral("VOICE") ||
         type == QStringLiteral("DOCUMENT");
}

QString micros(const Instant& now) { return QString::number(now.microsSinceEpoch()); }

}  // namespace

// Checks a send request and derives two forms of its content: bare, the plaintext the fan-outs
// encrypt, and storedContent, the fields newOwnItem adds to the record. Both callers run it before
// their fan-out, so a bad request throws before anything is sent. A missing or null kind means
// text.
PcEngine::Outgoing PcEngine::_outgoing(const Json& body) {
  QString kind = QStringLiteral("text");
  if (const auto it = body.find("kind"); it != body.end() && !it->is_null()) {
    if (!it->is_string()) throw EngineArgumentError(QStringLiteral("bad kind"));
    kind = qs(*it);
  }
  Outgoing out;
  if (kind == QStringLiteral("text")) {
    const QString text = optText(body, "text").value_or(QString());
    // Trimming serves only this test; the text itself is sent and stored with its outer spaces.
    if (text.trimmed().isEmpty()) throw EngineArgumentError(QStringLiteral("empty"));
    out.bare = text;
    out.viewOnce = isTrue(body, "viewOnce");
    out.storedContent = Json{{item_key::kText, ss(text)}};
  } else if (kind == QStringLiteral("sticker")) {
    const QString sticker = optText(body, "sticker").value_or(QString());
    if (sticker.isEmpty()) throw EngineArgumentError(QStringLiteral("empty"));
    out.bare = sticker;
    out.mediaType = QStringLiteral("STICKER");
    out.storedContent = Json{{item_key::kSticker, ss(sticker)}};
  } else if (kind == QStringLiteral("media")) {
    const auto type = optText(body, "mediaType");
    if (!type || !isMediaType(*type)) throw EngineArgumentError(QStringLiteral("bad mediaType"));
    const auto media = body.find("media");
    if (media == body.end() || !media->is_object()) throw EngineTypeError(QStringLiteral("media must be a map"));
    Json map = mediaMapOf(*media);
    // Dumped before the map is moved into storedContent, so the wire text and the stored record
    // hold the same values. _wireOf relies on that for a resend.
    out.bare = QString::fromStdString(map.dump());
    out.mediaType = *type;
    // View-once holds for pictures and videos only; for voice and documents the wish is dropped
    // without an error.
    out.viewOnce = isTrue(body, "viewOnce") && (*type == QStringLiteral("IMAGE") || *type == QStringLiteral("VIDEO"));
    out.storedContent = Json{{item_key::kMedia, std::move(map)}};
  } else {
    throw EngineArgumentError(QStringLiteral("bad kind"));
  }
  return out;
}

// The caller's id is taken only with the expected prefix and at most 100 characters; otherwise one
// is made from the clock. It needs these bounds because _fanOutDirect falls back to it as the id
// of the stored message.
QString PcEngine::_clientTempId(const Json& body) const {
  if (auto id = optText(body, "clientId"); id && id->startsWith(QStringLiteral("pc-tmp-")) && id->size() <= 100) {
    return *id;
  }
  return QStringLiteral("pc-") + micros(now());
}

// Encrypts and sends one copy and returns the acknowledgement. A missing connection or a closed
// engine throws, but a refusal comes back inside the acknowledgement, so each caller has to look
// for it with refusalOf.
QCoro::Task<Json> PcEngine::_sendCopy(Copy copy) {
  if (!send) throw StateError("Not connected");
  const auto alive = _alive;
  auto encrypting = e2ee.encryptFor(copy.recipientId, copy.deviceId, copy.plaintext);
  const QString content = co_await std::move(encrypting);
  // The local copy of the flag outlives the engine. It must be read before send, which is a member
  // and may be gone after the wait.
  if (!*alive) throw StateError("Engine closed");
  // Tested a second time because the connection can drop while encrypting.
  if (!send) throw StateError("Not connected");
  Json payload = Json::object();
  payload["recipientId"] = ss(copy.recipientId);
  payload["content"] = ss(content);
  payload["clientTempId"] = ss(copy.clientTempId);
  if (copy.groupId) payload["groupId"] = ss(*copy.groupId);
  if (copy.groupMessageId) payload["groupMessageId"] = ss(*copy.groupMessageId);
  if (copy.mediaType) payload["mediaType"] = ss(*copy.mediaType);
  if (copy.viewOnce) payload["viewOnce"] = *copy.viewOnce;
  if (copy.replyToId) payload["replyToId"] = ss(*copy.replyToId);
  if (copy.deviceId != QStringLiteral("phone")) payload["recipientDeviceId"] = ss(copy.deviceId);
  if (copy.canonicalId) payload["canonicalId"] = ss(*copy.canonicalId);
  auto sending = send(QStringLiteral("message:send"), payload);
  Json ack = co_await std::move(sending);
  // An acknowledgement that is not an object becomes an empty one. It carries no error, so callers
  // take it as accepted.
  co_return ack.is_object() ? ack : Json::object();
}

// Wraps _sendCopy so that neither a refusal nor a failure reaches the caller; both end in the log.
// It serves the copies whose loss must not undo a send that already went through: a contact's
// further devices and the own phone.
QCoro::Task<> PcEngine::_bestEffort(Copy copy, QString label) {
  const auto alive = _alive;
  std::optional<QString> refused;
  std::optional<QString> failed;
  try {
    auto sending = _sendCopy(std::move(copy));
    const Json ack = co_await std::move(sending);
    refused = refusalOf(ack);
  } catch (...) {
    failed = errorText(std::current_exception());
  }
  if (refused) {
    AppLog::write(QStringLiteral("[engine] ") + label + QStringLiteral(" refused: ") + *refused);
    // A refusal often means a device list went stale: every list is fetched again at its next use.
    if (*alive) deviceIds.clear();
  } else if (failed) {
    AppLog::write(QStringLiteral("[engine] ") + label + QStringLiteral(" failed: ") + *failed);
  }
}

}  // namespace bw

namespace bw {

// Sends one direct message or control in a fixed order: the contact's phone, the contact's other
// devices, then a sync copy to the own phone. Only a failure at the phone, or while listing the
// devices, throws. As the phone comes first, a refused message reaches no other device.
QCoro::Task<PcEngine::DirectResult> PcEngine::_fanOutDirect(QString to, QString plaintext, QString clientTempId,
                                                            std::optional<QString> mediaType,
                                                            std::optional<QString> replyToId,
                                                            std::optional<bool> viewOnce) {
  const auto alive = _alive;
  auto listing = _devicesOf(to);
  const QStringList devices = co_await std::move(listing);
  stillAlive(alive);

  Copy base;
  base.clientTempId = clientTempId;
  base.mediaType = mediaType;
  base.replyToId = replyToId;
  base.viewOnce = viewOnce;

  // The recipient's phone goes first: its acknowledgement gives the lasting id and time.
  Json acknowledged = nullptr;
  // Without a phone in the list nothing is acknowledged, and the id and time below fall back to
  // the temporary id and the local clock.
  if (devices.contains(kPhone)) {
    Copy copy = base;
    copy.deviceId = kPhone;
    copy.plaintext = plaintext;
    copy.recipientId = to;
    auto sending = _sendCopy(std::move(copy));
    const Json ack = co_await std::move(sending);
    stillAlive(alive);
    if (auto refusal = refusalOf(ack)) throw StateError(*refusal);
    if (const auto it = ack.find("message"); it != ack.end() && it->is_object()) acknowledged = *it;
  }
  // Kept apart from result.id because only an acknowledged id may travel as canonicalId. With "m9"
  // acknowledged both are "m9"; without one, result.id is the temporary id and canonicalId stays
  // out of the payload.
  const std::optional<QString> canonicalId = optText(acknowledged, "id");
  DirectResult result;
  result.id = canonicalId.value_or(clientTempId);
  result.createdAt = optText(acknowledged, "createdAt").value_or(_nowIso());
  if (acknowledged.is_object()) {
    const auto delivered = acknowledged.find("deliveredAt");
    // Taken over unchecked; newOwnItem stores it only when it is a string.
    if (delivered != acknowledged.end()) result.deliveredAt = *delivered;
  }

  for (const QString& device : devices) {
    if (device == kPhone) continue;
    // The wrapper carries the id inside the encrypted text, so these devices file the message
    // under the same id as this computer. The phone got the bare text.
    Json wrapper = Json::object();
    wrapper["zq_dev"] = 1;
    wrapper["id"] = ss(result.id);
    wrapper["body"] = ss(plaintext);
    Copy copy = base;
    copy.deviceId = device;
    copy.plaintext = QString::fromStdString(wrapper.dump());
    copy.recipientId = to;
    copy.canonicalId = canonicalId;
    // Copies go out one after another, and a device that fails is logged without stopping the
    // rest.
    auto sending = _bestEffort(std::move(copy), to + QStringLiteral("/") + device);
    co_await std::move(sending);
    stillAlive(alive);
  }

  // The sync copy is addressed to the own user, so the chat it belongs to has to be named inside
  // the plaintext, as "to".
  Json sync = Json::object();
  sync["zq_sync"] = 1;
  sync["to"] = ss(to);
  sync["id"] = ss(result.id);
  sync["at"] = ss(result.createdAt);
  sync["body"] = ss(plaintext);
  auto syncing = _syncCopy(base, sync, QStringLiteral("sync to my phone"));
  co_await std::move(syncing);
  stillAlive(alive);
  co_return result;
}

// The copy of a send for the own phone, as one best-effort copy.
QCoro::Task<> PcEngine::_syncCopy(Copy base, Json sync, QString label) {
  base.deviceId = kPhone;
  base.plaintext = QString::fromStdString(sync.dump());
  base.recipientId = myUserId;
  auto sending = _bestEffort(std::move(base), std::move(label));
  co_await std::move(sending);
}

// Sends the same plaintext to each device of each other member and returns the creation time. One
// accepted copy is enough for success. No wrapper is needed, because every copy carries the shared
// groupMessageId in its payload.
QCoro::Task<QString> PcEngine::_fanOutGroup(QString groupId, QString plaintext, QString clientTempId,
                                            QString groupMessageId, std::optional<QString> mediaType,
                                            std::optional<QString> replyToId, std::optional<bool> viewOnce) {
  const auto alive = _alive;
  auto fetching = api.fetchGroupMembers(groupId);
  const std::vector<VudidiDuvodIvidev> members = co_await std::move(fetching);
  stillAlive(alive);

  Copy base;
  base.clientTempId = clientTempId;
  base.mediaType = mediaType;
  base.groupId = groupId;
  base.groupMessageId = groupMessageId;
  base.replyToId = replyToId;
  base.viewOnce = viewOnce;

  std::optional<QString> time;
  std::optional<QString> lastError;
  bool anySent = false;
  for (const VudidiDuvodIvidev& member : members) {
    const QString userId = member.user().id();
    // The own account is passed over here; its phone is served by the sync copy at the end.
    if (userId == myUserId) continue;
    auto listing = _devicesOf(userId);
    const QStringList devices = co_await std::move(listing);
    stillAlive(alive);
    for (const QString& device : devices) {
      Copy copy = base;
      copy.deviceId = device;
      copy.plaintext = plaintext;
      copy.recipientId = userId;
      Json ack;
      try {
        auto sending = _sendCopy(std::move(copy));
        ack = co_await std::move(sending);
      } catch (...) {
        lastError = errorText(std::current_exception());
        // The loop goes on to use members of the engine, so a failed copy needs the same check as
        // a sent one.
        stillAlive(alive);
        continue;
      }
      stillAlive(alive);
      if (auto refusal = refusalOf(ack)) {
        // A refusal is kept, not thrown, so one member's refusing device does not keep the message
        // from the others.
        lastError = refusal;
        continue;
      }
      anySent = true;
      // The first acknowledgement with a time sets it for the whole message; later ones do not
      // replace it.
      if (!time) {
        if (const auto it = ack.find("message"); it != ack.end()) time = optText(*it, "createdAt");
      }
    }
  }

  // A group with no other member never fails here. A failed send tells the own phone nothing:
  // a sync copy would show it a message that no member got and that this computer does not keep.
  if (!anySent && lastError && members.size() > 1) throw StateError(*lastError);

  Json sync = Json::object();
  sync["zq_sync"] = 1;
  // Left out when no acknowledgement gave a time, so the local clock value returned below is not
  // passed to the phone as an acknowledged one.
  if (time) sync["at"] = ss(*time);
  sync["body"] = ss(plaintext);
  auto syncing = _syncCopy(base, sync, QStringLiteral("group sync to my phone"));
  co_await std::move(syncing);
  stillAlive(alive);
  co_return time.value_or(_nowIso());
}

namespace {

// The stored item of a new own message, in the record's key order.
Json newOwnItem(const QString& id, const QString& sender, const QString& recipient,
                const std::optional<QString>& groupId, const QString& createdAt, const PcEngine::Outgoing& out,
                const Json& deliveredAt, const std::optional<QString>& replyToId) {
  Json m = Json::object();
  m[item_key::kId] = ss(id);
  m[item_key::kSenderId] = ss(sender);
  m[item_key::kRecipientId] = ss(recipient);
  if (groupId) m[item_key::kGroupId] = ss(*groupId);
  m[item_key::kCreatedAt] = ss(createdAt);
  if (out.mediaType) m[item_key::kMediaType] = ss(*out.mediaType);
  m[item_key::kViewOnce] = out.viewOnce;
  m[item_key::kViewed] = false;
  m[item_key::kDeleted] = false;
  m[item_key::kDeletedByAdmin] = false;
  m[item_key::kFailed] = false;
  // Null, as _sendGroup passes it, leaves the key out.
  if (deliveredAt.is_string()) m[item_key::kDeliveredAt] = deliveredAt;
  if (replyToId) m[item_key::kReplyToId] = ss(*replyToId);
  m[item_key::kPinned] = false;
  // Adds the one content field chosen by _outgoing: text, sticker or media.
  for (const auto& [key, value] : out.storedContent.items()) m[key] = value;
  return m;
}

}  // namespace

// Checks the request, fans it out, then stores the message and answers with its item. Storing
// comes last because the id and time come from the fan-out, and so a send that throws leaves no
// record behind.
QCoro::Task<Json> PcEngine::_sendDirect(Json body) {
  const QString otherUserId = requiredText(body, "otherUserId");
  const Outgoing out = _outgoing(body);
  const std::optional<QString> replyToId = optText(body, "replyToId");
  const QString clientTempId = _clientTempId(body);
  const auto alive = _alive;
  auto fanning = _fanOutDirect(otherUserId, out.bare, clientTempId, out.mediaType, replyToId, out.viewOnce);
  const DirectResult sent = co_await std::move(fanning);
  stillAlive(alive);
  Json message = newOwnItem(sent.id, myUserId, otherUserId, std::nullopt, sent.createdAt, out, sent.deliveredAt, replyToId);
  store.put(PcMessageStore::dmKey(otherUserId), message);
  _receiptsFor(sent.id);
  // Read back after _receiptsFor, so the answer shows the record as the store now holds it. The
  // local message stands in if the store has none under this id.
  const Json* stored = store.byId(sent.id);
  co_return Json{{"item", itemOf(stored ? *stored : message)}};
}

// Works like _sendDirect, except that the message id is made here before sending, so all members'
// copies and the stored record share it whatever the acknowledgements say.
QCoro::Task<Json> PcEngine::_sendGroup(Json body) {
  const QString groupId = requiredText(body, "groupId");
  const Outgoing out = _outgoing(body);
  const std::optional<QString> replyToId = optText(body, "replyToId");
  const QString clientTempId = _clientTempId(body);
  const QString groupMessageId = randomUuidV4();
  const auto alive = _alive;
  auto fanning = _fanOutGroup(groupId, out.bare, clientTempId, groupMessageId, out.mediaType, replyToId, out.viewOnce);
  const QString createdAt = co_await std::move(fanning);
  stillAlive(alive);
  // A group message has no single recipient, so the own id fills that field and groupId marks the
  // chat.
  Json message = newOwnItem(groupMessageId, myUserId, myUserId, groupId, createdAt, out, nullptr, replyToId);
  store.put(PcMessageStore::groupKey(groupId), message);
  _receiptsFor(groupMessageId);
  const Json* stored = store.byId(groupMessageId);
  co_return Json{{"item", itemOf(stored ? *stored : message)}};
}

// Returns a pointer into the store and throws for an unknown or deleted message. The callers here
// copy the record at once, since they suspend before they are done with it.
Json* PcEngine::_target(const QString& id) const {
  Json* message = store.byId(id);
  if (!message) throw StateError("Message not found");
  if (isTrue(*message, item_key::kDeleted)) throw StateError("Message was deleted");
  return message;
}

// Sends a control about a stored message through the same fan-outs as a message, with the kind in
// the mediaType field and the JSON body as plaintext. The target is a copy, so the chat can still
// be found if the record changes or goes during the send.
QCoro::Task<> PcEngine::_sendAbout(Json target, QString kind, Json body) {
  // For EDIT this gives "edit-" followed by the microseconds of the clock.
  const QString clientTempId = kind.toLower() + QStringLiteral("-") + micros(now());
  const QString plaintext = QString::fromStdString(body.dump());
  if (const auto groupId = optText(target, item_key::kGroupId)) {
    auto fanning = _fanOutGroup(*groupId, plaintext, clientTempId, randomUuidV4(), kind);
    co_await std::move(fanning);
    co_return;
  }
  // The other side of a direct chat is the recipient of an own message and the sender of a
  // received one.
  const QString other = optText(target, item_key::kSenderId) == myUserId
                            ? optText(target, item_key::kRecipientId).value_or(QString())
                            : optText(target, item_key::kSenderId).value_or(QString());
  auto fanning = _fanOutDirect(other, plaintext, clientTempId, kind);
  co_await std::move(fanning);
}

// Sets or removes the own reaction. Unlike _edit, _delete and _pin, it changes the store before
// sending.
QCoro::Task<Json> PcEngine::_react(Json body) {
  const QString id = requiredText(body, "id");
  const std::optional<QString> emoji = optText(body, "emoji");
  const Json target = *_target(id);
  // Shown at once; a failed send leaves it in place.
  Json reactions = engine::objectOrEmpty(target, item_key::kReactions);
  // Reactions are keyed by user id, so a new emoji replaces the user's earlier one, and a missing
  // emoji takes it away.
  if (emoji) {
    reactions[ss(myUserId)] = ss(*emoji);
  } else {
    reactions.erase(ss(myUserId));
  }
  // update gives null when there is no such record, and then nothing is pushed.
  if (const Json* changed = store.update(id, [&](Json& m) { m[item_key::kReactions] = reactions; })) _pushMsg(*changed);
  Json control = Json::object();
  control["targetMessageId"] = ss(id);
  control["emoji"] = engine::textOrNull(emoji);
  control["action"] = emoji ? "add" : "remove";
  auto sending = _sendAbout(target, QStringLiteral("REACTION"), std::move(control));
  co_await std::move(sending);
  co_return Json::object();
}

// Sends the new text first and changes the stored message only once the fan-out has returned
// without throwing, so a failed edit leaves the old text in place.
QCoro::Task<Json> PcEngine::_edit(Json body) {
  const QString id = requiredText(body, "id");
  const QString text = optText(body, "text").value_or(QString());
  const Json target = *_target(id);
  const auto mediaType = target.find(item_key::kMediaType);
  const bool hasMedia = mediaType != target.end() && !mediaType->is_null();
  // Only an own, plain text message that is not view-once can be edited, and the new text must
  // hold more than spaces.
  if (optText(target, item_key::kSenderId) != myUserId || hasMedia || isTrue(target, item_key::kViewOnce) ||
      text.trimmed().isEmpty()) {
    throw StateError("Editing not allowed");
  }
  Json control = Json::object();
  control["target"] = ss(id);
  control["text"] = ss(text);
  const auto alive = _alive;
  auto sending = _sendAbout(target, QStringLiteral("EDIT"), std::move(control));
  co_await std::move(sending);
  stillAlive(alive);
  const std::string editedAt = ss(_nowIso());
  // The message may have been removed during the send; then changed is null and the interface is
  // told nothing.
  const Json* changed = store.update(id, [&](Json& m) {
    m[item_key::kText] = ss(text);
    m[item_key::kEditedAt] = editedAt;
  });
  if (changed) _pushMsg(*changed);
  co_return Json::object();
}

// Has two paths: removal on this computer alone, or a DELETE control to the chat followed by
// marking the stored record.
QCoro::Task<Json> PcEngine::_delete(Json body) {
  const QString id = requiredText(body, "id");
  const bool everyone = isTrue(body, "everyone");
  const Json target = *_target(id);
  // The whole record goes and no control is sent, so the other devices keep the message.
  if (!everyone) {
    store.remove(id);
    _push(QStringLiteral("msg-removed"), Json{{"id", ss(id)}});
    co_return Json::object();
  }
  const bool mine = optText(target, item_key::kSenderId) == myUserId;
  // Someone else's message can be deleted for everyone only in a group, and the control then
  // carries byAdmin. In a direct chat only own messages qualify.
  if (!mine && !optText(target, item_key::kGroupId)) throw StateError("Not your message");
  Json control = Json::object();
  control["target"] = ss(id);
  if (!mine) control["byAdmin"] = true;
  const auto alive = _alive;
  auto sending = _sendAbout(target, QStringLiteral("DELETE"), std::move(control));
  co_await std::move(sending);
  stillAlive(alive);
  // The record stays, marked as deleted and stripped of its content. That mark is what lets
  // _target reject later actions on it and handleResendRequest refuse to send it again.
  const Json* changed = store.update(id, [&](Json& m) {
    m[item_key::kDeleted] = true;
    if (!mine) m[item_key::kDeletedByAdmin] = true;
    for (const char* key : {item_key::kText, item_key::kSticker, item_key::kPoll, item_key::kMedia, item_key::kSecret}) {
      m.erase(key);
    }
  });
  if (changed) _pushMsg(*changed);
  co_return Json::object();
}

// Toggles the pin: the new state is the opposite of the stored one, so the request needs no value
// of its own. The store follows only after the control went out.
QCoro::Task<Json> PcEngine::_pin(Json body) {
  const QString id = requiredText(body, "id");
  const Json target = *_target(id);
  const bool pinned = !isTrue(target, item_key::kPinned);
  Json control = Json::object();
  control["target"] = ss(id);
  control["pinned"] = pinned;
  const auto alive = _alive;
  auto sending = _sendAbout(target, QStringLiteral("PIN"), std::move(control));
  co_await std::move(sending);
  stillAlive(alive);
  if (pinned) {
    // One pinned message per chat.
    QStringList others;
    // The ids are gathered first and updated in a second loop, so the store is not changed while
    // its messages are being walked.
    if (const auto chat = store.chatOf(id)) {
      for (const auto& record : store.messages(*chat)) {
        const auto otherId = optText(*record, item_key::kId);
        if (otherId && *otherId != id && isTrue(*record, item_key::kPinned)) others.append(*otherId);
      }
    }
    for (const QString& otherId : others) {
      // This change is local; the control sent above names only the newly pinned message.
      if (const Json* changed = store.update(otherId, [](Json& m) { m[item_key::kPinned] = false; })) _pushMsg(*changed);
    }
  }
  if (const Json* changed = store.update(id, [&](Json& m) { m[item_key::kPinned] = pinned; })) _pushMsg(*changed);
  co_return Json::object();
}

// Sends the chosen options to the group and then records them as the own vote. It calls
// _fanOutGroup directly, since a poll vote always belongs to the group named in the request.
QCoro::Task<Json> PcEngine::_vote(Json body) {
  const QString groupId = requiredText(body, "groupId");
  const QString pollId = requiredText(body, "pollId");
  const Json options = engine::textsOf(body, "options");
  const Json* poll = store.byId(pollId);
  // The id must belong to a poll of this same group; an unknown id, another group's poll and an
  // ordinary message all give the same error.
  if (!poll || optText(*poll, item_key::kGroupId) != groupId || optText(*poll, item_key::kMediaType) != QStringLiteral("POLL")) {
    throw StateError("not_found");
  }
  Json control = Json::object();
  control["pollId"] = ss(pollId);
  control["options"] = options;
  const auto alive = _alive;
  auto fanning = _fanOutGroup(groupId, QString::fromStdString(control.dump()), QStringLiteral("vote-") + micros(now()),
                              randomUuidV4(), QStringLiteral("POLL_VOTE"));
  co_await std::move(fanning);
  stillAlive(alive);
  // Applied after the fan-out, so a vote that could not be sent is not shown as cast.
  const Json* changed = store.update(pollId, [&](Json& m) { engine::setPollVote(m, myUserId, options); });
  if (changed) _pushMsg(*changed);
  co_return Json::object();
}

}  // namespace bw
